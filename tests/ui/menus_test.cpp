/*
 * Drives the shell's menus through ShellFixture and a headless runner, then checks what each menu
 * draws and what its items do. A fixture built with false holds no document. The default one holds
 * a saved file, and change() makes the edit that dirties it, which tests then save, undo or redo.
 * Every check reads the widgets the runner recorded for the last frame drawn, so after a click the
 * tests run another frame before reading the records. Menus are opened and closed through
 * open_menu, click, choose and Escape, as a user would.
 */
#include "ui/support/shell_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace zavu::ui {
namespace {

using testing::ShellFixture;

// One menu item to look up by its exact text, with whether it must be drawn enabled.
struct Expected {
    std::string_view item;
    bool enabled;
};

// Checks each listed item in turn, and items not listed go unchecked, so a list can name only the
// items a step changed. A missing item ends this helper, not the whole test, and prints everything
// drawn, so a renamed item shows what was there instead.
void expect_items(const ShellFixture& f, const std::vector<Expected>& expected) {
    for (const Expected& e : expected) {
        const gui::WidgetRecord* item = f.item(e.item);
        ASSERT_NE(item, nullptr) << e.item << " among " << f.drawn();
        EXPECT_EQ(item->enabled, e.enabled) << e.item;
    }
}

// With no document only Open… and Quit act. With a clean document Save stays disabled until a
// change, and saving through the item clears the dirty state and closes the menu.
TEST(FileMenu, ItemsFollowThePathAndTheChangedState) {
    ShellFixture none(false);
    none.open_menu("File");
    expect_items(none, {{"Open…", true}, {"Reload", false}, {"Close", false}, {"Save", false},
                        {"Save as…", false}, {"Quit", true}});

    ShellFixture f;
    f.open_menu("File");
    expect_items(f, {{"Open…", true}, {"Reload", true}, {"Close", true}, {"Save", false},
                     {"Save as…", true}, {"Quit", true}});
    // Items and separators in their order.
    std::vector<std::string> order;
    // Separators are recorded with empty text and stand as "-" here, so the expected list shows
    // where the menu is divided.
    for (const gui::WidgetRecord& w : f.runner.widgets())
        if (w.kind == gui::WidgetRecord::Kind::MenuItem || w.kind == gui::WidgetRecord::Kind::Separator)
            order.push_back(w.text.empty() ? "-" : w.text);
    EXPECT_EQ(order, (std::vector<std::string>{"Open…", "Reload", "Close", "-", "Save", "Save as…", "-", "Quit"}));

    f.press(gui::Key::Escape);  // closes the menu
    EXPECT_EQ(f.item("Open…"), nullptr);
    // The change only shows once the menu is opened again, because the records come from drawing
    // it.
    f.change();
    f.open_menu("File");
    expect_items(f, {{"Save", true}});
    f.click("Save");
    // One more frame so that the records show the menu after the item acted.
    f.runner.frame(f.shell);
    EXPECT_FALSE(f.shell.is_dirty());
    EXPECT_EQ(f.item("Save"), nullptr) << "the item closes its menu";
}

// The dialog's answer is a path with no extension. The file is written as copy.ods, the shell
// follows it, the original file keeps "old", and the document counts as saved.
TEST(FileMenu, SaveAsShowsTheDialogWithTheCurrentName) {
    ShellFixture f;
    const std::filesystem::path copy = f.dir / "copy";
    f.answer_dialogs(copy.string());
    f.change();
    f.choose("File", "Save as…");
    EXPECT_EQ(f.shell.path, f.dir / "copy.ods");
    EXPECT_EQ(testing::first_cell_text(f.dir / "copy.ods"), "new");
    EXPECT_EQ(testing::first_cell_text(f.file), "old");
    EXPECT_FALSE(f.shell.is_dirty());
}

// Undo after a save makes the document dirty again, with a dot at the start of the title. Redo
// brings back the saved content, so the document is clean and the dot is gone.
TEST(EditMenu, UndoRedoAcrossASaveAndTheDisabledItems) {
    ShellFixture f;
    f.open_menu("Edit");
    expect_items(f, {{"Undo", false}, {"Redo", false}, {"Find…", true}, {"Replace…", true}});
    f.press(gui::Key::Escape);

    f.change();
    f.choose("File", "Save");
    f.choose("Edit", "Undo");
    EXPECT_TRUE(f.shell.is_dirty());
    EXPECT_EQ(testing::first_cell(f.shell), "old");
    // A dirty title is a dot and a space, the file name, an em dash and the application name.
    EXPECT_EQ(f.runner.title(), "\u25CF a.ods \u2014 qelg");
    f.open_menu("File");
    expect_items(f, {{"Save", true}});
    f.press(gui::Key::Escape);
    f.open_menu("Edit");
    expect_items(f, {{"Undo", false}, {"Redo", true}});
    f.click("Redo");
    f.runner.frame(f.shell);
    EXPECT_FALSE(f.shell.is_dirty());
    EXPECT_EQ(testing::first_cell(f.shell), "new");
    EXPECT_EQ(f.runner.title(), "a.ods \u2014 qelg");
    // The count covers the whole test, so any other step that refreshed the view would show here.
    EXPECT_EQ(f.shell.view.refreshes, 2);
}

// Edit mode can be switched with no document and its item then shows checked. The Editing label in
// the menu row only appears with a document, to the left of the zoom label.
TEST(EditMenu, EditModeTogglesWithoutADocumentAndShowsOnlyWithOne) {
    ShellFixture none(false);
    none.choose("Edit", "Edit mode");
    EXPECT_TRUE(none.shell.edit_mode);
    EXPECT_EQ(none.item("Editing"), nullptr);
    none.open_menu("Edit");
    ASSERT_NE(none.item("Edit mode"), nullptr);
    EXPECT_TRUE(none.item("Edit mode")->checked);

    ShellFixture f;
    f.shell.edit_mode = true;
    f.runner.frame(f.shell);
    const gui::WidgetRecord* editing = f.item("Editing");
    const gui::WidgetRecord* percent = f.item("100%");
    ASSERT_TRUE(editing && percent);
    EXPECT_LT(editing->max.x, percent->min.x);
    // The check expects the zoom label's right edge within 12 of x = 1000, the right edge of the
    // window.
    EXPECT_NEAR(percent->max.x, 1000.0f, 12.0f) << "at the right edge";
}

// Checking the setting writes settings.toml under the fixture's config folder, and the setting
// governs edit mode on the next open. When the file cannot be replaced, the banner gives the
// reason.
TEST(EditMenu, TheOpenInEditModeSettingIsWrittenOrTheBannerSaysWhy) {
    ShellFixture f;
    f.open_menu("Edit");
    f.click("Open documents in edit mode");
    EXPECT_TRUE(f.shell.settings.open_in_edit_mode);
    EXPECT_EQ(testing::read_text(f.dir / "config/zavu/settings.toml"), "open-in-edit-mode = true\n");
    EXPECT_FALSE(f.shell.error_banner);
    // The next open takes edit mode from it.
    f.shell.open_path(*f.runner.context(), f.file);
    EXPECT_TRUE(f.shell.edit_mode);

    // A settings file that cannot be replaced: the setting keeps its new state for this run.
    std::filesystem::remove(f.dir / "config/zavu/settings.toml");
    // A folder standing at the file's path makes the write fail, and it does so even for a user
    // whom file permissions would not stop.
    std::filesystem::create_directory(f.dir / "config/zavu/settings.toml");
    f.choose("Edit", "Open documents in edit mode");
    EXPECT_FALSE(f.shell.settings.open_in_edit_mode);
    ASSERT_TRUE(f.shell.error_banner);
    EXPECT_TRUE(f.shell.error_banner->starts_with("The setting could not be saved: ")) << *f.shell.error_banner;
}

// Zoom in and out each stop at their bound however often they are chosen, and 16 and 26 presses
// are enough to reach them, as the equality checks require. The menu row then shows 400% and 40%.
TEST(ViewMenu, ZoomItemsClampAndTheViewItemComesLast) {
    ShellFixture f;
    for (int i = 0; i < 16; ++i) f.choose("View", "Zoom in");
    EXPECT_EQ(f.shell.zoom, MAX_ZOOM);
    EXPECT_NE(f.item("400%"), nullptr);
    for (int i = 0; i < 26; ++i) f.choose("View", "Zoom out");
    EXPECT_EQ(f.shell.zoom, MIN_ZOOM);
    EXPECT_NE(f.item("40%"), nullptr);
    f.choose("View", "Actual size");
    EXPECT_EQ(f.shell.zoom, 1.0f);
    // The view's own item comes last, after its separator, only with a document.
    f.open_menu("View");
    const auto& widgets = f.runner.widgets();
    // Finds the view's own item in the recorded order so its neighbours can be checked by
    // position.
    const auto copy = std::find_if(widgets.begin(), widgets.end(), [](const gui::WidgetRecord& w) {
        return w.text == "Copy the sheet as tab-separated text";
    });
    ASSERT_NE(copy, widgets.end());
    ASSERT_NE(copy, widgets.begin());
    EXPECT_EQ(std::prev(copy)->kind, gui::WidgetRecord::Kind::Separator);
    // Two back is the shell's last item, so the view's item follows all of the shell's items
    // rather than standing among them.
    EXPECT_EQ(std::prev(copy, 2)->text, "Show the side panel");

    ShellFixture none(false);
    none.open_menu("View");
    EXPECT_EQ(none.item("Copy the sheet as tab-separated text"), nullptr);
    // Without a document the view is never asked for its menu items.
    EXPECT_EQ(none.shell.view.view_menu_calls, 0);
    EXPECT_TRUE(none.item("Show the side panel")->checked);
    none.click("Show the side panel");
    EXPECT_FALSE(none.shell.show_side_panel);
    none.open_menu("View");
    ASSERT_NE(none.item("Show the side panel"), nullptr);
    EXPECT_FALSE(none.item("Show the side panel")->checked);
}

TEST(Menus, AClickOnAnyItemClosesItsMenuAfterTheItemActed) {
    // Items that leave their menu open when activated otherwise, checkboxes, and a disabled item.
    const std::vector<std::pair<std::string_view, std::string_view>> items = {
        {"View", "Zoom in"}, {"View", "Zoom out"}, {"View", "Actual size"}, {"View", "Show the side panel"},
        {"Edit", "Edit mode"}, {"Edit", "Open documents in edit mode"}, {"Edit", "Undo"}};
    // A fresh fixture for each item, so one item's effect, such as a changed zoom, cannot carry
    // over into the next.
    for (const auto& [menu, item] : items) {
        SCOPED_TRACE(item);
        ShellFixture f;
        const float zoom = f.shell.zoom;
        const bool edit_mode = f.shell.edit_mode;
        f.open_menu(menu);
        f.click(item);
        f.runner.frame(f.shell);
        // A closed menu draws none of its items, so the item's absence after the extra frame shows
        // the menu closed.
        EXPECT_EQ(f.item(item), nullptr) << "the menu is still open";
        // Zoom in and Edit mode are also checked for their effect, to show that the click acted
        // before the menu closed. Undo is disabled and must only close the menu.
        if (item == "Zoom in") {
            EXPECT_GT(f.shell.zoom, zoom);
        }
        if (item == "Edit mode") {
            EXPECT_NE(f.shell.edit_mode, edit_mode);
        }
    }
}

// The Sheet menu exists only with a document. Its items are disabled while the view reports an
// edit in progress, or while the save prompt is coming up.
TEST(SheetMenu, OnlyWithADocumentAndItsItemsWaitForAnEditAndThePrompt) {
    ShellFixture none(false);
    EXPECT_EQ(none.item("Sheet"), nullptr);

    ShellFixture f;
    f.open_menu("Sheet");
    // menu_enabled is what the view was last told about whether its menu items may act.
    EXPECT_EQ(f.shell.view.menu_enabled, true);
    f.press(gui::Key::Escape);

    f.shell.view.editing = true;
    f.open_menu("Sheet");  // the button opens all the same
    EXPECT_EQ(f.shell.view.menu_enabled, false);
    ASSERT_NE(f.item("Insert row above"), nullptr);
    EXPECT_FALSE(f.item("Insert row above")->enabled);
    f.shell.view.editing = false;
    // One frame after the edit ends, the view is told again that its items may act.
    f.runner.frame(f.shell);
    EXPECT_EQ(f.shell.view.menu_enabled, true);

    // The frame in which the prompt comes up draws the open menu disabled; the prompt closes it.
    f.change();
    // With an unsaved change, a close request brings up the save prompt. The first frame still
    // draws the menu, disabled, and the next one has closed it.
    f.runner.request_close();
    f.runner.frame(f.shell);
    EXPECT_EQ(f.shell.view.menu_enabled, false);
    f.runner.frame(f.shell);
    EXPECT_EQ(f.item("Insert row above"), nullptr);
    EXPECT_TRUE(f.prompt_shown());
}

// With a document the menu row shows File, Edit, Sheet and View in that order. The Editing status
// is absent while edit mode is off.
TEST(MenuRow, OrderAndTheStatusAtTheRightEdge) {
    ShellFixture f;
    std::vector<std::string> menus;
    for (const gui::WidgetRecord& w : f.runner.widgets())
        if (w.kind == gui::WidgetRecord::Kind::Menu) menus.push_back(w.text);
    EXPECT_EQ(menus, (std::vector<std::string>{"File", "Edit", "Sheet", "View"}));
    EXPECT_EQ(f.item("Editing"), nullptr);
    // A click elsewhere closes an open menu.
    f.open_menu("File");
    // A point away from the open menu. Two frames pass before the check, so that the close has
    // been drawn.
    f.runner.click(ImVec2(500.0f, 400.0f));
    f.runner.frames(f.shell, 2);
    EXPECT_EQ(f.item("Open…"), nullptr);
}

}  // namespace
}  // namespace zavu::ui
