// The questions a save asks before it replaces a file the user did not confirm, and the banner
// shown when no file dialog can be shown at all.
#include "ui/support/shell_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zavu::ui {
namespace {

using testing::ShellFixture;
namespace fs = std::filesystem;

// The three ways to answer a save's own question. Proceed stands for whichever button goes on,
// Replace or Overwrite.
enum class Reply { Proceed, Cancel, Escape };

// Gives a label for trace messages only; Proceed is named for both of its button texts.
const char* name_of(Reply reply) {
    switch (reply) {
    case Reply::Proceed: return "Replace or Overwrite";
    case Reply::Cancel: return "Cancel";
    case Reply::Escape: return "Escape";
    }
    return "";
}

// Answers the question shown, whose first button is `proceed`.
void reply(ShellFixture& f, Reply reply, std::string_view proceed) {
    switch (reply) {
    case Reply::Proceed: f.click(proceed); break;
    case Reply::Cancel: f.click("Cancel"); break;
    case Reply::Escape: f.press(gui::Key::Escape); break;
    }
    // One more frame so the answer has been handled before the caller checks.
    f.runner.frame(f.shell);
}

bool replace_asked(const ShellFixture& f, std::string_view file) {
    // True while the question built from the target's name is drawn; the name must be given with
    // its extension.
    return f.runner.find_widget(std::string(file) + " already exists. Replace it?") != nullptr;
}

bool change_asked(const ShellFixture& f) {
    // Matches only the question about a.ods, the fixture's own document.
    return f.runner.find_widget("a.ods was changed by another program since it was opened.") != nullptr;
}

void save_as(ShellFixture& f) {
    // Ctrl+Shift+S starts Save as; Ctrl+S below is the plain save.
    f.press(gui::Key::S, gui::CTRL_SHIFT);
}

void save(ShellFixture& f) { f.press(gui::Key::S, gui::CTRL); }

TEST(SaveAsQuestion, ANameGivenTheExtensionDoesNotReplaceAnotherFileUnasked) {
    struct Case {
        std::string answer;  // what the dialog gives, in the document's folder
        std::string target;
        bool asks;
    };
    // A dialog answer without an extension becomes name.ods. The save asks to replace only when
    // that file exists, is not the document's own file, and was not the exact name the dialog
    // returned.
    const std::vector<Case> cases = {
        {"b", "b.ods", true},
        {"b.ods", "b.ods", false},  // the dialog confirmed this very name
        {"a", "a.ods", false},      // the document's own file
        {"c", "c.ods", false},      // nothing there yet
    };
    for (const Case& c : cases) {
        // Cases that ask try all three replies; the others have nothing to answer and run once
        // with Proceed.
        for (const Reply answer : c.asks ? std::vector{Reply::Cancel, Reply::Escape, Reply::Proceed}
                                         : std::vector{Reply::Proceed}) {
            SCOPED_TRACE(c.answer + (c.asks ? std::string(" answered with ") + name_of(answer) : ""));
            ShellFixture f;
            const fs::path other = f.folder / "b.ods";
            testing::write_bytes(other, testing::spreadsheet_package("theirs"));
            // Both files' bytes are taken before the change, so any later write to either shows.
            const auto own_bytes = testing::read_bytes(f.file);
            const auto other_bytes = testing::read_bytes(other);
            f.change("new");
            // The dialog will return this path, in the same folder as a.ods.
            f.answer_dialogs((f.folder / c.answer).string());

            save_as(f);
            ASSERT_TRUE(f.zenity->was_run());
            EXPECT_EQ(replace_asked(f, c.target), c.asks);
            const fs::path target = f.folder / c.target;
            if (c.asks) {
                EXPECT_EQ(testing::read_bytes(other), other_bytes);  // nothing before the answer
                reply(f, answer, "Replace");
                EXPECT_FALSE(replace_asked(f, c.target));
            }
            EXPECT_EQ(f.shell.error_banner, std::nullopt);
            // Proceed, or no question, means the new name is written with "new" and becomes the
            // path, and the shell is clean. a.ods keeps its bytes unless it is the target.
            if (answer == Reply::Proceed) {
                EXPECT_EQ(testing::first_cell_text(target), "new");
                EXPECT_EQ(f.shell.path, target);
                EXPECT_FALSE(f.shell.is_dirty());
                if (c.target != "a.ods") EXPECT_EQ(testing::read_bytes(f.file), own_bytes);
            } else {
                // Cancel and Escape both leave both files untouched and keep the shell on a.ods,
                // still dirty and showing "new".
                EXPECT_EQ(testing::read_bytes(other), other_bytes);
                EXPECT_EQ(testing::read_bytes(f.file), own_bytes);
                EXPECT_EQ(f.shell.path, f.file);
                EXPECT_TRUE(f.shell.is_dirty());
                EXPECT_EQ(testing::first_cell(f.shell), "new");
            }
            // b.ods changes only when it is the target.
            if (c.target != "b.ods") EXPECT_EQ(testing::read_bytes(other), other_bytes);
        }
    }
}

// What another program does to a.ods between the open and the save.
struct OutsideChange {
    // Label for trace messages.
    std::string name;
    // Runs after the document is made dirty and before the save.
    std::function<void(ShellFixture&)> make;
    // Whether the save is expected to ask before it writes.
    bool changed;
};

const std::vector<OutsideChange>& outside_changes() {
    // Function-local static: the table is built once, on the first call, and shared by every later
    // one.
    static const std::vector<OutsideChange> changes = {
        {"nothing", [](ShellFixture&) {}, false},
        {"only its permissions", [](ShellFixture& f) { fs::permissions(f.file, fs::perms::owner_read | fs::perms::owner_write); },
         false},
        {"replaced by another file",
         [](ShellFixture& f) {
             // Written elsewhere and renamed over a.ods, so the path now names a different file
             // with other content.
             const fs::path theirs = f.dir / "theirs.ods";
             testing::write_bytes(theirs, testing::spreadsheet_package("theirs"));
             fs::rename(theirs, f.file);
         },
         true},
        {"rewritten in place",
         [](ShellFixture& f) {
             // The size is taken first so the assertion can show that the rewrite changed it,
             // which sets this case apart from the same-size touch below.
             const auto before = fs::file_size(f.file);
             testing::write_bytes(f.file, testing::spreadsheet_package("theirs, written over"));
             // A fatal gtest assertion returns only from this lambda, not from the test that calls
             // it.
             ASSERT_NE(fs::file_size(f.file), before);
         },
         true},
        {"touched, the same size",
         [](ShellFixture& f) {
             // Moves the modification time 3 seconds on without touching the bytes; this counts as
             // a change, while a change of permissions alone and a deletion do not.
             fs::last_write_time(f.file, fs::last_write_time(f.file) + std::chrono::seconds(3));
         },
         true},
        {"deleted", [](ShellFixture& f) { fs::remove(f.file); }, false},
    };
    return changes;
}

TEST(ChangedOnDisk, ASaveAsksExactlyWhenAnotherProgramChangedTheFile) {
    for (const OutsideChange& outside : outside_changes()) {
        // Each change that asks is tried with all three replies; the rest run once with Proceed.
        for (const Reply answer : outside.changed ? std::vector{Reply::Cancel, Reply::Escape, Reply::Proceed}
                                                  : std::vector{Reply::Proceed}) {
            SCOPED_TRACE(outside.name + (outside.changed ? std::string(", answered with ") + name_of(answer) : ""));
            ShellFixture f;
            f.change("new");
            outside.make(f);
            // Keeps the bytes after the outside change; for a deleted file it is an empty vector
            // and is not read again.
            const auto theirs = fs::exists(f.file) ? testing::read_bytes(f.file) : std::vector<std::byte>{};

            save(f);
            EXPECT_EQ(change_asked(f), outside.changed);
            if (outside.changed) {
                // Nothing is written before the question is answered.
                EXPECT_EQ(testing::read_bytes(f.file), theirs);
                reply(f, answer, "Overwrite");
                EXPECT_FALSE(change_asked(f));
            }
            EXPECT_EQ(f.shell.error_banner, std::nullopt);
            // Declined: the other program's bytes stay, and the shell is still dirty on a.ods.
            if (answer != Reply::Proceed) {
                EXPECT_EQ(testing::read_bytes(f.file), theirs);
                EXPECT_TRUE(f.shell.is_dirty());
                EXPECT_EQ(f.shell.path, f.file);
                EXPECT_EQ(testing::first_cell(f.shell), "new");
                // The document can still go elsewhere.
                f.answer_dialogs((f.folder / "mine").string());
                save_as(f);
                EXPECT_EQ(testing::first_cell_text(f.folder / "mine.ods"), "new");
                EXPECT_FALSE(f.shell.is_dirty());
                EXPECT_EQ(testing::read_bytes(f.file), theirs);
                continue;
            }
            // Proceed writes "new" over the outside change.
            EXPECT_EQ(testing::first_cell_text(f.file), "new");
            EXPECT_FALSE(f.shell.is_dirty());
            // What was written is the file's new version: the next save does not ask.
            f.change("newer");
            save(f);
            EXPECT_FALSE(change_asked(f));
            EXPECT_EQ(testing::first_cell_text(f.file), "newer");
        }
    }
}

// The state the save compares against is taken again after a save and after a reload, so a touch
// that comes later is still caught.
TEST(ChangedOnDisk, AChangeAfterASaveOrAReloadIsSeenToo) {
    for (const bool reload : {false, true}) {
        SCOPED_TRACE(reload ? "after a reload" : "after a save");
        ShellFixture f;
        if (reload) {
            // a.ods is rewritten before Reload, so the reload loads this content.
            testing::write_bytes(f.file, testing::spreadsheet_package("theirs, reloaded"));
            f.choose("File", "Reload");
            ASSERT_EQ(testing::first_cell(f.shell), "theirs, reloaded");
        } else {
            f.change("saved");
            save(f);
            ASSERT_FALSE(f.shell.is_dirty());
        }
        f.change("new");
        // The touch moves only the modification time, the same as the touch case above.
        fs::last_write_time(f.file, fs::last_write_time(f.file) + std::chrono::seconds(3));
        save(f);
        EXPECT_TRUE(change_asked(f));
    }
}

// The unsaved-changes prompt's Save, when the save asks its own question: the action waits for
// that answer and is carried out only when the document was written.
TEST(SaveQuestion, TheActionOfThePromptWaitsForTheSavesQuestion) {
    // The four ways to reach the save's question while an action waits. The last one saves first
    // and sends the close request while the question is shown.
    enum class Route { CloseButton, Quit, Close, CloseButtonDuringQuestion };
    const auto route_name = [](Route route) {
        switch (route) {
        case Route::CloseButton: return "the close button";
        case Route::Quit: return "Quit";
        case Route::Close: return "Close";
        case Route::CloseButtonDuringQuestion: return "Ctrl+S, then the close button during the question";
        }
        return "";
    };
    // With replace_other the document has no path, so the save asks for a name; the dialog gives
    // "b", and b.ods exists. Otherwise a.ods is rewritten on disk before the save, so the save
    // asks to overwrite.
    for (const bool replace_other : {false, true}) {
        for (const Route route : {Route::CloseButton, Route::Quit, Route::Close, Route::CloseButtonDuringQuestion}) {
            if (replace_other && route == Route::Close) continue;  // no Close without a file
            for (const Reply answer : {Reply::Proceed, Reply::Cancel}) {
                SCOPED_TRACE(std::string(replace_other ? "a new name onto b.ods" : "a.ods changed on disk") + ", " +
                             route_name(route) + ", answered with " + name_of(answer));
                ShellFixture f;
                const fs::path b = f.folder / "b.ods";
                fs::path target = f.file;
                if (replace_other) {
                    // Without a file of its own the save asks for a name, which names b.ods.
                    testing::write_bytes(b, testing::spreadsheet_package("theirs"));
                    f.shell.path.reset();
                    f.answer_dialogs((f.folder / "b").string());
                    target = b;
                } else {
                    testing::write_bytes(f.file, testing::spreadsheet_package("theirs, written over"));
                }
                // Kept to show that nothing reaches the target before the reply.
                const auto theirs = testing::read_bytes(target);
                f.change("new");

                switch (route) {
                case Route::CloseButton: f.runner.request_close(); break;
                case Route::Quit: f.choose("File", "Quit"); break;
                case Route::Close: f.choose("File", "Close"); break;
                case Route::CloseButtonDuringQuestion: save(f); break;
                }
                f.runner.frames(f.shell, 2);  // the prompt's first frame lays it out
                // The prompt routes click Save in the prompt; Ctrl+S brings up the question
                // without one.
                if (route != Route::CloseButtonDuringQuestion) {
                    ASSERT_TRUE(f.shell.pending_action);
                    f.click("Save");
                    f.runner.frame(f.shell);
                }
                // The question is shown and is the one that matches the setup.
                ASSERT_TRUE(f.shell.save_question);
                EXPECT_EQ(replace_other ? replace_asked(f, "b.ods") : change_asked(f), true);
                // A close request that arrives while the question is shown must wait for the
                // reply.
                if (route == Route::CloseButtonDuringQuestion) {
                    f.runner.request_close();
                    f.runner.frames(f.shell);
                }
                // While the question is open, the window stays, the prompt is hidden and the
                // target is untouched.
                EXPECT_FALSE(f.runner.closed());
                EXPECT_FALSE(f.prompt_shown());
                EXPECT_EQ(testing::read_bytes(target), theirs);

                reply(f, answer, replace_other ? "Replace" : "Overwrite");
                EXPECT_FALSE(f.shell.save_question);
                EXPECT_FALSE(f.shell.pending_action);
                // Every route but Close ends by quitting once the save is written.
                const bool closes = route != Route::Close;
                if (answer == Reply::Proceed) {
                    EXPECT_EQ(testing::first_cell_text(target), "new");
                    EXPECT_EQ(f.runner.closed(), closes);
                    if (route == Route::Close) {
                        EXPECT_FALSE(f.shell.view.document);
                    }
                } else {
                    // Cancel writes nothing and quits nothing; the document stays dirty, and a
                    // later close request makes an action pending again.
                    EXPECT_EQ(testing::read_bytes(target), theirs);
                    EXPECT_FALSE(f.runner.closed());
                    ASSERT_TRUE(f.shell.view.document);
                    EXPECT_EQ(testing::first_cell(f.shell), "new");
                    EXPECT_TRUE(f.shell.is_dirty());
                    // A later close button asks again.
                    f.runner.request_close();
                    f.runner.frames(f.shell);
                    EXPECT_FALSE(f.runner.closed());
                    EXPECT_TRUE(f.shell.pending_action);
                }
            }
        }
    }
}

TEST(NoFileDialog, OpenAndSaveAsSayWhyAndChangeNothing) {
    const std::string why = "No file dialog is available: install zenity or use a desktop with a file-chooser portal.";
    // One case for each way a file dialog is opened: two menu items, Ctrl+S with no path, and the
    // button shown when no document is open.
    struct Case {
        std::string name;
        bool open;     // a document is open
        bool changed;  // with an unsaved change (an open would ask about it first)
        std::function<void(ShellFixture&)> act;
    };
    const std::vector<Case> cases = {
        {"File ▸ Open…", true, false, [](ShellFixture& f) { f.choose("File", "Open…"); }},
        {"File ▸ Save as…", true, true, [](ShellFixture& f) { f.choose("File", "Save as…"); }},
        {"Ctrl+S without a file of its own", true, true,
         [](ShellFixture& f) {
             f.shell.path.reset();
             save(f);
         }},
        {"Open a document…", false, false, [](ShellFixture& f) { f.click("Open a document…"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShellFixture f(c.open);
        testing::TempDir empty;
        // After these two calls each case expects the why banner, so the shell is left with no
        // file dialog to run.
        f.zenity.reset();
        testing::use_no_zenity(f.env, empty);
        if (c.changed) f.change("new");
        // The bytes are taken after the change, which proves the act writes nothing.
        const auto bytes = testing::read_bytes(f.file);
        c.act(f);
        // One more frame so the banner is drawn and can be found as a widget.
        f.runner.frame(f.shell);
        EXPECT_EQ(f.shell.error_banner, why);
        // On failure the message prints what was drawn.
        EXPECT_NE(f.runner.find_widget(why), nullptr) << f.drawn();
        EXPECT_EQ(testing::read_bytes(f.file), bytes);
        // The document, and any change to it, stays.
        EXPECT_EQ(f.shell.view.document.has_value(), c.open);
        EXPECT_EQ(f.shell.is_dirty(), c.changed);
        if (c.changed) EXPECT_EQ(testing::first_cell(f.shell), "new");
    }
}

}  // namespace
}  // namespace zavu::ui
