// ui/gui/headless.hpp: drives an application frame by frame without a display, for tests.
#pragma once

#include "ui/gui/app.hpp"
#include "ui/gui/frame_loop.hpp"
#include "ui/gui/state.hpp"

#include <deque>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct ImGuiContext;

namespace zavu::ui::gui {

// An ImGui context with no platform or renderer backend. Scripted input queues up and is handed
// to frames the way the native runner hands over SDL's events: a press and its release land in
// consecutive frames. The runner records the window commands instead of carrying them out.
// One runner at a time per thread (it owns the current ImGui context while it lives).
class HeadlessRunner {
public:
    explicit HeadlessRunner(float width = 1000.0f, float height = 760.0f);
    ~HeadlessRunner();
    HeadlessRunner(const HeadlessRunner&) = delete;
    HeadlessRunner& operator=(const HeadlessRunner&) = delete;

    const std::shared_ptr<GuiContext>& context() const { return context_; }
    CreationContext creation_context() { return CreationContext{context_}; }

    // Scripted input, for the frames to come.
    void press(Key key, Modifiers modifiers = NO_MODIFIERS);  // pressed now, released a frame later
    // A press with the text it types, as the platform sends it: the press, its text, the release.
    void press(Key key, Modifiers modifiers, std::string text);
    void press_together(const std::vector<Key>& keys, Modifiers modifiers = NO_MODIFIERS);  // in one frame
    // A key going down or up alone, for orders that press() does not give (a modifier let go
    // between a key's press and its release).
    void key_down(Key key, Modifiers modifiers = NO_MODIFIERS);
    void key_up(Key key, Modifiers modifiers = NO_MODIFIERS);
    void type(std::string text);                              // a text-input event
    void move_pointer(ImVec2 position);
    void click(ImVec2 position, int button = 0);  // moved, pressed, released a frame later
    // A button going down or up alone (a drag is moved, down, moved, up).
    void pointer_button(ImVec2 position, bool pressed, int button = 0);
    // Modifier keys held from now on, as pressing or releasing Shift, Ctrl or Alt alone does.
    void hold(Modifiers modifiers);
    void copy();
    void cut();
    void paste(std::string text);
    void paste_failed(ClipboardFailure failure);  // a paste whose text could not be read
    void request_close();  // as the window manager's close message does
    void set_clipboard(std::string text) { clipboard_ = std::move(text); }
    const std::string& clipboard() const { return clipboard_; }
    void resize(float width, float height);

    // Runs one frame of `app` with the queued input up to the next split point.
    void frame(App& app);
    // Runs frames until the queued input is used up, and at least `at_least`.
    void frames(App& app, int at_least = 1);
    // Runs the frames that a window draws from now on: while input is queued, and then as long
    // as one is due without input (a repaint request, settling, an animation), at most `limit`.
    // Returns how many ran: none for an idle window, fewer than the limit for one that went idle.
    int frames_as_window(App& app, int limit = 100);

    // What the last frame did.
    const Frame& last_frame() const { return last_frame_; }
    const std::vector<WidgetRecord>& widgets() const { return widgets_; }
    const WidgetRecord* find_widget(std::string_view text) const;
    bool repaint_requested() const { return repaint_requested_; }

    // Window commands over the whole run.
    const std::string& title() const { return title_; }
    const std::vector<std::string>& title_changes() const { return title_changes_; }
    bool closed() const { return closed_; }  // a close request went through, or the app closed

private:
    struct KeyDown { Key key; Modifiers modifiers; };
    struct KeyUp { Key key; Modifiers modifiers; };
    struct Text { std::string text; };
    struct Move { ImVec2 position; };
    struct Button { ImVec2 position; int button; bool pressed; };
    struct Clipboard { Event event; };
    struct Close {};
    struct Hold { Modifiers modifiers; };
    using Input = std::variant<KeyDown, KeyUp, Text, Move, Button, Clipboard, Close, Hold>;

    ImGuiContext* imgui_ = nullptr;
    GuiState state_;
    std::shared_ptr<GuiContext> context_;
    std::deque<Input> queue_;
    Modifiers held_;
    std::string clipboard_;
    std::string imgui_clipboard_;  // as ImGui's fields hold it; ImGui keeps the pointer until it asks again
    Frame last_frame_;
    std::vector<WidgetRecord> widgets_;
    bool repaint_requested_ = false;
    FrameSchedule schedule_;
    std::string title_;
    std::vector<std::string> title_changes_;
    bool closed_ = false;
};

}  // namespace zavu::ui::gui
