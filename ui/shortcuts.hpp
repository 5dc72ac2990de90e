// ui/shortcuts.hpp: the shell's keyboard shortcuts: which presses it takes out of a frame's input,
// and in which order.
//
// A press matches an entry when it is the entry's key, Ctrl is held exactly as listed and Shift
// whenever listed (an entry without Shift also takes a press with Shift; Alt is not looked at).
// Taking an entry removes every matching press of the frame, so no later entry and no widget sees
// it. That is why every entry with Shift comes before the entry of the same key without it.
// ShellApp::run_shortcuts (ui/shell_commands.hpp) acts on what these take.
#pragma once

#include "ui/gui/frame.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zavu::ui {

// The find bar's shortcuts of one frame, taken whatever holds the keyboard focus.
struct FindShortcuts {
    bool find = false;      // Ctrl+F
    bool replace = false;   // Ctrl+H
    bool previous = false;  // Shift+F3
    bool next = false;      // F3
};
FindShortcuts take_find_shortcuts(gui::Frame& frame);

// The global shortcuts, in the order they are tested.
enum class GlobalShortcut : std::uint8_t {
    SaveAs,          // Ctrl+Shift+S
    Redo,            // Ctrl+Shift+Z, else Ctrl+Y
    Save,            // Ctrl+S
    Undo,            // Ctrl+Z
    ToggleEditMode,  // Ctrl+E
    Open,            // Ctrl+O
    Reload,          // Ctrl+R
    Close,           // Ctrl+W
    ZoomIn,          // Ctrl+Plus, else Ctrl+Equals
    ZoomOut,         // Ctrl+Minus
    ActualSize,      // Ctrl+0
};
// Takes the global shortcuts out of the frame's input: those that matched, in test order, each once.
// `edit_start` gives the event at which the frame's typing starts an edit, if it does: presses
// from there on belong to that edit and stay in the input.
std::vector<GlobalShortcut> take_global_shortcuts(
    gui::Frame& frame, const std::function<std::optional<std::size_t>(const gui::Frame&)>& edit_start = {});

// Some widget holds the keyboard focus (a text field or the cell editor being edited, a widget
// held down). Read before anything is drawn, it gives the focus as the frame began.
bool keyboard_focus_held();

}  // namespace zavu::ui
