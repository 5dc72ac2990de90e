/*
 * Tests the gate that stands before Open, Reload, Close and Quit when the document has unsaved
 * changes, and the same gate when the window is asked to close. On a dirty document the chosen
 * action is only recorded as pending and a prompt is drawn. The answer then decides whether the
 * document is saved and whether the action runs: a button, a key, or a save that fails. Each case
 * builds a fresh ShellFixture, drives it with clicks, key presses and frames of its runner, then
 * checks the shell's fields, the bytes of the file and whether the file dialog ran. The helpers
 * map each answer to the input that gives it and each action to its menu item, and judge by what
 * the shell is left with whether an action was carried out.
 */
#include "ui/support/shell_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zavu::ui {
namespace {

using testing::ShellFixture;

// Each way of answering the prompt that the tests try. SaveFails and EnterWithEscape are not
// buttons: one is a setup that makes the save fail, the other is two keys pressed in the same
// frame.
enum class Answer { Discard, SaveSucceeds, SaveFails, Cancel, Enter, Escape, EnterWithEscape };

// Gives the label used only in SCOPED_TRACE messages, so it need not match the button text;
// SaveFails reads "Save that fails".
const char* name_of(Answer answer) {
    switch (answer) {
    case Answer::Discard: return "Discard";
    case Answer::SaveSucceeds: return "Save";
    case Answer::SaveFails: return "Save that fails";
    case Answer::Cancel: return "Cancel";
    case Answer::Enter: return "Enter";
    case Answer::Escape: return "Escape";
    case Answer::EnterWithEscape: return "Enter with Escape";
    }
    // Reached only for a value outside the enumerators, since each one returns inside the switch;
    // it gives every path a return.
    return "";
}

const char* name_of(PendingAction action) {
    switch (action) {
    case PendingAction::Open: return "Open";
    case PendingAction::Reload: return "Reload";
    case PendingAction::Close: return "Close";
    case PendingAction::Quit: return "Quit";
    }
    return "";
}

// Gives the File menu item that choose clicks for each action; only Open's item ends in an
// ellipsis, unlike its trace name.
const char* item_of(PendingAction action) {
    switch (action) {
    case PendingAction::Open: return "Open…";
    case PendingAction::Reload: return "Reload";
    case PendingAction::Close: return "Close";
    case PendingAction::Quit: return "Quit";
    }
    return "";
}

// Turns an answer into input on the fixture, then runs one more frame so the shell has handled it
// before the caller checks anything.
void give(ShellFixture& f, Answer answer) {
    switch (answer) {
    case Answer::Discard: f.click("Discard"); break;
    case Answer::SaveSucceeds: f.click("Save"); break;
    // Removing the document's folder makes the write fail, so the caller expects the
    // could-not-be-saved banner and no action.
    case Answer::SaveFails:
        std::filesystem::remove_all(f.folder);  // the save's temporary file cannot be made
        f.click("Save");
        break;
    case Answer::Cancel: f.click("Cancel"); break;
    case Answer::Enter: f.press(gui::Key::Enter); break;
    case Answer::Escape: f.press(gui::Key::Escape); break;
    case Answer::EnterWithEscape:
        // Both keys land in one press. The expected outcome is that of Cancel: nothing is written
        // and the action does not run.
        f.runner.press_together({gui::Key::Enter, gui::Key::Escape});
        f.runner.frames(f.shell);
        break;
    }
    f.runner.frame(f.shell);
}

// Whether the action was carried out, judged by what each one leaves behind.
bool performed(const ShellFixture& f, PendingAction action, const std::filesystem::path& other) {
    switch (action) {
    // Open counts as done only when the shell holds the other path and shows "other", the content
    // written to b.ods.
    case PendingAction::Open: return f.shell.path == other && testing::first_cell(f.shell) == "other";
    // Reload counts as done when the undo history is back to depth 0 and the view has been
    // installed a second time.
    case PendingAction::Reload: return f.shell.history.depth() == 0 && f.shell.view.installs == 2;
    // Close counts as done when both the document and the path are gone.
    case PendingAction::Close: return !f.shell.view.document && !f.shell.path;
    // Quit counts as done only when the runner reports the window closed.
    case PendingAction::Quit: return f.runner.closed();
    }
    return false;
}

// Runs all four actions against all seven answers, 28 cases, each on its own fixture so no state
// carries from one case to the next.
TEST(ActionGate, ADirtyDocumentAsksAndTheAnswerDecides) {
    for (const PendingAction action :
         {PendingAction::Open, PendingAction::Reload, PendingAction::Close, PendingAction::Quit}) {
        for (const Answer answer : {Answer::Discard, Answer::SaveSucceeds, Answer::SaveFails, Answer::Cancel,
                                    Answer::Enter, Answer::Escape, Answer::EnterWithEscape}) {
            SCOPED_TRACE(std::string(name_of(action)) + " answered with " + name_of(answer));
            ShellFixture f;
            const std::filesystem::path other = f.dir / "b.ods";
            // b.ods holds "other" and the dialogs are set to return its path, which only Open
            // uses; a case that runs the dialog when it should not is caught by the was_run
            // checks.
            testing::write_bytes(other, testing::spreadsheet_package("other"));
            f.answer_dialogs(other.string());
            // Makes the document dirty, with "new" as its first cell, while the file on disk stays
            // as it was.
            f.change("new");

            f.choose("File", item_of(action));
            // Choosing the item only records the action; the file dialog has not run and the
            // content is unchanged.
            EXPECT_EQ(f.shell.pending_action, action);
            EXPECT_TRUE(f.prompt_shown());
            EXPECT_FALSE(f.zenity->was_run());  // nothing happens before the answer
            EXPECT_EQ(testing::first_cell(f.shell), "new");

            give(f, answer);
            EXPECT_EQ(f.shell.pending_action, std::nullopt);
            EXPECT_FALSE(f.prompt_shown());

            // Enter counts as Save, and Escape and EnterWithEscape count as Cancel; Discard goes
            // on without writing anything.
            const bool saves = answer == Answer::SaveSucceeds || answer == Answer::Enter;
            const bool goes_on = saves || answer == Answer::Discard;
            EXPECT_EQ(performed(f, action, other), goes_on);
            if (answer != Answer::SaveFails) {
                // The file reads "new" only after a save. Otherwise it keeps "old", its content
                // before change.
                EXPECT_EQ(testing::first_cell_text(f.file), saves ? "new" : "old");
                EXPECT_EQ(f.shell.error_banner, std::nullopt);
            } else {
                // The failed save leaves the banner naming the file and the system's error, and
                // goes_on is false, so the action is not carried out either.
                EXPECT_EQ(f.shell.error_banner, "a.ods could not be saved: No such file or directory (os error 2)");
            }
            if (!goes_on) {
                // Nothing closed, reloaded, opened or quit: the document keeps its changes.
                EXPECT_EQ(f.shell.path, f.file);
                ASSERT_TRUE(f.shell.view.document);
                EXPECT_EQ(testing::first_cell(f.shell), "new");
                EXPECT_TRUE(f.shell.is_dirty());
                EXPECT_FALSE(f.runner.closed());
                EXPECT_FALSE(f.zenity->was_run());
            }
            // quit_confirmed is set only when a Quit went on, with or without a save.
            EXPECT_EQ(f.shell.quit_confirmed, goes_on && action == PendingAction::Quit);
        }
    }
}

// On a clean document each action runs on the same frame it is chosen: no pending action and no
// prompt. Open goes straight to the dialog, which returns b.ods.
TEST(ActionGate, ACleanDocumentActsAtOnceWithoutAPrompt) {
    for (const PendingAction action :
         {PendingAction::Open, PendingAction::Reload, PendingAction::Close, PendingAction::Quit}) {
        SCOPED_TRACE(name_of(action));
        ShellFixture f;
        const std::filesystem::path other = f.dir / "b.ods";
        testing::write_bytes(other, testing::spreadsheet_package("other"));
        f.answer_dialogs(other.string());
        f.choose("File", item_of(action));
        EXPECT_EQ(f.shell.pending_action, std::nullopt);
        EXPECT_FALSE(f.prompt_shown());
        EXPECT_TRUE(performed(f, action, other));
        // Enter and Escape then belong to nobody: nothing more happens.
        f.press(gui::Key::Enter);
        f.press(gui::Key::Escape);
        EXPECT_TRUE(performed(f, action, other));
        EXPECT_FALSE(f.shell.is_dirty());
    }
}

// Dirtiness is cleared by a save from the menu and by a discarded Close. After that close there is
// no document, so Open runs the dialog without a prompt.
TEST(ActionGate, AfterAnOpenASaveOrACloseTheShellIsCleanAgain) {
    ShellFixture f;
    EXPECT_FALSE(f.shell.is_dirty());
    f.change();
    f.choose("File", "Save");
    EXPECT_FALSE(f.shell.is_dirty());
    f.change("newer");
    f.choose("File", "Close");
    f.click("Discard");
    EXPECT_FALSE(f.shell.is_dirty());
    // Without a document Open asks nothing.
    f.choose("File", "Open…");
    EXPECT_TRUE(f.zenity->was_run());
    EXPECT_FALSE(f.prompt_shown());
}

// Save in the prompt writes a.ods first and only then runs the open dialog. With no dialog answer
// set, the shell keeps a.ods, now clean and saved.
TEST(ActionGate, SavedThenOpenDialogCancelledKeepsTheSavedDocument) {
    ShellFixture f;
    f.change();
    f.choose("File", "Open…");
    f.click("Save");
    EXPECT_TRUE(f.zenity->was_run());  // the open dialog came after the save
    EXPECT_EQ(f.shell.path, f.file);
    EXPECT_EQ(testing::first_cell(f.shell), "new");
    EXPECT_FALSE(f.shell.is_dirty());
    EXPECT_EQ(testing::first_cell_text(f.file), "new");
}

TEST(ActionGate, DiscardedCloseForgetsPathBannerAndHistory) {
    ShellFixture f;
    f.change();
    // Set by hand so the test can see that a discarded Close clears an earlier banner too.
    f.shell.error_banner = "an earlier failure";
    f.runner.frame(f.shell);  // a window that appears takes the focus, which would close a menu
    f.choose("File", "Close");
    f.click("Discard");
    f.runner.frame(f.shell);
    // A discarded Close resets path, banner and history, and the title is checked against the bare
    // string shown.
    EXPECT_FALSE(f.shell.view.document);
    EXPECT_FALSE(f.shell.path);
    EXPECT_FALSE(f.shell.error_banner);
    EXPECT_TRUE(f.shell.history.is_clean());
    EXPECT_TRUE(f.shell.history.undo.empty());
    EXPECT_EQ(f.runner.title(), "qelg");
}

TEST(ActionGate, DiscardedReloadOfAVanishedFileKeepsTheDocument) {
    ShellFixture f;
    f.change();
    // With the file gone, Discard lets the reload run and fail. The read-error banner appears and
    // the document keeps its unsaved change.
    std::filesystem::remove(f.file);
    f.choose("File", "Reload");
    f.click("Discard");
    EXPECT_EQ(f.shell.pending_action, std::nullopt);
    EXPECT_EQ(f.shell.error_banner, "a.ods could not be read: No such file or directory (os error 2)");
    EXPECT_EQ(testing::first_cell(f.shell), "new");
    EXPECT_TRUE(f.shell.is_dirty());
}

// Checks the prompt's layout. The heading is above the text, the buttons sit at least 8 units
// below it on one row, and they run Save, Discard, Cancel from left to right.
TEST(Prompt, ContentOrderAndFileName) {
    ShellFixture f;
    f.change();
    f.choose("File", "Close");
    f.runner.frame(f.shell);
    const gui::WidgetRecord* heading = f.item("Save changes to a.ods?");
    const gui::WidgetRecord* text = f.item("The document has changes that are not saved.");
    const gui::WidgetRecord* save = f.item("Save");
    const gui::WidgetRecord* discard = f.item("Discard");
    const gui::WidgetRecord* cancel = f.item("Cancel");
    ASSERT_TRUE(heading && text && save && discard && cancel);
    EXPECT_EQ(heading->kind, gui::WidgetRecord::Kind::Heading);
    EXPECT_LE(heading->max.y, text->min.y);
    EXPECT_LE(text->max.y + 8.0f, save->min.y);
    EXPECT_EQ(save->min.y, discard->min.y);
    EXPECT_EQ(save->min.y, cancel->min.y);
    EXPECT_LT(save->max.x, discard->min.x);
    EXPECT_LT(discard->max.x, cancel->min.x);

    // A click outside the dialog does nothing.
    f.runner.click(ImVec2(5.0f, 700.0f));
    f.runner.frames(f.shell, 2);
    EXPECT_TRUE(f.prompt_shown());
    EXPECT_EQ(f.shell.pending_action, PendingAction::Close);
}

// The longest name a file can have: the heading cuts it and the prompt stays in the window.
TEST(Prompt, ALongFileNameIsCutToTheWindow) {
    // Starts without a document, so the long-named file is the only one opened.
    ShellFixture f(false);
    // 250 letters plus ".ods" make a 254-character name.
    const std::string name = std::string(250, 'n') + ".ods";
    testing::write_bytes(f.folder / name, testing::spreadsheet_package("old"));
    f.shell.open_path(*f.runner.context(), f.folder / name);
    f.runner.frames(f.shell, 2);
    f.change();
    f.choose("File", "Close");
    f.runner.frame(f.shell);
    const gui::WidgetRecord* heading = nullptr;
    // If several headings were drawn, the last one is kept.
    for (const gui::WidgetRecord& w : f.runner.widgets())
        if (w.kind == gui::WidgetRecord::Kind::Heading) heading = &w;
    ASSERT_NE(heading, nullptr);
    EXPECT_TRUE(heading->text.starts_with("Save changes to nnnn")) << heading->text;
    // The cut name ends in an ellipsis just before the question mark, so the ".ods" part is not
    // shown.
    EXPECT_TRUE(heading->text.ends_with("n\u2026?")) << heading->text;
    EXPECT_GE(heading->min.x, 0.0f);
    // The heading and the Cancel button are checked to end by x = 1000, the right edge these
    // checks take for the window.
    EXPECT_LE(heading->max.x, 1000.0f);
    const gui::WidgetRecord* cancel = f.item("Cancel");
    ASSERT_NE(cancel, nullptr);
    EXPECT_LE(cancel->max.x, 1000.0f);
}

TEST(Prompt, WithoutAPathTheFileIsEmptyText) {
    ShellFixture f(false);
    // An empty snapshot pushed onto the history makes the shell dirty with no path, so the close
    // request brings up the prompt with an empty file name.
    f.shell.history.push(UndoSnapshot{});
    f.runner.request_close();
    f.runner.frames(f.shell, 2);
    EXPECT_NE(f.item("Save changes to ?"), nullptr);
}

TEST(Prompt, EnterWithAnyModifierSaves) {
    ShellFixture f;
    f.change();
    f.choose("File", "Close");
    // Ctrl and Shift held with Enter still count as Save: the file is written and the Close goes
    // on.
    f.press(gui::Key::Enter, gui::CTRL_SHIFT);
    EXPECT_FALSE(f.shell.view.document);
    EXPECT_EQ(testing::first_cell_text(f.file), "new");
}

TEST(Prompt, AnsweredPromptLeavesTheWindowUsable) {
    ShellFixture f;
    f.change();
    f.choose("File", "Reload");
    f.click("Cancel");
    // The modal is gone: the menus answer clicks again.
    f.choose("File", "Close");
    EXPECT_TRUE(f.prompt_shown());
}

TEST(CloseRequest, OnADirtyDocumentTheWindowStaysAndAsksToQuit) {
    // Only the four prompt answers are used here. For each one, the first frame after the close
    // request cancels the window's close and records Quit.
    for (const Answer answer : {Answer::Discard, Answer::SaveSucceeds, Answer::SaveFails, Answer::Cancel}) {
        SCOPED_TRACE(name_of(answer));
        ShellFixture f;
        f.change();
        f.runner.request_close();
        f.runner.frame(f.shell);
        EXPECT_TRUE(f.runner.last_frame().commands().cancel_close);
        EXPECT_FALSE(f.runner.closed());
        EXPECT_EQ(f.shell.pending_action, PendingAction::Quit);
        // The prompt is drawn only on the frame after the one that cancelled the close.
        f.runner.frame(f.shell);
        EXPECT_TRUE(f.prompt_shown());

        give(f, answer);
        const bool closes = answer == Answer::Discard || answer == Answer::SaveSucceeds;
        EXPECT_EQ(f.runner.closed(), closes);
        // first_cell_text gives no value when the file cannot be read, so "gone" stands for the
        // failed save that removed the folder.
        EXPECT_EQ(testing::first_cell_text(f.file).value_or("gone"),
                  answer == Answer::SaveSucceeds ? "new" : answer == Answer::SaveFails ? "gone" : "old");
        // A closed window ends the case. For Cancel and a failed save the window stays, and the
        // next close request must ask again.
        if (closes) continue;
        // Kept open: a later close request asks again.
        f.runner.request_close();
        f.runner.frames(f.shell, 2);
        EXPECT_FALSE(f.runner.closed());
        EXPECT_EQ(f.shell.pending_action, PendingAction::Quit);
        EXPECT_TRUE(f.prompt_shown());
    }
}

// A close request while Open, Reload or Close waits replaces it with Quit. Discard then closes the
// window, the path is unchanged and no dialog ran, so the earlier action was dropped.
TEST(CloseRequest, WhileAnotherActionWaitsThePromptStandsForQuit) {
    for (const PendingAction waiting : {PendingAction::Open, PendingAction::Reload, PendingAction::Close}) {
        SCOPED_TRACE(name_of(waiting));
        ShellFixture f;
        f.change();
        f.choose("File", item_of(waiting));
        ASSERT_EQ(f.shell.pending_action, waiting);
        f.runner.request_close();
        f.runner.frame(f.shell);
        EXPECT_EQ(f.shell.pending_action, PendingAction::Quit);
        EXPECT_FALSE(f.runner.closed());
        f.runner.frame(f.shell);
        f.click("Discard");
        EXPECT_TRUE(f.runner.closed());
        // Only the quit was carried out.
        EXPECT_EQ(f.shell.path, f.file);
        EXPECT_FALSE(f.zenity->was_run());
    }
}

// After a Quit that was confirmed with Discard, the shell is still dirty, yet a close request is
// not cancelled and nothing becomes pending.
TEST(CloseRequest, ConfirmedQuitLetsEveryLaterCloseRequestThrough) {
    ShellFixture f;
    f.change();
    f.choose("File", "Quit");
    f.click("Discard");
    EXPECT_TRUE(f.shell.quit_confirmed);
    EXPECT_TRUE(f.shell.is_dirty());
    f.runner.request_close();
    f.runner.frame(f.shell);
    EXPECT_FALSE(f.runner.last_frame().commands().cancel_close);
    EXPECT_EQ(f.shell.pending_action, std::nullopt);
}

TEST(CloseRequest, AWindowWithoutChangesClosesAtOnce) {
    // Runs with and without a document; in both cases a clean window closes on the first frame
    // after the request.
    for (const bool open : {false, true}) {
        ShellFixture f(open);
        f.runner.request_close();
        f.runner.frame(f.shell);
        EXPECT_TRUE(f.runner.closed());
        EXPECT_FALSE(f.runner.last_frame().commands().cancel_close);
    }
}

}  // namespace
}  // namespace zavu::ui
