// ui/shell_actions.hpp: the values of the action gate (the action that waits for the
// unsaved-changes prompt, the prompt's answer) and the prompt itself. The gate's operations are
// ShellApp's (ui/shell_commands.hpp).
#pragma once

#include "ui/gui/frame.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace zavu::ui {

// A document action that waits for the prompt's answer.
enum class PendingAction : std::uint8_t {
    Open,    // show the open dialog
    Reload,  // read the current file again
    Close,   // close the document
    Quit,    // confirm the quit and close the window
};

// The prompt's answer in one frame.
enum class UnsavedChoice : std::uint8_t { Discard, Save, Cancel };

// The prompt's content, into the open modal window: the heading "Save changes to {file}?", its
// explanation and the buttons "Save", "Discard" and "Cancel". A clicked button's answer goes into
// `answer`.
void draw_unsaved_prompt(std::string_view file, std::optional<UnsavedChoice>& answer);

// The prompt as a modal window over everything, for one frame; the answer of this frame: a click,
// Enter for Save and Escape for Cancel, a later one of these overriding an earlier one (so Enter
// with Escape cancels). The keys stay in the frame's input. Without an answer the window stays
// open; with one it closes.
std::optional<UnsavedChoice> unsaved_prompt(std::string_view file, const gui::Frame& frame);

}  // namespace zavu::ui
