/*
 * Runs an application against an ImGui context with no display, for tests. Scripted calls only
 * append raw inputs to a queue. Each frame takes a prefix of the queue chosen by frame_batch_size
 * and replays it through a FrameFeed, which builds the Frame and sets ImGui's key, text and
 * pointer state. The frame then runs begin_frame, the app's update and Render, and afterwards
 * records the traced widgets, title changes and closing. A FrameSchedule lets frames_as_window run
 * the frames a window would draw, and the clipboard is a string owned by the runner.
 */
#include "ui/gui/headless.hpp"

#include "ui/gui/fonts.hpp"
#include "ui/gui/frame_loop.hpp"
#include "ui/gui/input.hpp"

#include <imgui.h>

namespace zavu::ui::gui {

HeadlessRunner::HeadlessRunner(float width, float height) : context_(std::make_shared<GuiContext>()) {
    // The context is made current first because configure_imgui and GetIO act on the current
    // context.
    imgui_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(imgui_);
    configure_imgui(state_);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width, height);
    // A fixed step lets timed transitions, such as a modal's dimming, advance by the same amount
    // every frame.
    io.DeltaTime = 1.0f / 60.0f;
    // As the OpenGL renderer does: large draw lists are split, not refused.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    // The clipboard callbacks cast this pointer back to the runner; the runner cannot be copied,
    // so the pointer keeps naming it.
    io.ClipboardUserData = this;
    // As the native runner: ImGui's fields hold 16-bit characters, the clipboard the real ones.
    io.GetClipboardTextFn = [](void* self) {
        auto* runner = static_cast<HeadlessRunner*>(self);
        // The converted text is kept in a member so the returned pointer stays valid after the
        // callback returns.
        runner->imgui_clipboard_ = drawn_text(runner->clipboard_);
        return runner->imgui_clipboard_.c_str();
    };
    io.SetClipboardTextFn = [](void* self, const char* text) {
        static_cast<HeadlessRunner*>(self)->clipboard_ = real_text(text ? text : "");
    };
}

HeadlessRunner::~HeadlessRunner() {
    ImGui::DestroyContext(imgui_);
}

void HeadlessRunner::press(Key key, Modifiers modifiers) {
    // Both items touch the same key id, so frame_batch_size puts the release into the following
    // frame.
    queue_.push_back(KeyDown{key, modifiers});
    queue_.push_back(KeyUp{key, modifiers});
}

void HeadlessRunner::press(Key key, Modifiers modifiers, std::string text) {
    queue_.push_back(KeyDown{key, modifiers});
    queue_.push_back(Text{std::move(text)});
    queue_.push_back(KeyUp{key, modifiers});
}

void HeadlessRunner::press_together(const std::vector<Key>& keys, Modifiers modifiers) {
    // Each key changes once among the downs, so they all fit in one frame; the first up repeats an
    // id and starts the next frame.
    for (Key key : keys) queue_.push_back(KeyDown{key, modifiers});
    for (Key key : keys) queue_.push_back(KeyUp{key, modifiers});
}

void HeadlessRunner::key_down(Key key, Modifiers modifiers) { queue_.push_back(KeyDown{key, modifiers}); }
void HeadlessRunner::key_up(Key key, Modifiers modifiers) { queue_.push_back(KeyUp{key, modifiers}); }

void HeadlessRunner::type(std::string text) { queue_.push_back(Text{std::move(text)}); }
void HeadlessRunner::move_pointer(ImVec2 position) { queue_.push_back(Move{position}); }

void HeadlessRunner::click(ImVec2 position, int button) {
    // The Move has no role, so it joins the press's frame; the release repeats the button's id and
    // waits a frame.
    queue_.push_back(Move{position});
    queue_.push_back(Button{position, button, true});
    queue_.push_back(Button{position, button, false});
}

void HeadlessRunner::pointer_button(ImVec2 position, bool pressed, int button) {
    queue_.push_back(Button{position, button, pressed});
}

void HeadlessRunner::hold(Modifiers modifiers) { queue_.push_back(Hold{modifiers}); }

void HeadlessRunner::copy() { queue_.push_back(Clipboard{Copy{}}); }
void HeadlessRunner::cut() { queue_.push_back(Clipboard{Cut{}}); }
void HeadlessRunner::paste(std::string text) { queue_.push_back(Clipboard{Paste{std::move(text)}}); }
void HeadlessRunner::paste_failed(ClipboardFailure failure) { queue_.push_back(Clipboard{Paste{{}, failure}}); }
void HeadlessRunner::request_close() { queue_.push_back(Close{}); }

void HeadlessRunner::resize(float width, float height) {
    ImGui::SetCurrentContext(imgui_);
    ImGui::GetIO().DisplaySize = ImVec2(width, height);
}

void HeadlessRunner::frame(App& app) {
    ImGui::SetCurrentContext(imgui_);
    // Button ids start here so they never collide with key values, all of which are far smaller.
    constexpr int BUTTON_ID_BASE = 1000;
    const auto classify = [](const Input& input) -> InputClass {
        if (const auto* down = std::get_if<KeyDown>(&input))
            return {InputRole::Press, static_cast<int>(down->key), ends_text_entry(down->key)};
        if (const auto* up = std::get_if<KeyUp>(&input)) return {InputRole::Release, static_cast<int>(up->key)};
        if (const auto* b = std::get_if<Button>(&input))
            return {b->pressed ? InputRole::Press : InputRole::Release, BUTTON_ID_BASE + b->button};
        if (std::holds_alternative<Text>(input)) return {.text = true};
        return {};
    };
    // The queue is copied because frame_batch_size needs a contiguous span and a deque is not one.
    const std::vector<Input> pending(queue_.begin(), queue_.end());
    // This is zero on an empty queue, and then the frame is still drawn with no input.
    const std::size_t count = frame_batch_size<Input>(pending, classify);

    // Modifiers held at the end of the previous frame carry over, and a paste shortcut reads the
    // runner's clipboard with no failure.
    FrameFeed feed(held_, [this] { return ClipboardRead{clipboard_, std::nullopt}; });
    for (std::size_t i = 0; i < count; ++i) {
        std::visit(
            [&feed](const auto& in) {
                using T = std::decay_t<decltype(in)>;
                if constexpr (std::is_same_v<T, KeyDown>) feed.key_down(in.key, in.modifiers, false);
                else if constexpr (std::is_same_v<T, KeyUp>) feed.key_up(in.key, in.modifiers);
                else if constexpr (std::is_same_v<T, Text>) feed.text(in.text);
                else if constexpr (std::is_same_v<T, Move>) feed.pointer_moved(in.position.x, in.position.y, true);
                else if constexpr (std::is_same_v<T, Button>)
                    feed.pointer_button(in.position.x, in.position.y, in.button, in.pressed, true);
                else if constexpr (std::is_same_v<T, Clipboard>) feed.clipboard(in.event);
                else if constexpr (std::is_same_v<T, Hold>) feed.modifiers_changed(in.modifiers);
                else feed.close_requested();
            },
            queue_.front());
        // Taking the front keeps the queue in step with pending, whose first count items are the
        // ones replayed.
        queue_.pop_front();
    }
    held_ = feed.held();
    Frame frame = feed.take();

    // Its result is ignored because there is no renderer to re-upload a rebuilt font texture to.
    begin_frame(state_, *context_);
    widgets_.clear();
    state_.trace = &widgets_;
    ImGui::NewFrame();
    update_app(app, state_, *context_, frame);
    ImGui::Render();
    state_.trace = nullptr;

    // take_repaint_request clears the context's request, so each request counts for one frame
    // only.
    repaint_requested_ = context_->take_repaint_request() || state_.layout_changed;
    schedule_.frame_drawn(count > 0, state_.layout_changed);
    const WindowCommands& commands = frame.commands();
    // The title is recorded only when it differs, so setting the same title every frame adds no
    // change.
    if (commands.title && *commands.title != title_) {
        title_ = *commands.title;
        title_changes_.push_back(title_);
    }
    if (commands.close || (frame.close_requested() && !commands.cancel_close)) closed_ = true;
    last_frame_ = std::move(frame);
}

void HeadlessRunner::frames(App& app, int at_least) {
    // After press() and frames(app), for example, two frames run: the first takes the down and the
    // second takes the up.
    for (int i = 0; i < at_least || !queue_.empty(); ++i) frame(app);
}

int HeadlessRunner::frames_as_window(App& app, int limit) {
    int ran = 0;
    // Idle means an empty queue, no repaint request and no frame due from the schedule.
    while (ran < limit && (!queue_.empty() || repaint_requested_ || schedule_.frame_due())) {
        frame(app);
        ++ran;
    }
    return ran;
}

const WidgetRecord* HeadlessRunner::find_widget(std::string_view text) const {
    // This returns the first match in drawing order among the widgets of the last frame only.
    for (const WidgetRecord& w : widgets_)
        if (w.text == text) return &w;
    return nullptr;
}

}  // namespace zavu::ui::gui
