/*
 * Turns a runner's raw input into a Frame while setting the same input into ImGui's IO, and lets
 * whoever reads the frame take presses and text back out of both. FrameFeed pushes each event
 * together with two parallel entries: the ImGui key index it set down, and whether the event is
 * text typed by the press just before it. Frame's consume_key and take_text use these entries to
 * undo key state and rebuild ImGui's character queue. Clipboard shortcuts become Copy, Cut or
 * Paste events instead of key presses, and a Paste carries the clipboard as read at that moment.
 */
#include "ui/gui/input.hpp"

#include "ui/gui/fonts.hpp"

#include <imgui.h>

namespace zavu::ui::gui {

void configure_imgui_keys(ImGuiIO& io) {
    // ImGui's navigation slots are pointed at our Key values, which double as KeysDown indices;
    // keypad Enter shares Key::Enter.
    const auto map = [&io](ImGuiKey_ imgui_key, Key key) { io.KeyMap[imgui_key] = static_cast<int>(key); };
    map(ImGuiKey_Tab, Key::Tab);
    map(ImGuiKey_LeftArrow, Key::ArrowLeft);
    map(ImGuiKey_RightArrow, Key::ArrowRight);
    map(ImGuiKey_UpArrow, Key::ArrowUp);
    map(ImGuiKey_DownArrow, Key::ArrowDown);
    map(ImGuiKey_PageUp, Key::PageUp);
    map(ImGuiKey_PageDown, Key::PageDown);
    map(ImGuiKey_Home, Key::Home);
    map(ImGuiKey_End, Key::End);
    map(ImGuiKey_Insert, Key::Insert);
    map(ImGuiKey_Delete, Key::Delete);
    map(ImGuiKey_Backspace, Key::Backspace);
    map(ImGuiKey_Space, Key::Space);
    map(ImGuiKey_Enter, Key::Enter);
    map(ImGuiKey_Escape, Key::Escape);
    map(ImGuiKey_KeyPadEnter, Key::Enter);
    map(ImGuiKey_A, Key::A);
    map(ImGuiKey_C, Key::C);
    map(ImGuiKey_V, Key::V);
    map(ImGuiKey_X, Key::X);
    map(ImGuiKey_Y, Key::Y);
    map(ImGuiKey_Z, Key::Z);
}

namespace {

std::optional<Event> clipboard_request(Key key, Modifiers m) {
    // Ctrl together with Alt is AltGr, so neither rule applies. Shift may join Ctrl+C/X/V but not
    // Ctrl+Insert, so Ctrl+Shift+Insert is no request.
    const bool ctrl = m.ctrl && !m.alt;
    const bool shift_only = m.shift && !m.ctrl && !m.alt;
    if ((ctrl && key == Key::C) || (ctrl && !m.shift && key == Key::Insert)) return Copy{};
    if ((ctrl && key == Key::X) || (shift_only && key == Key::Delete)) return Cut{};
    if ((ctrl && key == Key::V) || (shift_only && key == Key::Insert)) return Paste{};
    return std::nullopt;
}

}  // namespace

FrameFeed::FrameFeed(Modifiers held, std::function<ClipboardRead()> read_clipboard)
    : read_clipboard_(std::move(read_clipboard)) {
    frame_.modifiers_ = held;
}

void FrameFeed::push(Event event, int fed_key) {
    // The three vectors grow together and stay the same length, and any new event ends the window
    // for text typed by a press.
    frame_.events_.push_back(std::move(event));
    frame_.fed_keys_.push_back(fed_key);
    frame_.typed_by_press_.push_back(false);
    press_may_type_ = false;
}

void FrameFeed::set_modifiers(Modifiers m) {
    // The last event's modifiers win, so the Frame reports those held as its input ended.
    frame_.modifiers_ = m;
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = m.ctrl;
    io.KeyShift = m.shift;
    io.KeyAlt = m.alt;
}

void FrameFeed::key_down(Key key, Modifiers m, bool repeat) {
    set_modifiers(m);
    const int index = static_cast<int>(key);
    // This is set even for a clipboard shortcut, so ImGui's text fields still see the key.
    ImGui::GetIO().KeysDown[index] = true;
    if (auto request = clipboard_request(key, m)) {
        // The key still reaches ImGui, whose text fields do their own clipboard work.
        if (auto* paste = std::get_if<Paste>(&*request); paste && read_clipboard_) {
            ClipboardRead read = read_clipboard_();
            paste->text = std::move(read.text);
            paste->failure = read.failure;
        }
        push(std::move(*request), index);
        return;
    }
    push(KeyPress{key, m, repeat}, index);
    // This is set after push because push clears it.
    press_may_type_ = true;
}

void FrameFeed::other_key_down() { press_may_type_ = false; }

void FrameFeed::key_up(Key key, Modifiers m) {
    set_modifiers(m);
    // A release pushes no event; it only updates ImGui's state and ends the window for typed text.
    ImGui::GetIO().KeysDown[static_cast<int>(key)] = false;
    press_may_type_ = false;
}

void FrameFeed::modifiers_changed(Modifiers m) { set_modifiers(m); }

void FrameFeed::text(std::string_view utf8) {
    // A key held with Ctrl types nothing, as in ImGui's own text fields, also where the text goes
    // elsewhere (a cell edit that starts, or waits for its editor). With Alt too it is AltGr.
    const Modifiers m = frame_.modifiers_;
    if (utf8.empty() || (m.ctrl && !m.alt)) return;
    std::string copy(utf8);
    ImGui::GetIO().AddInputCharactersUTF8(drawn_text(copy).c_str());
    // The platform sends a key's text right after its press.
    const bool typed_by_press = press_may_type_;
    push(TextInput{std::move(copy)});
    // push recorded false; the entry for the event just added is overwritten here.
    frame_.typed_by_press_.back() = typed_by_press;
}

void FrameFeed::clipboard(Event event) { push(std::move(event)); }

void FrameFeed::pointer_moved(float x, float y, bool to_imgui) {
    if (to_imgui) ImGui::GetIO().MousePos = ImVec2(x, y);
    push(PointerMoved{x, y});
}

void FrameFeed::pointer_button(float x, float y, int button, bool pressed, bool to_imgui) {
    // ImGui holds five mouse buttons; other numbers reach only the Frame.
    if (to_imgui && button >= 0 && button < 5) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(x, y);
        io.MouseDown[button] = pressed;
    }
    push(PointerButton{x, y, button, pressed});
}

void FrameFeed::scroll(float dx, float dy, bool to_imgui) {
    if (to_imgui) {
        ImGuiIO& io = ImGui::GetIO();
        // Wheel deltas add up over every scroll event of the frame.
        io.MouseWheelH += dx;
        io.MouseWheel += dy;
    }
    push(Scroll{dx, dy});
}

void FrameFeed::close_requested() { frame_.close_requested_ = true; }

namespace {

// ImGui's character queue as the frame's remaining text events have it.
void refill_imgui_text(std::span<const Event> events) {
    // Without a context there is no queue to rebuild, for example for a Frame used outside a
    // runner.
    if (!ImGui::GetCurrentContext()) return;
    ImGuiIO& io = ImGui::GetIO();
    io.InputQueueCharacters.resize(0);
    for (const Event& event : events)
        if (const auto* text = std::get_if<TextInput>(&event)) io.AddInputCharactersUTF8(drawn_text(text->text).c_str());
}

}  // namespace

void Frame::erase_event(std::size_t i) {
    const auto at = static_cast<std::ptrdiff_t>(i);
    events_.erase(events_.begin() + at);
    fed_keys_.erase(fed_keys_.begin() + at);
    typed_by_press_.erase(typed_by_press_.begin() + at);
}

// Frame's consumption lives here because it has to reach into ImGui's key state.
bool Frame::consume_key(Modifiers modifiers, Key key) { return consume_key(modifiers, key, events_.size()); }

// The loop bound is recomputed after each erase, and `before` shrinks with it. For example, with
// before 3 and the events Press K, "k", Press X, consuming K erases two events and leaves before
// at 1, so X is still examined.
bool Frame::consume_key(Modifiers modifiers, Key key, std::size_t before) {
    bool found = false;
    bool text_taken = false;
    for (std::size_t i = 0; i < std::min(before, events_.size());) {
        const auto* press = std::get_if<KeyPress>(&events_[i]);
        if (press && press->key == key && matches_logically(press->modifiers, modifiers)) {
            if (const int index = fed_keys_[i]; index >= 0 && ImGui::GetCurrentContext()) {
                // ImGui has already taken the press into this frame's key state: take it back.
                ImGuiIO& io = ImGui::GetIO();
                io.KeysDown[index] = false;
                // A duration of -1 marks the key as not held, so ImGui reports no press of it this
                // frame.
                io.KeysDownDuration[index] = -1.0f;
                io.KeysDownDurationPrev[index] = -1.0f;
            }
            // A shortcut never types: the character its key produced goes with it (Ctrl+Plus
            // still sends "+").
            if (i + 1 < events_.size() && typed_by_press_[i + 1]) {
                erase_event(i + 1);
                text_taken = true;
                // `before` shrinks for the text only when that text lay within the range.
                if (before > i + 1) --before;
            }
            erase_event(i);
            --before;
            found = true;
        } else {
            ++i;
        }
    }
    // The character queue is rebuilt only when text was removed, since presses leave it unchanged.
    if (text_taken) refill_imgui_text(events_);
    return found;
}

std::string Frame::take_text() {
    std::string taken;
    bool any = false;
    // Every text event is removed, whether or not a press typed it, and the texts are joined in
    // order.
    for (std::size_t i = 0; i < events_.size();) {
        if (const auto* text = std::get_if<TextInput>(&events_[i])) {
            taken += text->text;
            any = true;
            erase_event(i);
        } else {
            ++i;
        }
    }
    if (any) refill_imgui_text(events_);
    return taken;
}

bool Frame::key_pressed(Key key) const {
    // Modifiers are ignored here, and auto-repeats count as presses.
    return std::any_of(events_.begin(), events_.end(), [key](const Event& e) {
        const auto* press = std::get_if<KeyPress>(&e);
        return press && press->key == key;
    });
}

}  // namespace zavu::ui::gui
