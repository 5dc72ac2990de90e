/*
 * Drives the View menu through the headless runner. `choose` clicks a menu label and then an item
 * label. The tests check that copying the current sheet replaces the clipboard with its used area
 * as tab-separated text, and that the copy item is absent when the document has no sheet.
 */
#include "app/view/view.hpp"
#include "support/view_fixture.hpp"

#include <gtest/gtest.h>

namespace qelg {
namespace {

using test::Harness;

// Opens a menu of the menu row and clicks one of its items.
void choose(Harness& h, std::string_view menu, std::string_view item) {
    // After each click, two frames let the opened menu lay out its items before the next label is
    // looked up. A label that is not found fails the assertion, which ends only this helper and
    // not the calling test.
    for (std::string_view text : {menu, item}) {
        const zavu::ui::gui::WidgetRecord* widget = h.runner.find_widget(text);
        ASSERT_NE(widget, nullptr) << text;
        h.runner.click(widget->center());
        h.frames(2);
    }
}

TEST(SheetViewMenus, CopyTheSheetPutsItsUsedAreaOnTheClipboard) {
    // The first cell's text holds a tab, and the expected clipboard shows it as a space. The empty
    // middle cell gives the doubled tab, so "a\tb", empty, 2 becomes "a b\t\t2".
    const std::string row = "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>a\tb</text:p>"
                            "</table:table-cell><table:table-cell/><table:table-cell office:value-type=\"float\" "
                            "office:value=\"2\"><text:p>2</text:p></table:table-cell></table:table-row>";
    struct Case {
        std::string tables;
        std::string clipboard;
    };
    const std::vector<Case> cases = {
        {"<table:table table:name=\"S\">" + row + row + "</table:table>", "a b\t\t2\na b\t\t2\n"},
        {"<table:table table:name=\"Empty\"><table:table-row><table:table-cell/></table:table-row></table:table>", ""},
    };
    for (const Case& c : cases) {
        Harness h;
        h.install(test::open_document(test::content_xml("", c.tables)));
        // Seeding the clipboard shows that copying the empty sheet overwrites it with an empty
        // string rather than leaving the old text.
        h.runner.set_clipboard("before");
        choose(h, "View", "Copy the sheet as tab-separated text");
        h.frames();
        EXPECT_EQ(h.runner.clipboard(), c.clipboard);
        EXPECT_EQ(h.runner.find_widget("Zoom in"), nullptr) << "the item closes its menu";
    }
}

TEST(SheetViewMenus, NoCopyItemWithoutACurrentSheet) {
    Harness h;
    h.install(test::open_document(test::content_xml("", "")));
    const auto* view_menu = h.runner.find_widget("View");
    ASSERT_NE(view_menu, nullptr);
    h.runner.click(view_menu->center());
    h.frames(2);
    EXPECT_NE(h.runner.find_widget("Zoom in"), nullptr);
    EXPECT_EQ(h.runner.find_widget("Copy the sheet as tab-separated text"), nullptr);
}

}  // namespace
}  // namespace qelg
