// ui/gui/frame.hpp: one frame's input as a list of events, and the window commands of the frame.
#pragma once

#include "ui/gui/keys.hpp"

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace zavu::ui::gui {

struct KeyPress {
    Key key = Key::None;
    Modifiers modifiers;
    bool repeat = false;  // produced by the key being held down
};
struct TextInput {
    std::string text;  // UTF-8, as typed
};
// Clipboard requests: Ctrl+C/X/V, Ctrl+Insert, Shift+Delete, Shift+Insert and dedicated keys.
struct Copy {};
struct Cut {};
// Why the clipboard's text could not be had: it offers no text (an image, say), or the program
// that holds it did not hand the text over in time.
enum class ClipboardFailure { NoText, NoAnswer };
struct Paste {
    std::string text;  // the clipboard's text when the request came; empty when the clipboard is
    std::optional<ClipboardFailure> failure;  // set when the text could not be read
};
// What reading the clipboard gives: its text, or why there is none to paste.
struct ClipboardRead {
    std::string text;
    std::optional<ClipboardFailure> failure;
};
struct PointerMoved {
    float x = 0, y = 0;
};
struct PointerButton {
    float x = 0, y = 0;
    int button = 0;  // 0 left, 1 right, 2 middle
    bool pressed = false;
};
struct Scroll {
    float dx = 0, dy = 0;
};

using Event = std::variant<KeyPress, TextInput, Copy, Cut, Paste, PointerMoved, PointerButton, Scroll>;

// What the application asked of the window during the frame; the runner carries it out afterwards.
struct WindowCommands {
    std::optional<std::string> title;
    bool cancel_close = false;
    bool close = false;
};

class FrameFeed;

// The input of one frame. Widgets read the same input through ImGui; a key press taken with
// consume_key is removed from both, so no widget drawn afterwards sees it.
class Frame {
public:
    std::span<const Event> events() const { return events_; }

    // Removes every press of `key` whose modifiers match `modifiers` logically (see
    // matches_logically), auto-repeats included, together with the text each of them typed; true
    // when there was one.
    bool consume_key(Modifiers modifiers, Key key);
    // The same for the presses among the first `before` events only.
    bool consume_key(Modifiers modifiers, Key key, std::size_t before);

    // Removes every text-input event still in the frame and returns their text in order, so that
    // no widget drawn afterwards types it.
    std::string take_text();

    // At least one press of `key` in this frame, auto-repeats included.
    bool key_pressed(Key key) const;

    // The modifiers held as the frame's input ended.
    Modifiers modifiers() const { return modifiers_; }

    // The user asked to close the window (the window manager's close button or message). Unless
    // cancelled, the window closes after this frame.
    bool close_requested() const { return close_requested_; }
    void cancel_close() { commands_.cancel_close = true; }
    void close() { commands_.close = true; }
    void set_title(std::string title) { commands_.title = std::move(title); }

    const WindowCommands& commands() const { return commands_; }

private:
    friend class FrameFeed;

    void erase_event(std::size_t i);

    std::vector<Event> events_;
    std::vector<int> fed_keys_;  // per event: the ImGui key index it set down, or -1
    std::vector<bool> typed_by_press_;  // per event: a text that the key press just before it typed
    Modifiers modifiers_;
    bool close_requested_ = false;
    WindowCommands commands_;
};

// The input of the frame whose App::update is running, for the parts of an application that
// update does not hand the frame to (a view reading its keys and clipboard events); null outside
// update.
const Frame* current_frame();

// Frame::take_text of the current frame; empty outside update. For a text field that has asked
// for the keyboard focus and does not hold it yet: what is typed meanwhile is its own.
std::string take_typed_text();

// Asks for another frame after the current one, without waiting for input: for a change made
// after the widgets that show it were drawn in this frame. Nothing outside a runner.
void request_redraw();

}  // namespace zavu::ui::gui
