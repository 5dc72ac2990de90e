/*
 * Tests the keyboard shortcuts in two layers. The first is matching: which global and find
 * shortcuts take_global_shortcuts and take_find_shortcuts pick out of one frame's key presses, and
 * which presses they leave for widgets. These tests build a single headless frame with OneFrame.
 * The second is what the shell does on each shortcut, driven through ShellFixture, which presses
 * keys into a shell that holds a document file and a dialog runner the tests can inspect. These
 * tests check the gates around the actions: save only when dirty, undo and redo across the saved
 * state, zoom steps and clamps, the unsaved-changes prompt, and a focused text field that keeps
 * the keys.
 */
#include "ui/shortcuts.hpp"

#include "ui/menus.hpp"
#include "ui/support/shell_fixture.hpp"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <functional>

namespace zavu::ui {
namespace {

using gui::Key;
using testing::ShellFixture;

// Runs `body` inside one frame that holds the given presses, all pressed together.
struct OneFrame : gui::App {
    // Called once per frame with that frame, so a test can call the take functions and read the
    // remaining events in the same frame.
    std::function<void(gui::Frame&)> body;
    void update(gui::GuiContext&, gui::Frame& frame) override { body(frame); }
};

// Collects the keys of the KeyPress events still in the frame, in event order, and ignores every
// other kind of event; after take_global_shortcuts these are what widgets would still receive.
std::vector<Key> keys_left(const gui::Frame& frame) {
    std::vector<Key> keys;
    for (const gui::Event& e : frame.events())
        if (const auto* press = std::get_if<gui::KeyPress>(&e)) keys.push_back(press->key);
    return keys;
}

TEST(ShortcutMatching, ShiftedEntriesFirstCtrlExactlyShiftWhenListedAltIgnored) {
    using S = GlobalShortcut;
    struct Case {
        std::vector<Key> keys;
        gui::Modifiers modifiers;
        std::vector<S> taken;
        std::vector<Key> left;  // what widgets still see
    };
    // Ctrl with Alt must act as plain Ctrl, since Alt is ignored.
    const gui::Modifiers ctrl_alt{.ctrl = true, .alt = true};
    // Each case gives the keys pressed together, the modifiers held, the shortcuts expected in
    // order, and the presses expected to remain. The pairs show two rules. An entry that needs
    // Shift is tried before the plain one, so Ctrl+Shift+S gives SaveAs alone. An action is taken
    // once per frame, and a second key that would give it stays with the widgets, as Y does after
    // Ctrl+Shift+Z and Equals after Ctrl+Plus.
    const std::vector<Case> cases = {
        {{Key::S}, gui::CTRL_SHIFT, {S::SaveAs}, {}},  // never the plain save as well
        {{Key::S}, gui::CTRL, {S::Save}, {}},
        {{Key::S}, ctrl_alt, {S::Save}, {}},
        {{Key::S}, gui::NO_MODIFIERS, {}, {Key::S}},
        {{Key::S}, gui::SHIFT, {}, {Key::S}},
        {{Key::Z}, gui::CTRL_SHIFT, {S::Redo}, {}},  // redo, never undo
        {{Key::Z}, gui::CTRL, {S::Undo}, {}},
        {{Key::Y}, gui::CTRL, {S::Redo}, {}},
        {{Key::Y}, gui::CTRL_SHIFT, {S::Redo}, {}},
        {{Key::Z, Key::Y}, gui::CTRL_SHIFT, {S::Redo}, {Key::Y}},  // Ctrl+Y only when Ctrl+Shift+Z did not match
        {{Key::E}, gui::CTRL, {S::ToggleEditMode}, {}},
        {{Key::O}, gui::CTRL_SHIFT, {S::Open}, {}},
        {{Key::R}, gui::CTRL, {S::Reload}, {}},
        {{Key::W}, gui::CTRL, {S::Close}, {}},
        {{Key::Plus}, gui::CTRL, {S::ZoomIn}, {}},
        {{Key::Equals}, gui::CTRL_SHIFT, {S::ZoomIn}, {}},
        {{Key::Plus, Key::Equals}, gui::CTRL, {S::ZoomIn}, {Key::Equals}},
        {{Key::Minus}, gui::CTRL, {S::ZoomOut}, {}},
        {{Key::Num0}, gui::CTRL, {S::ActualSize}, {}},
        {{Key::Plus, Key::Minus}, gui::CTRL, {S::ZoomIn, S::ZoomOut}, {}},
        {{Key::W, Key::S, Key::Num0}, gui::CTRL, {S::Save, S::Close, S::ActualSize}, {}},  // in test order
        {{Key::Q, Key::F3}, gui::CTRL, {}, {Key::Q, Key::F3}},
    };
    for (const Case& c : cases) {
        gui::HeadlessRunner runner;
        OneFrame app;
        std::vector<S> taken;
        std::vector<Key> left;
        bool imgui_saw_taken = false;
        app.body = [&](gui::Frame& frame) {
            taken = take_global_shortcuts(frame);
            left = keys_left(frame);
            for (Key key : c.keys) {
                // Only the keys the case takes are checked against ImGui: a taken press must have
                // been removed from ImGui's input as well as from the frame's events.
                const bool is_left = std::find(c.left.begin(), c.left.end(), key) != c.left.end();
                if (!is_left && ImGui::IsKeyPressed(static_cast<int>(key))) imgui_saw_taken = true;
            }
        };
        runner.press_together(c.keys, c.modifiers);
        runner.frame(app);
        // The first key is printed as a number to name the failing case.
        EXPECT_EQ(taken, c.taken) << static_cast<int>(c.keys[0]);
        EXPECT_EQ(left, c.left) << static_cast<int>(c.keys[0]);
        EXPECT_FALSE(imgui_saw_taken) << "a taken press reached ImGui";
    }
}

TEST(ShortcutMatching, FindShortcutsShiftF3BeforeF3) {
    struct Case {
        Key key;
        gui::Modifiers modifiers;
        FindShortcuts expected;
    };
    // Shift is optional for Ctrl+F, but for F3 it selects previous instead of next; F3 with Ctrl
    // and F without Ctrl give nothing.
    const std::vector<Case> cases = {
        {Key::F, gui::CTRL, {.find = true}},
        {Key::F, gui::CTRL_SHIFT, {.find = true}},
        {Key::H, gui::CTRL, {.replace = true}},
        {Key::F3, gui::SHIFT, {.previous = true}},  // backwards, never forwards
        {Key::F3, gui::NO_MODIFIERS, {.next = true}},
        {Key::F3, gui::CTRL, {}},
        {Key::F, gui::NO_MODIFIERS, {}},
    };
    for (const Case& c : cases) {
        gui::HeadlessRunner runner;
        OneFrame app;
        FindShortcuts found;
        app.body = [&](gui::Frame& frame) { found = take_find_shortcuts(frame); };
        runner.press(c.key, c.modifiers);
        runner.frame(app);
        EXPECT_EQ(found.find, c.expected.find);
        EXPECT_EQ(found.replace, c.expected.replace);
        EXPECT_EQ(found.previous, c.expected.previous);
        EXPECT_EQ(found.next, c.expected.next);
    }
}

TEST(Shortcuts, SaveOnlyWhenDirtyAndSaveAsNeverToTheCurrentFile) {
    ShellFixture f;
    // The file's modification time before the clean save, so the test can show that the file was
    // left untouched.
    const auto written = std::filesystem::last_write_time(f.file);
    f.press(Key::S, gui::CTRL);  // clean: taken, nothing happens
    EXPECT_FALSE(f.zenity->was_run());
    EXPECT_EQ(std::filesystem::last_write_time(f.file), written);

    f.change();
    // The dialog gives no answer here, which acts as a cancel: the shell stays dirty and the file
    // keeps its old first cell. The dialog's third argument must be --save.
    f.press(Key::S, gui::CTRL_SHIFT);  // the save dialog, cancelled
    ASSERT_TRUE(f.zenity->was_run());
    EXPECT_EQ(f.zenity->arguments().at(2), "--save");
    EXPECT_TRUE(f.shell.is_dirty());
    EXPECT_EQ(testing::first_cell_text(f.file), "old");

    // Plain Ctrl+S writes to the current path, so the file gets the changed cell and the shell
    // becomes clean.
    f.press(Key::S, gui::CTRL);
    EXPECT_FALSE(f.shell.is_dirty());
    EXPECT_EQ(testing::first_cell_text(f.file), "new");
}

TEST(Shortcuts, SaveAsWithoutADocumentShowsTheDialogAndWritesNothing) {
    // false builds the fixture without a document.
    ShellFixture f(false);
    const std::filesystem::path chosen = f.dir / "chosen.ods";
    // The dialog answers with a path, but with no document nothing is written there and the shell
    // gets no path.
    f.answer_dialogs(chosen.string());
    f.press(Key::S, gui::CTRL_SHIFT);
    EXPECT_TRUE(f.zenity->was_run());
    EXPECT_FALSE(std::filesystem::exists(chosen));
    EXPECT_FALSE(f.shell.path);
}

TEST(Shortcuts, UndoAndRedoMoveBetweenTheSavedStates) {
    // Trace: the saved state is "one". Undo from "two" returns there clean, and a second undo
    // reaches the dirty original "old". Ctrl+Shift+Z then redoes back to "one", clean, and Ctrl+Y
    // to "two", dirty. Each of these four steps refreshes the view once.
    ShellFixture f;
    f.change("one");
    f.press(Key::S, gui::CTRL);
    f.change("two");
    f.press(Key::Z, gui::CTRL);
    EXPECT_EQ(testing::first_cell(f.shell), "one");
    EXPECT_FALSE(f.shell.is_dirty());
    EXPECT_EQ(f.shell.view.refreshes, 1);
    f.press(Key::Z, gui::CTRL);
    EXPECT_EQ(testing::first_cell(f.shell), "old");
    EXPECT_TRUE(f.shell.is_dirty());
    f.press(Key::Z, gui::CTRL_SHIFT);
    EXPECT_EQ(testing::first_cell(f.shell), "one");
    EXPECT_FALSE(f.shell.is_dirty());
    f.press(Key::Y, gui::CTRL);
    EXPECT_EQ(testing::first_cell(f.shell), "two");
    EXPECT_TRUE(f.shell.is_dirty());
    // Nothing left to redo: nothing changes, the revision included.
    const auto revision = f.shell.history.revision;
    f.press(Key::Y, gui::CTRL);
    EXPECT_EQ(f.shell.history.revision, revision);
    // Four refreshes come from the four steps that moved; the empty redo added none.
    EXPECT_EQ(f.shell.view.refreshes, 4);
}

TEST(Shortcuts, EditModeOnlyWithADocument) {
    ShellFixture none(false);
    // Without a document, Ctrl+E leaves edit mode off.
    none.press(Key::E, gui::CTRL);
    EXPECT_FALSE(none.shell.edit_mode);

    ShellFixture f;
    f.press(Key::E, gui::CTRL);
    EXPECT_TRUE(f.shell.edit_mode);
    // Edit mode shows an Editing item, found through the fixture's item lookup, and the item goes
    // away when the mode is toggled off.
    EXPECT_NE(f.item("Editing"), nullptr);
    f.press(Key::E, gui::CTRL);
    EXPECT_FALSE(f.shell.edit_mode);
    EXPECT_EQ(f.item("Editing"), nullptr);
}

TEST(Shortcuts, OpenReloadAndCloseGoThroughTheGate) {
    // On a dirty document, open, reload and close each set the matching pending action and show
    // the prompt; Escape clears the action and leaves the changes unsaved.
    for (const auto& [key, action] : {std::pair{Key::O, PendingAction::Open}, std::pair{Key::R, PendingAction::Reload},
                                      std::pair{Key::W, PendingAction::Close}}) {
        ShellFixture f;
        f.change();
        f.press(key, gui::CTRL);
        EXPECT_EQ(f.shell.pending_action, action);
        EXPECT_TRUE(f.prompt_shown());
        f.press(Key::Escape);
        EXPECT_EQ(f.shell.pending_action, std::nullopt);
        EXPECT_TRUE(f.shell.is_dirty());
    }
    ShellFixture f;
    f.press(Key::O, gui::CTRL);  // clean: the dialog at once
    EXPECT_TRUE(f.zenity->was_run());
    EXPECT_FALSE(f.prompt_shown());
}

TEST(Shortcuts, CloseWithoutADocumentStillClearsBannerAndHistory) {
    ShellFixture f(false);
    f.shell.error_banner = "an earlier failure";
    const auto revision = f.shell.history.revision;
    // Close is taken even with no document: it clears the banner and advances the history revision
    // by one.
    f.press(Key::W, gui::CTRL);
    EXPECT_FALSE(f.shell.error_banner);
    EXPECT_EQ(f.shell.history.revision, revision + 1);
}

TEST(Shortcuts, ZoomStepsAndTheStatusPercentages) {
    ShellFixture f;
    // Each Ctrl+Plus multiplies the zoom by about 1.1, and the percentages are rounded. After 14
    // steps the zoom is near 3.797 and shows 380%. The 15th step would pass 4, so it is clamped to
    // MAX_ZOOM and shown as 400%, and a 16th step stays there.
    const std::vector<unsigned> in = {110, 121, 133, 146, 161, 177, 195, 214, 236, 259, 285, 314, 345, 380, 400, 400};
    for (std::size_t i = 0; i < in.size(); ++i) {
        f.press(Key::Plus, gui::CTRL);
        EXPECT_NE(f.item(std::to_string(in[i]) + "%"), nullptr) << "step " << i + 1;
        if (i == 13) { EXPECT_NEAR(f.shell.zoom, 3.797f, 0.001f); }
    }
    EXPECT_EQ(f.shell.zoom, MAX_ZOOM);
    // Ctrl+0 returns the zoom to exactly 1.0.
    f.press(Key::Num0, gui::CTRL);
    EXPECT_EQ(f.shell.zoom, 1.0f);
    EXPECT_NE(f.item("100%"), nullptr);

    // Ctrl+Minus divides by the same step: 91%, then 83% and so on, until after 9 steps the zoom
    // is near 0.424 (42%); the 10th step is clamped to MIN_ZOOM at 40%.
    const std::vector<unsigned> out = {91, 83, 75, 68, 62, 56, 51, 47, 42, 40, 40};
    for (std::size_t i = 0; i < out.size(); ++i) {
        f.press(Key::Minus, gui::CTRL);
        EXPECT_NE(f.item(std::to_string(out[i]) + "%"), nullptr) << "step " << i + 1;
        if (i == 8) { EXPECT_NEAR(f.shell.zoom, 0.424f, 0.001f); }
    }
    EXPECT_EQ(f.shell.zoom, MIN_ZOOM);
    // Zooming in from the clamped 40% gives 44%, one step up from the clamp rather than back along
    // the way down.
    f.press(Key::Equals, gui::CTRL);  // the key that Plus shares on many layouts
    EXPECT_NE(f.item("44%"), nullptr);

    // Zoom in and out in one frame.
    f.shell.zoom = 1.0f;
    f.runner.press_together({Key::Plus, Key::Minus}, gui::CTRL);
    f.runner.frames(f.shell);
    // Plus and Minus in one frame apply in, then out, so the exact result is 1.0 times the step
    // divided by the step.
    EXPECT_EQ(f.shell.zoom, 1.0f * ZOOM_STEP / ZOOM_STEP);
}

TEST(Shortcuts, ClampedStepsDoNotRetraceTheirWay) {
    // Trace: from 1.0 the zoom reaches the 4.0 clamp within the 20 steps in, and 20 steps out from
    // 4.0 give about 4 / 6.73, near 0.595. That is 59%, not the 100% the steps started from.
    float zoom = 1.0f;
    for (int i = 0; i < 20; ++i) zoom = zoom_in(zoom);
    for (int i = 0; i < 20; ++i) zoom = zoom_out(zoom);
    EXPECT_EQ(zoom_percent(zoom), 59u);
    EXPECT_EQ(zoom_percent(1.0f), 100u);
    EXPECT_EQ(zoom_percent(0.005f), 1u);  // halves away from zero
}

TEST(Shortcuts, ATakenPressReachesNoWidgetAnOtherPressDoes) {
    ShellFixture f;
    // The view records the presses of its watched keys that reach it: Ctrl+S is taken by the
    // shell, while Ctrl+Q is not a shortcut and arrives.
    f.shell.view.watched_keys = {Key::S, Key::Q};
    f.press(Key::S, gui::CTRL);
    f.press(Key::Q, gui::CTRL);
    EXPECT_EQ(f.shell.view.keys_seen, std::vector<Key>{Key::Q});
}

TEST(Shortcuts, AFocusedWidgetKeepsTheGlobalKeys) {
    ShellFixture f;
    f.change();
    f.shell.view.draw_text_field = true;
    // One frame draws the field, so the central window exists before it is looked up.
    f.runner.frame(f.shell);
    // The text field is the only one in the central area: give it the focus by clicking it.
    ImGuiWindow* central = ImGui::FindWindowByName("##central");
    ASSERT_NE(central, nullptr);
    // The click lands 40 and 16 pixels into the central window, where the field is drawn, and
    // gives the field the focus.
    f.runner.click(ImVec2(central->Pos.x + 40.0f, central->Pos.y + 16.0f));
    f.runner.frames(f.shell, 2);
    ASSERT_TRUE(keyboard_focus_held());
    for (const Key key : {Key::S, Key::Z, Key::O, Key::W}) f.press(key, gui::CTRL);
    // With the field focused, Ctrl+S, Z, O and W do nothing in the shell: it is still dirty, the
    // change is not undone, no dialog runs and no action is pending.
    EXPECT_TRUE(f.shell.is_dirty());
    EXPECT_EQ(testing::first_cell(f.shell), "new");
    EXPECT_FALSE(f.zenity->was_run());
    EXPECT_EQ(f.shell.pending_action, std::nullopt);
    // Typing reaches the field, once Ctrl is let go (a key pressed without it).
    f.press(Key::F12);
    f.runner.type("typed");
    f.runner.frames(f.shell, 2);
    EXPECT_EQ(f.shell.view.field_text, "typed");
}

TEST(Shortcuts, NoneWhileThePromptIsOpen) {
    // While the prompt for Close is open, the save, zoom and close shortcuts are all ignored: the
    // file, the zoom and the pending action stay as they were, and the document is still loaded.
    ShellFixture f;
    f.change();
    f.press(Key::W, gui::CTRL);
    ASSERT_TRUE(f.prompt_shown());
    f.press(Key::S, gui::CTRL);
    f.press(Key::Plus, gui::CTRL);
    f.press(Key::W, gui::CTRL);
    EXPECT_TRUE(f.shell.is_dirty());
    EXPECT_EQ(testing::first_cell_text(f.file), "old");
    EXPECT_EQ(f.shell.zoom, 1.0f);
    EXPECT_EQ(f.shell.pending_action, PendingAction::Close);
    EXPECT_TRUE(f.shell.view.document);
}

}  // namespace
}  // namespace zavu::ui
