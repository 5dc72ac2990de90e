/*
 * Checks that Ctrl+Z pressed while the cell editor holds the focus belongs to the editor, leaving
 * the document's undo history alone. After Escape closes the editor without writing, the same
 * shortcut undoes the document edit and moves that step onto the redo list.
 */
#include "app/view/view.hpp"
#include "core/value.hpp"
#include "support/view_fixture.hpp"

#include <gtest/gtest.h>

namespace qelg {
namespace {

using test::Harness;
using zavu::ui::gui::CTRL;
using zavu::ui::gui::Key;

TEST(SheetViewShortcuts, TheCellEditorKeepsCtrlZ) {
    Harness h;
    h.install(test::open_document(test::content_xml(
        "", "<table:table table:name=\"S\"><table:table-row><table:table-cell/></table:table-row></table:table>")));
    zavu::core::Document& document = *h.view().document;
    // A snapshot and then `set_cell` give one undo step. `refresh_after_restore` brings the view
    // up to date with a change made directly on the document.
    h.shell->history.push_snapshot(document.content);
    ASSERT_TRUE(document.set_cell(0, 0, 0, zavu::core::CellValue::parse_input("changed")));
    h.view().refresh_after_restore();

    start_cell_edit(h.view(), std::string("x"));
    h.frames(2);  // the editor takes the focus
    h.runner.press(Key::Z, CTRL);
    h.frames(2);
    EXPECT_EQ(h.shell->history.depth(), 1u) << "the document was undone under the editor";
    EXPECT_TRUE(h.view().is_editing());

    h.runner.press(Key::Escape);  // ends the edit without writing
    h.frames(2);
    ASSERT_FALSE(h.view().is_editing());
    h.runner.press(Key::Z, CTRL);
    h.frames(2);
    EXPECT_EQ(h.shell->history.depth(), 0u);
    EXPECT_EQ(h.shell->history.redo.size(), 1u);
}

}  // namespace
}  // namespace qelg
