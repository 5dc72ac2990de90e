// ui/shell_actions.hpp: the values of the action gate (the action that waits for the
// unsaved-changes prompt, the prompt's answer) and the prompt itself; the questions a save asks
// before it replaces a file, and their prompt. The gate's operations are ShellApp's
// (ui/shell_commands.hpp).
#pragma once

#include "ui/gui/frame.hpp"

#include <cstdint>
#include <filesystem>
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

// Why a save waits before it replaces its target.
enum class SaveQuestionKind : std::uint8_t {
    ReplaceOther,   // the name the save dialog confirmed got the extension and names another file
    ChangedOnDisk,  // the document's own file is no longer the one it was read from or saved to
};

// A save that waits for the answer to its question.
struct SaveQuestion {
    SaveQuestionKind kind = SaveQuestionKind::ReplaceOther;
    std::filesystem::path target;
    bool becomes_path = false;          // a save as: once written, the target is the document's file
    std::optional<PendingAction> then;  // carried out once the document is written
};

// The question's prompt content, into the open modal window: a heading naming `file`, its
// explanation and the buttons "Replace" or "Overwrite", and "Cancel". A click on the first one
// puts true into `answer`, on "Cancel" false.
void draw_save_question(SaveQuestionKind kind, std::string_view file, std::optional<bool>& answer);

// The question as a modal window over everything, for one frame, like unsaved_prompt: true when
// the file may be replaced, false for "Cancel" or Escape. Enter answers nothing: it may still be
// the key that answered the prompt before.
std::optional<bool> save_question_prompt(SaveQuestionKind kind, std::string_view file, const gui::Frame& frame);

}  // namespace zavu::ui
