// A protected sheet in the view: every kind of edit of a locked cell is refused in the message
// line with nothing changed and no undo step, while the cell its style leaves open takes them.
#include <gtest/gtest.h>

#include <functional>

#include "app/support/view_fixture.hpp"
#include "app/view/cell_texts.hpp"
#include "core/value.hpp"
#include "ui/i18n.hpp"

// The German catalog text, parsed with `Catalog::parse` in the German test.
extern const std::string_view qelg_po_de;

namespace qelg {
namespace {

using namespace qelg::test;
using zavu::ui::gui::Key;

// A1 "a1" and B1 "b1" locked; B2 "b2" left open by its style.
const std::string SHEET = content_xml(
    "<style:style style:name=\"open\" style:family=\"table-cell\">"
    "<style:table-cell-properties style:cell-protect=\"none\"/></style:style>",
    "<table:table table:name=\"P\" table:protected=\"true\"><table:table-column table:number-columns-repeated=\"2\"/>"
    "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>a1</text:p></table:table-cell>"
    "<table:table-cell office:value-type=\"string\"><text:p>b1</text:p></table:table-cell></table:table-row>"
    "<table:table-row><table:table-cell/><table:table-cell table:style-name=\"open\" office:value-type=\"string\">"
    "<text:p>b2</text:p></table:table-cell></table:table-row></table:table>");

// The refusal text, matched when no catalog is installed.
const std::string PROTECTED = "This sheet is protected.";

struct ProtectedViewTest : ::testing::Test {
    Harness h;
    void SetUp() override {
        // No catalog, so messages compare with the English `PROTECTED`.
        zavu::ui::install_catalog(std::nullopt);
        h.install(open_document(SHEET));
    }
    SheetView& view() { return h.view(); }
    // Sets anchor and cursor directly, so a block runs from one to the other. Passing the same
    // cell twice selects that one cell.
    void select(CellPosition anchor, CellPosition cursor) {
        view().anchor = anchor;
        view().cursor = cursor;
    }
    // Reads the paragraph text of the stored cell at that position on the current sheet. The
    // result is empty when no cell element is there.
    std::string text_at(std::uint64_t row, std::uint64_t column) {
        const auto at = zavu::core::cell_at(view().document->content, *view().current(), row, column);
        return at.element ? zavu::core::cell_paragraph_text(at.element->children()) : std::string();
    }
    // Both the match and the result of `replace` are asserted. A refusal shows up in
    // `view().message`, not as a missing result.
    void replace_all(std::string_view needle) {
        auto found = view().find(needle);
        ASSERT_TRUE(found.has_value());
        ASSERT_TRUE(view().replace(*found, "new", h.shell->history).has_value());
    }
};

TEST_F(ProtectedViewTest, EveryEditOfALockedCellIsRefusedAndTheOpenCellTakesThem) {
    struct Edit {
        const char* name;
        std::function<void(ProtectedViewTest&, CellPosition)> run;
    };
    const std::vector<Edit> edits = {
        {"typing",
         [](ProtectedViewTest& t, CellPosition at) {
             t.select(at, at);
             start_cell_edit(t.view(), std::string("typed"));
             // On a locked cell `start_cell_edit` may leave no editor. The commit then runs only
             // when an edit is open.
             if (t.view().edit) finish_cell_edit(t.view(), EditorOutcome::CommitDown, t.h.shell->history);
         }},
        {"Delete",
         [](ProtectedViewTest& t, CellPosition at) {
             t.select(at, at);
             t.h.runner.press(Key::Delete);
             t.h.frames(2);
         }},
        {"cut",
         [](ProtectedViewTest& t, CellPosition at) {
             t.select(at, at);
             t.h.runner.cut();
             t.h.frames();
         }},
        {"paste",
         [](ProtectedViewTest& t, CellPosition at) {
             t.select(at, at);
             t.h.runner.paste("pasted");
             t.h.frames();
         }},
        {"Replace all", [](ProtectedViewTest& t, CellPosition at) { t.replace_all(at.row == 0 ? "a1" : "b2"); }},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        // Each edit kind starts from a freshly installed sheet. The history depth, texts and
        // message therefore do not carry over from the previous kind.
        h.install(open_document(SHEET));
        const std::size_t steps = h.shell->history.depth();
        h.runner.set_clipboard("before");
        edit.run(*this, {0, 0});
        EXPECT_EQ(view().message, PROTECTED);
        EXPECT_EQ(text_at(0, 0), "a1");
        EXPECT_EQ(h.shell->history.depth(), steps);
        EXPECT_EQ(h.runner.clipboard(), "before") << "a refused cut copies nothing";

        view().message.reset();
        // B2 is left open by its style. The same edit must change its text and add exactly one
        // undo step, without the refusal message.
        edit.run(*this, {1, 1});
        EXPECT_NE(view().message, PROTECTED);
        EXPECT_NE(text_at(1, 1), "b2");
        EXPECT_EQ(h.shell->history.depth(), steps + 1);
    }
}

TEST_F(ProtectedViewTest, ABlockReachingALockedCellIsRefusedWholeAndFindingStillWorks) {
    // The block A1:B2 includes locked cells. Delete is refused as a whole, and even open B2 keeps
    // its text.
    select({0, 0}, {1, 1});
    h.runner.press(Key::Delete);
    h.frames(2);
    EXPECT_EQ(view().message, PROTECTED);
    EXPECT_EQ(text_at(1, 1), "b2");

    select({1, 0}, {1, 0});  // A2 is locked, B2 open: the pasted row reaches both
    h.runner.paste("x\ty");
    h.frames();
    EXPECT_EQ(view().message, PROTECTED);
    EXPECT_EQ(text_at(1, 1), "b2");

    // Replace all writes the open cell and leaves the locked ones, as other spreadsheet
    // programs do, saying why.
    auto found = view().find("1");
    // "1" matches a1 and b1, both locked, so finding is not blocked by protection.
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->size(), 2u);
    auto found_b = view().find("b");
    ASSERT_TRUE(found_b.has_value());
    // "b" matches b1 (locked) and b2 (open). The counts show one replacement and one cell left,
    // and only B2 turns into "c2".
    const auto counts = view().replace(*found_b, "c", h.shell->history);
    ASSERT_TRUE(counts.has_value());
    EXPECT_EQ(counts->replaced, 1u);
    EXPECT_EQ(counts->left, 1u);
    EXPECT_EQ(view().message, PROTECTED);
    EXPECT_EQ(text_at(0, 1), "b1");
    EXPECT_EQ(text_at(1, 1), "c2");
    // Only the partial replace added a step. The refused Delete and paste before it added none.
    EXPECT_EQ(h.shell->history.depth(), 1u);
}

TEST_F(ProtectedViewTest, RowsAndColumnsStayAndTheMessageIsGerman) {
    // Each row and column action runs with B2 selected. The sheet's protection refuses all of them
    // in German, leaving B2 and the history unchanged.
    zavu::ui::install_catalog(zavu::ui::Catalog::parse(qelg_po_de).value());
    for (const SheetAction action : {SheetAction::InsertRowAbove, SheetAction::DeleteRow, SheetAction::InsertColumnLeft,
                                     SheetAction::DeleteColumn}) {
        select({1, 1}, {1, 1});
        run_sheet_action(view(), action, h.shell->history);
        EXPECT_EQ(view().message, "Diese Tabelle ist geschützt.");
        EXPECT_EQ(text_at(1, 1), "b2");
        EXPECT_EQ(h.shell->history.depth(), 0u);
    }
    // The catalog is process-wide, so it is reset for later tests.
    zavu::ui::install_catalog(std::nullopt);
}

}  // namespace
}  // namespace qelg
