// ui/gui/input.hpp: turning the runners' raw input into a Frame while feeding ImGui the same input.
// Shared by the native and the headless runner; not for applications.
#pragma once

#include "ui/gui/frame.hpp"

#include <algorithm>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

struct ImGuiIO;

namespace zavu::ui::gui {

// Points ImGui's navigation and text-editing keys at the indices of our Key values.
void configure_imgui_keys(ImGuiIO& io);

// Builds one Frame. Key and text input always reach ImGui through here; pointer input only when
// `to_imgui` is set (the native runner gives the pointer to ImGui's platform backend instead).
class FrameFeed {
public:
    FrameFeed(Modifiers held, std::function<ClipboardRead()> read_clipboard);

    void key_down(Key key, Modifiers modifiers, bool repeat);
    void other_key_down();  // a key without a Key value: the text that follows is not a Key's
    void key_up(Key key, Modifiers modifiers);
    void modifiers_changed(Modifiers modifiers);  // a modifier key itself went down or up
    void text(std::string_view utf8);
    void clipboard(Event event);  // a Copy, Cut or Paste that came without a key press
    void pointer_moved(float x, float y, bool to_imgui);
    void pointer_button(float x, float y, int button, bool pressed, bool to_imgui);
    void scroll(float dx, float dy, bool to_imgui);
    void close_requested();

    Modifiers held() const { return frame_.modifiers_; }
    Frame take() { return std::move(frame_); }

private:
    void push(Event event, int fed_key = -1);
    void set_modifiers(Modifiers modifiers);

    Frame frame_;
    std::function<ClipboardRead()> read_clipboard_;
    bool press_may_type_ = false;  // the last event is a key press whose text has not come yet
};

// How a queued input item takes part in splitting the queue into frames.
enum class InputRole { Other, Press, Release };
struct InputClass {
    InputRole role = InputRole::Other;
    int id = 0;               // which key or button
    bool ends_entry = false;  // a press that ends a text field's editing
    bool text = false;        // typed text
};

// Enter, Tab and Escape end the editing of a single-line text field.
constexpr bool ends_text_entry(Key key) { return key == Key::Enter || key == Key::Tab || key == Key::Escape; }

// ImGui 1.86 reads key and button state, not a queue: a press and its release handed over in one
// frame would never be seen, nor would a release followed by a new press. So a frame takes the
// queue only up to the second change of one key or button; the rest waits for the next frame.
// A text field takes the frame's characters as one batch before it looks at the keys, so text
// typed after the key that ended its editing would land in it: such text waits for the next frame.
// Always at least one item.
template <class T, class Classify>
std::size_t frame_batch_size(std::span<const T> queue, Classify classify) {
    std::vector<int> changed;
    bool entry_ended = false;
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const InputClass c = classify(queue[i]);
        if (c.text && entry_ended && i > 0) return i;
        if (c.role == InputRole::Other) continue;
        if (std::find(changed.begin(), changed.end(), c.id) != changed.end()) return i;
        entry_ended |= c.role == InputRole::Press && c.ends_entry;
        changed.push_back(c.id);
    }
    return queue.size();
}

}  // namespace zavu::ui::gui
