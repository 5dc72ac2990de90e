// The Sheet menu's actions through the view: the band each one restructures, the selection
// after it, its refusals with their messages, and undo and redo of it with the clean rule.
#include <gtest/gtest.h>

#include "app/support/view_fixture.hpp"
#include "core/value.hpp"
#include "ui/gui/panels.hpp"
#include "ui/i18n.hpp"

namespace qelg {
namespace {

using namespace qelg::test;
namespace gui = zavu::ui::gui;

// Rows 1..10 hold their number in column A; B1 holds the formula =[.A3].
std::string numbered_rows(std::string_view extra_tables = "") {
    // Each of rows 1 to 10 starts with a float cell whose value and text are its own number, so
    // reading column A after an action tells which original row now sits at a place.
    std::string rows;
    for (int r = 1; r <= 10; ++r) {
        const std::string n = std::to_string(r);
        rows += "<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"" + n + "\"><text:p>" + n +
                "</text:p></table:table-cell>";
        // Only the first row gets this second cell, so B1 is the sheet's sole formula; its
        // reference to A3 is what makes deleting row 3 a refusal below.
        if (r == 1)
            rows += "<table:table-cell table:formula=\"of:=[.A3]\" office:value-type=\"float\" office:value=\"3\">"
                    "<text:p>3</text:p></table:table-cell>";
        rows += "</table:table-row>";
    }
    // extra_tables goes inside the content after table N, which is how the pivot case adds its
    // data-pilot element beside the same sheet.
    return content_xml("", "<table:table table:name=\"N\">" + rows + "</table:table>" + std::string(extra_tables));
}

// Reads the view's current sheet; a place with no cell element gives an empty string rather than
// failing.
std::string text_at(const SheetView& view, std::uint64_t row, std::uint64_t column) {
    const auto at = zavu::core::cell_at(view.document->content, view.document->sheets[view.current_sheet], row, column);
    return at.element ? zavu::core::cell_paragraph_text(at.element->children()) : std::string();
}

struct ActionTest : ::testing::Test {
    Harness h;
    void SetUp() override { zavu::ui::install_catalog(std::nullopt); }
    // The band an action works on spans both corners whichever way round they are, as the first
    // two cases show.
    void select(CellPosition anchor, CellPosition cursor) {
        h.view().anchor = anchor;
        h.view().cursor = cursor;
    }
    // The action is only stored as pending; it is carried out during h.frames(), so every check
    // after run sees that frame's result.
    void run(SheetAction action) {
        h.view().pending_action = action;
        h.frames();
    }
};

TEST_F(ActionTest, EachActionRestructuresItsBandAndSelectsTheResult) {
    // Positions are row then column, zero-based; probe is read after the action, and its text
    // shows where an original row or column ended up.
    struct Case {
        SheetAction action;
        CellPosition anchor, cursor;  // before
        CellPosition new_anchor, new_cursor;
        CellPosition probe;
        std::string probe_text;  // afterwards
    };
    // Rows 3 to 5 inserted above gives three blank rows at indices 2 to 4, which stay selected,
    // and A3's 3 moves to index 5; inserted below, the new rows are 5 to 7 and index 8 holds 6.
    // Deleting rows 5 to 7 leaves 8 at index 4 with the selection collapsed there; deleting column
    // B removes B1's formula, so B1 reads empty.
    const std::vector<Case> cases = {
        // Rows 3 to 5 selected, either way round.
        {SheetAction::InsertRowAbove, {2, 0}, {4, 1}, {2, 0}, {4, 1}, {5, 0}, "3"},
        {SheetAction::InsertRowAbove, {4, 1}, {2, 0}, {2, 0}, {4, 1}, {5, 0}, "3"},
        {SheetAction::InsertRowBelow, {2, 0}, {4, 1}, {5, 0}, {7, 1}, {8, 0}, "6"},
        {SheetAction::InsertColumnLeft, {2, 0}, {2, 0}, {2, 0}, {2, 0}, {2, 1}, "3"},
        {SheetAction::InsertColumnRight, {2, 0}, {3, 1}, {2, 2}, {3, 3}, {2, 0}, "3"},
        {SheetAction::DeleteRow, {6, 1}, {4, 1}, {4, 1}, {4, 1}, {4, 0}, "8"},
        {SheetAction::DeleteColumn, {2, 1}, {2, 1}, {2, 1}, {2, 1}, {0, 1}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(sheet_action_label(c.action)));
        // Fresh history and document per case, so the depth of 1 checked below counts this action
        // alone.
        h.shell->history.clear();
        h.install(open_document(numbered_rows()));
        select(c.anchor, c.cursor);
        // A stale message is planted so the next check proves a successful action clears it.
        h.view().message = "old";
        run(c.action);
        EXPECT_FALSE(h.view().message);
        EXPECT_EQ(h.view().anchor, c.new_anchor);
        EXPECT_EQ(h.view().cursor, c.new_cursor);
        EXPECT_EQ(text_at(h.view(), c.probe.row, c.probe.column), c.probe_text);
        // One undo step and not clean: a restructure counts as an unsaved change.
        EXPECT_EQ(h.shell->history.depth(), 1u);
        EXPECT_FALSE(h.shell->history.is_clean());
        EXPECT_FALSE(h.view().scroll_to_cursor) << "consumed by the frame's grid";
    }
}

TEST_F(ActionTest, RefusalsShowTheirMessageAndChangeNothing) {
    struct Case {
        std::string content;
        SheetAction action;
        CellPosition at;
        std::string message;
    };
    // A1 spans rows 1 to 3, so inserting above A2 (row index 1) would split it.
    const std::string merged = content_xml(
        "", "<table:table table:name=\"M\"><table:table-row><table:table-cell table:number-rows-spanned=\"3\" "
            "office:value-type=\"string\"><text:p>m</text:p></table:table-cell></table:table-row>"
            "<table:table-row><table:covered-table-cell/></table:table-row>"
            "<table:table-row><table:covered-table-cell/></table:table-row></table:table>");
    // The numbered sheet accepts an insert at A1 in the test above, so here only the data-pilot
    // element causes the refusal.
    const std::string pivot =
        numbered_rows("<table:data-pilot-tables><table:data-pilot-table table:name=\"p\"/></table:data-pilot-tables>");
    // A1's array formula spans two rows, so deleting row 2 would cut through it.
    const std::string array = content_xml(
        "", "<table:table table:name=\"A\"><table:table-row><table:table-cell table:number-matrix-rows-spanned=\"2\" "
            "table:formula=\"of:={1|2}\" office:value-type=\"float\" office:value=\"1\"><text:p>1</text:p>"
            "</table:table-cell></table:table-row><table:table-row><table:table-cell office:value-type=\"float\" "
            "office:value=\"2\"><text:p>2</text:p></table:table-cell></table:table-row></table:table>");
    // 16383 empty cells followed by end place content in column 16384, and the message shows no
    // further column fits.
    const std::string last_column = content_xml(
        "", "<table:table table:name=\"L\"><table:table-row><table:table-cell table:number-columns-repeated=\"16383\"/>"
            "<table:table-cell office:value-type=\"string\"><text:p>end</text:p></table:table-cell></table:table-row>"
            "</table:table>");
    const std::vector<Case> cases = {
        {merged, SheetAction::InsertRowAbove, {1, 0}, "A merged cell is in the way: this would cut through it."},
        {array, SheetAction::DeleteRow, {1, 0}, "An array formula is in the way: this would cut through it."},
        {last_column, SheetAction::InsertColumnLeft, {0, 0}, "This would push content past the end of the sheet."},
        {numbered_rows(), SheetAction::DeleteRow, {2, 0}, "A formula points at [.A3], which would be deleted."},
        {pivot, SheetAction::InsertRowAbove, {0, 0}, "This document has pivot tables, which this version cannot move."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        h.shell->history.clear();
        h.install(open_document(c.content));
        // A deep copy of the tree before the action, compared at the end to show a refusal changes
        // nothing.
        const auto before = zavu::core::xml::clone_element(h.view().document->content);
        select(c.at, c.at);
        // A frame first gives the view its geometry, so the refusal runs with the grid drawn and
        // its message shown.
        h.frames();
        ASSERT_TRUE(h.view().geometry);
        run(c.action);
        EXPECT_EQ(h.view().message, c.message);
        EXPECT_NE(h.runner.find_widget(c.message), nullptr);
        EXPECT_EQ(h.view().cursor, c.at);
        EXPECT_EQ(h.view().anchor, c.at);
        EXPECT_TRUE(zavu::core::xml::elements_equal(before, h.view().document->content));
        EXPECT_EQ(h.shell->history.depth(), 0u);
        EXPECT_TRUE(h.shell->history.is_clean());
    }
}

TEST_F(ActionTest, ASheetActionDropsAnOpenEditUnwritten) {
    h.install(open_document(numbered_rows()));
    select({0, 0}, {0, 0});
    // An edit with typed text 99 is open on A1 when the action runs.
    start_cell_edit(h.view(), "99");
    h.frames(2);
    run(SheetAction::InsertRowBelow);
    EXPECT_FALSE(h.view().edit);
    // A1 still holds 1: the open edit was dropped, and the single history step is the insert
    // alone.
    EXPECT_EQ(text_at(h.view(), 0, 0), "1");
    EXPECT_EQ(h.shell->history.depth(), 1u);
}

TEST_F(ActionTest, UndoAndRedoSwapTreesAndFollowTheCleanRule) {
    h.install(open_document(numbered_rows()));
    select({2, 0}, {2, 0});
    // One inserted row then the commit of first in A1 make two steps, and the history is marked
    // saved after the second.
    run(SheetAction::InsertRowAbove);
    h.view().cursor = h.view().anchor = CellPosition{0, 0};
    start_cell_edit(h.view(), "first");
    h.frames(2);
    finish_cell_edit(h.view(), EditorOutcome::Commit, h.shell->history);
    h.frames();
    ASSERT_EQ(h.shell->history.depth(), 2u);
    EXPECT_EQ(text_at(h.view(), 0, 0), "first");
    h.shell->history.mark_saved();  // saved at depth 2

    // undo_move and redo_move swap the stored tree into the document's content;
    // refresh_after_restore must follow so the sheet index and geometry are rebuilt before the
    // next frame, as the used_rows and rows() checks show.
    const auto undo = [&] {
        ASSERT_TRUE(h.shell->history.undo_move(h.view().document->content));
        h.view().refresh_after_restore();
        h.frames();
    };
    const auto redo = [&] {
        ASSERT_TRUE(h.shell->history.redo_move(h.view().document->content));
        h.view().refresh_after_restore();
        h.frames();
    };
    // The cursor is put on row 9 so the check after the undo shows it is not moved.
    h.view().cursor = h.view().anchor = CellPosition{8, 0};
    undo();
    EXPECT_EQ(text_at(h.view(), 0, 0), "1");
    EXPECT_FALSE(h.shell->history.is_clean());
    EXPECT_EQ(h.view().cursor, (CellPosition{8, 0})) << "the cursor keeps its place";
    undo();
    EXPECT_EQ(text_at(h.view(), 2, 0), "3") << "the inserted row is gone";
    // Ten rows were used before the insert; the grid's 50 rows follow from that rebuilt count.
    EXPECT_EQ(h.view().document->sheets[0].used_rows, 10u) << "the sheet index was rebuilt";
    EXPECT_EQ(h.view().geometry->rows(), 50u) << "and the geometry with it";
    // Two redos return to depth 2, the saved point, so the history is clean again, with 11 used
    // rows.
    redo();
    redo();
    EXPECT_TRUE(h.shell->history.is_clean());
    EXPECT_EQ(text_at(h.view(), 0, 0), "first");
    EXPECT_EQ(h.view().document->sheets[0].used_rows, 11u);

    // A new change after undoing past the save forgets the saved state for good.
    undo();
    h.view().cursor = h.view().anchor = CellPosition{5, 1};
    start_cell_edit(h.view(), "other");
    h.frames(2);
    finish_cell_edit(h.view(), EditorOutcome::Commit, h.shell->history);
    // After undoing to depth 1 and committing, the history is back at depth 2 but the saved mark
    // is cleared, so undoing again leaves it not clean.
    EXPECT_FALSE(h.shell->history.saved);
    undo();
    EXPECT_FALSE(h.shell->history.is_clean());
}

// The Sheet menu drawn in a window of its own.
struct MenuProbe : gui::App {
    // Both are handed to draw_sheet_menu on every frame; slot is where a clicked item's action is
    // stored.
    bool enabled = true;
    std::optional<SheetAction> slot;
    void update(gui::GuiContext&, gui::Frame&) override {
        gui::PanelLayout panels;
        panels.central("##menu_probe", [&] { draw_sheet_menu(enabled, slot); });
    }
};

TEST_F(ActionTest, TheSheetMenuStoresTheClickedActionOnlyWhenEnabled) {
    MenuProbe menu;
    h.runner.frames(menu, 2);
    const std::vector<std::string> labels = {"Insert row above", "Insert row below", "Insert column left",
                                             "Insert column right", "Delete row", "Delete column"};
    // Each item must lie strictly below the one before, which checks the menu order.
    float last_y = 0;
    for (const std::string& label : labels) {
        const gui::WidgetRecord* item = h.runner.find_widget(label);
        ASSERT_NE(item, nullptr) << label;
        EXPECT_GT(item->min.y, last_y) << "in menu order";
        last_y = item->min.y;
    }
    // A click on an item of the enabled menu stores its action in slot.
    h.runner.click(h.runner.find_widget("Delete column")->center());
    h.runner.frames(menu, 2);
    EXPECT_EQ(menu.slot, SheetAction::DeleteColumn);

    menu.slot.reset();
    // slot is emptied first so a leftover value cannot pass the check; with the menu disabled the
    // same kind of click stores nothing.
    menu.enabled = false;
    h.runner.frames(menu);
    h.runner.click(h.runner.find_widget("Insert row above")->center());
    h.runner.frames(menu, 2);
    EXPECT_FALSE(menu.slot);
}

}  // namespace
}  // namespace qelg
