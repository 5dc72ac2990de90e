// Closing the window or replacing the document while a cell edit is open, through the real shell
// in a headless runner: the edit's text is an unsaved change of its own, the prompt's answers
// take it along, Cancel gives the editor back as it was, and no shortcut acts on the document
// from the key that opens an edit.
#include <gtest/gtest.h>

#include <imgui.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/app.hpp"
#include "app/support/view_fixture.hpp"
#include "app/view/clipboard.hpp"
#include "ui/i18n.hpp"
#include "ui/shortcuts.hpp"

namespace qelg {
namespace {

using namespace qelg::test;
namespace gui = zavu::ui::gui;
using gui::Key;
using zavu::ui::PendingAction;

// A1 "old", B2 "b".
const std::string SHEET = content_xml(
    "", "<table:table table:name=\"S\"><table:table-row><table:table-cell office:value-type=\"string\">"
        "<text:p>old</text:p></table:table-cell></table:table-row><table:table-row><table:table-cell/>"
        "<table:table-cell office:value-type=\"string\"><text:p>b</text:p></table:table-cell></table:table-row>"
        "</table:table>");
const std::string OTHER = content_xml(
    "", "<table:table table:name=\"S\"><table:table-row><table:table-cell office:value-type=\"string\">"
        "<text:p>other</text:p></table:table-cell></table:table-row></table:table>");

const std::string PROMPT = "Save changes to doc.ods?";

void write_file(const std::filesystem::path& path, const std::vector<std::byte>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string cell_of(const zavu::core::Document& document, std::uint64_t row, std::uint64_t column) {
    return range_as_tsv(document, document.sheets.at(0), row, row + 1, column, column + 1);
}

// A folder with doc.ods and other.ods, no session bus, and the stand-in zenity on PATH, which
// answers every dialog with other.ods.
struct UnsavedEditTest : ::testing::Test {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qelg-unsaved-edit-" + std::to_string(::getpid()));
    std::filesystem::path doc = folder / "doc.ods";
    std::filesystem::path other = folder / "other.ods";

    void SetUp() override {
        zavu::ui::install_catalog(std::nullopt);
        std::filesystem::create_directories(folder / "config");
        write_file(other, package_bytes(OTHER));
        const char* path = std::getenv("PATH");
        const std::string stand_ins = std::string(QELG_SOURCE_DIR) + "/tests/e2e/support";
        setenv("PATH", (stand_ins + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
        setenv("FAKE_ZENITY_OUTPUT", other.c_str(), 1);
        setenv("FAKE_ZENITY_STATUS", "0", 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qelg-bus", 1);
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // A fresh window with doc.ods open as on disk, A1 changed when asked, and the cursor on B2.
    std::unique_ptr<Harness> open_window(bool changed) {
        write_file(doc, package_bytes(SHEET));
        auto h = std::make_unique<Harness>();
        h->shell->open_path(*h->runner.context(), doc);
        h->frames(3);
        EXPECT_EQ(h->shell->path, doc);
        if (changed) {
            auto& document = *h->view().document;
            h->shell->history.push_snapshot(document.content);
            EXPECT_TRUE(document.set_cell(0, 0, 0, zavu::core::CellValue::parse_input("chg")));
            h->view().refresh_after_restore();
        }
        h->view().cursor = h->view().anchor = CellPosition{1, 1};
        h->frames(2);
        return h;
    }

    static void type_keys(Harness& h, std::string_view text) {
        for (const char c : text) {
            h.runner.press(static_cast<Key>(static_cast<int>(Key::Num0) + (c - '0')), {}, std::string(1, c));
            h.runner.frame(*h.shell);
        }
        h.frames(3);
    }

    std::optional<zavu::core::Document> on_disk() const { return open_file(doc.string()); }
};

// The edit is open with its text; a key typed at once lands where the text cursor was, and the
// editor holds the keyboard focus from then on.
void expect_editor_takes_keys(Harness& h, const std::string& before_typing, const std::string& after_typing) {
    ASSERT_TRUE(h.view().edit);
    EXPECT_EQ(h.view().edit->text, before_typing);
    UnsavedEditTest::type_keys(h, "9");
    ASSERT_TRUE(h.view().edit);
    EXPECT_EQ(h.view().edit->text, after_typing);
    EXPECT_FALSE(h.view().edit->focus_pending);
    EXPECT_TRUE(zavu::ui::keyboard_focus_held());
}

enum class Path { CloseRequest, Quit, Close, Open, Reload };
enum class EditState { None, Unchanged, Changed };
enum class Answer { Save, Discard, Cancel, Escape };

const char* name_of(Path p) {
    switch (p) {
    case Path::CloseRequest: return "close request";
    case Path::Quit: return "Quit";
    case Path::Close: return "Close";
    case Path::Open: return "Open";
    case Path::Reload: return "Reload";
    }
    return "";
}
const char* name_of(EditState e) {
    switch (e) {
    case EditState::None: return "no edit";
    case EditState::Unchanged: return "edit unchanged";
    case EditState::Changed: return "edit changed";
    }
    return "";
}
const char* name_of(Answer a) {
    switch (a) {
    case Answer::Save: return "Save";
    case Answer::Discard: return "Discard";
    case Answer::Cancel: return "Cancel";
    case Answer::Escape: return "Escape";
    }
    return "";
}

// Every path that closes the window or replaces the document, with and without unsaved changes,
// with no edit, an unchanged one and a changed one, and every answer of the prompt. Quit, Close,
// Open and Reload go through the gate that their menu items and shortcuts call.
TEST_F(UnsavedEditTest, EveryCloseOrReplaceTakesTheOpenEditIntoAccount) {
    for (const Path path : {Path::CloseRequest, Path::Quit, Path::Close, Path::Open, Path::Reload}) {
        for (const bool changed : {false, true}) {
            for (const EditState edit : {EditState::None, EditState::Unchanged, EditState::Changed}) {
                for (const Answer answer : {Answer::Save, Answer::Discard, Answer::Cancel, Answer::Escape}) {
                    const bool unsaved = changed || edit == EditState::Changed;
                    // Without a prompt the answer plays no part: one round is enough.
                    if (!unsaved && answer != Answer::Save) continue;
                    SCOPED_TRACE(std::string(name_of(path)) + ", " + (changed ? "changed" : "clean") + ", " +
                                 name_of(edit) + ", " + name_of(answer));
                    auto h = open_window(changed);

                    // The edit on B2: Enter opens it on "b"; typing replaces it with 555, and the
                    // text cursor goes one place back.
                    std::string edit_text;
                    std::string typed_after_cancel;
                    if (edit == EditState::Unchanged) {
                        h->runner.press(Key::Enter);
                        h->frames(3);
                        edit_text = "b";
                        typed_after_cancel = "b9";
                    } else if (edit == EditState::Changed) {
                        type_keys(*h, "555");
                        h->runner.press(Key::ArrowLeft);
                        h->frames(3);
                        edit_text = "555";
                        typed_after_cancel = "5595";
                    }
                    ASSERT_EQ(h->view().edit.has_value(), edit != EditState::None);
                    EXPECT_EQ(h->runner.title(), std::string(unsaved ? "\u25cf " : "") + "doc.ods \u2014 qelg");

                    gui::Frame outside;
                    switch (path) {
                    case Path::CloseRequest:
                        h->runner.request_close();
                        h->runner.frame(*h->shell);
                        break;
                    case Path::Quit: h->shell->request_action(PendingAction::Quit, *h->runner.context(), outside); break;
                    case Path::Close: h->shell->request_action(PendingAction::Close, *h->runner.context(), outside); break;
                    case Path::Open: h->shell->request_action(PendingAction::Open, *h->runner.context(), outside); break;
                    case Path::Reload:
                        h->shell->request_action(PendingAction::Reload, *h->runner.context(), outside);
                        break;
                    }
                    h->frames(3);
                    EXPECT_EQ(h->runner.find_widget(PROMPT) != nullptr, unsaved);

                    bool performed = true;
                    if (unsaved) {
                        if (answer == Answer::Escape) {
                            h->runner.press(Key::Escape);
                        } else {
                            const char* button = answer == Answer::Save ? "Save" : answer == Answer::Discard ? "Discard" : "Cancel";
                            const gui::WidgetRecord* widget = h->runner.find_widget(button);
                            ASSERT_NE(widget, nullptr);
                            h->runner.click(widget->center());
                        }
                        // The answer's frame and one more: what is typed right after counts too.
                        h->frames();
                        h->runner.frame(*h->shell);
                        EXPECT_EQ(h->runner.find_widget(PROMPT), nullptr);
                        performed = answer == Answer::Save || answer == Answer::Discard;
                    }

                    // The file: the change and the edit's text only after Save.
                    const bool saved = unsaved && answer == Answer::Save;
                    const auto disk = on_disk();
                    ASSERT_TRUE(disk);
                    EXPECT_EQ(cell_of(*disk, 0, 0), saved && changed ? "chg\n" : "old\n");
                    EXPECT_EQ(cell_of(*disk, 1, 1), saved && edit == EditState::Changed ? "555\n" : "b\n");

                    const bool closed = h->runner.closed() || outside.commands().close;
                    EXPECT_EQ(closed, performed && (path == Path::CloseRequest || path == Path::Quit));
                    if (!performed) {
                        // Everything as it was: the document with its change, the edit with its
                        // text, its text cursor and the keyboard focus.
                        ASSERT_TRUE(h->view().document);
                        EXPECT_EQ(cell_of(*h->view().document, 0, 0), changed ? "chg\n" : "old\n");
                        EXPECT_EQ(h->shell->is_dirty(), changed);
                        if (edit != EditState::None) expect_editor_takes_keys(*h, edit_text, typed_after_cancel);
                        else EXPECT_FALSE(h->view().edit);
                        continue;
                    }
                    if (closed) continue;
                    h->frames(3);
                    EXPECT_FALSE(h->view().edit);
                    switch (path) {
                    case Path::Close:
                        EXPECT_FALSE(h->view().document);
                        EXPECT_FALSE(h->shell->path);
                        break;
                    case Path::Open:
                        EXPECT_EQ(h->shell->path, other);
                        ASSERT_TRUE(h->view().document);
                        EXPECT_EQ(cell_of(*h->view().document, 0, 0), "other\n");
                        break;
                    case Path::Reload:
                        // What the file holds now.
                        ASSERT_TRUE(h->view().document);
                        EXPECT_EQ(cell_of(*h->view().document, 0, 0), cell_of(*disk, 0, 0));
                        EXPECT_EQ(cell_of(*h->view().document, 1, 1), cell_of(*disk, 1, 1));
                        break;
                    default: break;
                    }
                    EXPECT_FALSE(h->shell->is_dirty());
                }
            }
        }
    }
}

// An open edit that the cell refuses on Save keeps the window, the edit and its text, and says why.
TEST_F(UnsavedEditTest, ARefusedEditKeepsTheWindowOpenWithItsMessage) {
    auto h = open_window(false);
    h->view().cursor = h->view().anchor = CellPosition{0, 0};
    type_keys(*h, "7");
    // The place changed under the open edit: it now holds a formula.
    const zavu::core::Document formula = open_document(content_xml(
        "", "<table:table table:name=\"S\"><table:table-row><table:table-cell table:formula=\"of:=1\">"
            "<text:p>1</text:p></table:table-cell></table:table-row></table:table>"));
    h->view().document->content = formula.content;
    h->view().document->rebuild_sheets();

    h->runner.request_close();
    h->frames(3);
    const gui::WidgetRecord* save = h->runner.find_widget("Save");
    ASSERT_NE(save, nullptr);
    h->runner.click(save->center());
    h->frames();
    h->runner.frame(*h->shell);
    EXPECT_FALSE(h->runner.closed());
    EXPECT_EQ(h->runner.find_widget(PROMPT), nullptr);
    EXPECT_EQ(h->view().message, "This cell holds a formula, which this version does not edit.");
    EXPECT_NE(h->runner.find_widget("This cell holds a formula, which this version does not edit."), nullptr);
    EXPECT_EQ(cell_of(*on_disk(), 0, 0), "old\n");
    expect_editor_takes_keys(*h, "7", "79");
    // The next close request asks again.
    h->runner.request_close();
    h->frames(3);
    EXPECT_FALSE(h->runner.closed());
    EXPECT_NE(h->runner.find_widget(PROMPT), nullptr);
}

// A key that opens an edit and a global shortcut right behind it, in the same frame, the next or
// the one after: the shortcut reaches the edit, not the document.
TEST_F(UnsavedEditTest, NoShortcutActsFromTheKeyThatOpensAnEdit) {
    const struct {
        const char* name;
        Key key;
        gui::Modifiers modifiers;
    } shortcuts[] = {
        {"Ctrl+Z", Key::Z, gui::CTRL},           {"Ctrl+Shift+Z", Key::Z, gui::CTRL_SHIFT},
        {"Ctrl+Y", Key::Y, gui::CTRL},           {"Ctrl+S", Key::S, gui::CTRL},
        {"Ctrl+Shift+S", Key::S, gui::CTRL_SHIFT}, {"Ctrl+E", Key::E, gui::CTRL},
        {"Ctrl+O", Key::O, gui::CTRL},           {"Ctrl+R", Key::R, gui::CTRL},
        {"Ctrl+W", Key::W, gui::CTRL},           {"Ctrl+Plus", Key::Plus, gui::CTRL},
        {"Ctrl+Minus", Key::Minus, gui::CTRL},   {"Ctrl+0", Key::Num0, gui::CTRL},
    };
    for (const auto& shortcut : shortcuts) {
        for (const int later : {0, 1, 2}) {
            SCOPED_TRACE(std::string(shortcut.name) + ", " + std::to_string(later) + " frames later");
            // A committed change to undo, redone once so that redo has one too.
            auto h = open_window(true);
            Shell& shell = *h->shell;
            shell.zoom = 1.25f;
            h->runner.press(Key::Z, gui::CTRL);
            h->frames(2);
            h->runner.press(Key::Y, gui::CTRL);
            h->frames(2);
            ASSERT_EQ(shell.history.depth(), 1u);
            const bool edit_mode = shell.edit_mode;

            if (later == 0) {
                // The letter's release comes after the shortcut: both presses share a frame.
                h->runner.key_down(Key::X);
                h->runner.type("x");
                h->runner.key_down(shortcut.key, shortcut.modifiers);
                h->runner.key_up(shortcut.key, shortcut.modifiers);
                h->runner.key_up(Key::X);
            } else {
                h->runner.press(Key::X, {}, "x");
                for (int i = 1; i < later; ++i) h->runner.frame(shell);
                h->runner.press(shortcut.key, shortcut.modifiers);
            }
            h->frames(3);

            EXPECT_EQ(shell.history.depth(), 1u);
            EXPECT_EQ(shell.history.redo.size(), 0u);
            EXPECT_TRUE(shell.is_dirty());
            EXPECT_FLOAT_EQ(shell.zoom, 1.25f);
            EXPECT_EQ(shell.edit_mode, edit_mode);
            EXPECT_EQ(shell.path, doc);
            EXPECT_FALSE(shell.pending_action);
            EXPECT_FALSE(h->runner.closed());
            EXPECT_EQ(cell_of(*on_disk(), 0, 0), "old\n");
            EXPECT_EQ(cell_of(*shell.view.document, 0, 0), "chg\n");
            expect_editor_takes_keys(*h, "x", "x9");
        }
    }
}

// A close request in the frame after the key that opened the edit, before its editor holds the
// focus: the prompt asks all the same, and its keys stay its own.
TEST_F(UnsavedEditTest, AnEditThatWaitsForItsEditorCountsToo) {
    for (const Key answer : {Key::Escape, Key::Enter}) {
        SCOPED_TRACE(answer == Key::Enter ? "Enter" : "Escape");
        auto h = open_window(false);
        h->runner.press(Key::Num5, {}, "5");
        h->runner.frame(*h->shell);
        ASSERT_TRUE(h->view().edit && h->view().edit->focus_pending);
        h->runner.request_close();
        h->frames(4);
        EXPECT_NE(h->runner.find_widget(PROMPT), nullptr);
        // Under the prompt the editor would take the prompt's Enter and Escape as its own.
        EXPECT_TRUE(h->view().edit->focus_pending) << "the editor took the focus under the prompt";
        h->runner.press(answer);
        h->frames();
        h->runner.frame(*h->shell);
        EXPECT_EQ(h->runner.closed(), answer == Key::Enter);
        EXPECT_EQ(cell_of(*on_disk(), 1, 1), answer == Key::Enter ? "5\n" : "b\n");
        if (answer == Key::Escape) expect_editor_takes_keys(*h, "5", "59");
    }
}

}  // namespace
}  // namespace qelg
