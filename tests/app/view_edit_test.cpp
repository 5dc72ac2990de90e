// In-cell edits through the real shell in a headless runner: how the editor ends, what a commit
// writes, the refusals and their messages, and undo and redo with the clean rule.
#include <gtest/gtest.h>

#include <functional>

#include "app/support/view_fixture.hpp"
#include "app/view/cell_texts.hpp"
#include "core/value.hpp"
#include "ui/i18n.hpp"

namespace qelg {
namespace {

using namespace qelg::test;
using zavu::ui::gui::Key;

// A1 "a b", B1 5, C1 a formula, A2 spanning two columns over the covered B2; A103 "end", so
// that the grid scrolls.
const std::string SHEET = content_xml(
    "", "<table:table table:name=\"S\"><table:table-column table:number-columns-repeated=\"3\"/>"
        "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>a b</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"float\" office:value=\"5\"><text:p>5</text:p></table:table-cell>"
        "<table:table-cell table:formula=\"of:=[.B1]*2\" office:value-type=\"float\" office:value=\"10\">"
        "<text:p>10</text:p></table:table-cell></table:table-row>"
        "<table:table-row><table:table-cell table:number-columns-spanned=\"2\" office:value-type=\"string\">"
        "<text:p>wide</text:p></table:table-cell><table:covered-table-cell/><table:table-cell/></table:table-row>"
        "<table:table-row table:number-rows-repeated=\"100\"><table:table-cell/></table:table-row>"
        "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>end</text:p></table:table-cell>"
        "</table:table-row></table:table>");

std::string text_at(const SheetView& view, std::uint64_t row, std::uint64_t column) {
    const auto at = zavu::core::cell_at(view.document->content, view.document->sheets[0], row, column);
    return at.element ? zavu::core::cell_paragraph_text(at.element->children()) : std::string("<none>");
}

struct EditTest : ::testing::Test {
    Harness h;
    void SetUp() override {
        zavu::ui::install_catalog(std::nullopt);
        h.install(open_document(SHEET));
    }
    void start_at(std::uint64_t row, std::uint64_t column, std::optional<std::string> typed = std::nullopt) {
        h.view().cursor = h.view().anchor = CellPosition{row, column};
        start_cell_edit(h.view(), std::move(typed));
        h.frames(2);  // the editor appears and takes the keyboard focus
    }
};

TEST_F(EditTest, EnterOpensTheCellsTextAndTypingReplacesIt) {
    start_at(0, 0);
    ASSERT_TRUE(h.view().edit);
    EXPECT_EQ(h.view().edit->text, "a b");
    EXPECT_EQ(h.view().edit->start_text, "a b");
    h.runner.type("x");  // the text cursor starts after the last character
    h.frames();
    EXPECT_EQ(h.view().edit->text, "a bx");

    finish_cell_edit(h.view(), EditorOutcome::Cancel, h.shell->history);
    start_at(0, 0, "x");
    EXPECT_EQ(h.view().edit->text, "x");
    EXPECT_EQ(h.view().edit->start_text, "a b");
}

TEST_F(EditTest, OutcomesByKeyMoveTheSelectionAndWriteOnlyChangedText) {
    struct Case {
        const char* name;
        std::function<void(Harness&)> end;
        std::string expected_text;
        CellPosition expected_cursor;
        std::size_t undo_steps;
    };
    const std::vector<Case> cases = {
        {"Enter", [](Harness& h) { h.runner.press(Key::Enter); }, "7", {1, 0}, 1},
        {"Tab", [](Harness& h) { h.runner.press(Key::Tab); }, "7", {0, 1}, 1},
        {"Escape", [](Harness& h) { h.runner.press(Key::Escape); }, "a b", {0, 0}, 0},
        // The click that ends the edit also selects the clicked cell.
        {"click elsewhere", [](Harness& h) { h.runner.click(h.cell_point(5, 3)); }, "7", {5, 3}, 1},
        {"scrolled out of view",
         [](Harness& h) {
             ImGuiWindow* w = h.grid_window();
             w->ScrollTarget.y = 2000;  // clamped to the bottom, where row 1 is out of view
             w->ScrollTargetCenterRatio.y = 0.0f;
             w->ScrollTargetEdgeSnapDist.y = 0.0f;
         },
         "7", {0, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        h.shell->history.clear();
        start_at(0, 0, "7");
        c.end(h);
        h.frames(3);
        EXPECT_FALSE(h.view().edit);
        EXPECT_EQ(text_at(h.view(), 0, 0), c.expected_text);
        EXPECT_EQ(h.view().cursor, c.expected_cursor);
        EXPECT_EQ(h.view().anchor, c.expected_cursor);
        EXPECT_EQ(h.shell->history.depth(), c.undo_steps);
    }
}

TEST_F(EditTest, UnchangedCommitWritesNothingButStillMoves) {
    start_at(0, 1);  // 5, which the editor shows as 5
    h.runner.press(Key::Enter);
    h.frames(2);
    EXPECT_EQ(h.shell->history.depth(), 0u);
    EXPECT_TRUE(h.shell->history.is_clean());
    EXPECT_EQ(h.view().cursor, (CellPosition{1, 1}));
}

TEST_F(EditTest, RefusedStartsShowTheirMessageAndOpenNoEditor) {
    const std::vector<std::pair<CellPosition, std::string>> cases = {
        {{1, 1}, "This cell is covered by the one that spans it."},
        {{0, 2}, "This cell holds a formula, which this version does not edit."},
    };
    for (const auto& [place, message] : cases) {
        start_at(place.row, place.column, "7");
        EXPECT_FALSE(h.view().edit);
        EXPECT_EQ(h.view().message, message);
        EXPECT_NE(h.runner.find_widget(message), nullptr) << "shown in the message line";
    }
    // A sheet that is not there.
    h.view().current_sheet = 5;
    start_cell_edit(h.view(), "7");
    EXPECT_EQ(h.view().message, "There is no cell there.");
    EXPECT_FALSE(h.view().edit);
}

TEST_F(EditTest, ACommitOnACellThatBecameAFormulaIsRefusedAndWritesNothing) {
    start_at(0, 0, "7");
    // The place changed under the open edit (as a replace could do): it now holds a formula.
    zavu::core::Document other = open_document(content_xml(
        "", "<table:table table:name=\"S\"><table:table-row><table:table-cell table:formula=\"of:=1\">"
            "<text:p>1</text:p></table:table-cell></table:table-row></table:table>"));
    h.view().document->content = other.content;
    h.view().document->rebuild_sheets();
    h.runner.press(Key::Enter);
    h.frames(2);
    EXPECT_EQ(h.view().message, "This cell holds a formula, which this version does not edit.");
    EXPECT_EQ(h.shell->history.depth(), 0u);
    EXPECT_EQ(text_at(h.view(), 0, 0), "1");
    EXPECT_EQ(h.view().cursor, (CellPosition{1, 0}));  // the selection still moves
    EXPECT_NE(h.runner.find_widget("This cell holds a formula, which this version does not edit."), nullptr);
}

// The toolkit selects the whole text of a field that it focuses on request; the editor holds no
// selection, and no frame of it may draw one: not the first, whether the edit began with Enter
// or with a typed letter, on the first edit of the run or a later one, or after another field
// (the find bar's) had the focus.
TEST_F(EditTest, NoFrameOfTheEditorDrawsASelection) {
    const ImU32 selection = ImGui::GetColorU32(ImGuiCol_TextSelectedBg);
    struct Case {
        const char* name;
        std::function<void(Harness&)> start;
        std::string text;  // the editor's once it has the focus
    };
    const std::vector<Case> cases = {
        {"Enter", [](Harness& h) { h.runner.press(Key::Enter); }, "a b"},
        {"a typed letter", [](Harness& h) { h.runner.press(Key::X, {}, "x"); }, "x"},
        {"Enter again", [](Harness& h) { h.runner.press(Key::Enter); }, "a b"},
        {"a letter after the find field",
         [](Harness& h) {
             h.runner.press(Key::F, {.ctrl = true});
             h.runner.type("q");
             h.frames(3);
             h.runner.press(Key::Escape);
             h.frames(3);
             h.runner.press(Key::Y, {}, "y");
         },
         "y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h.view().cursor = h.view().anchor = CellPosition{0, 0};
        h.frames(2);
        c.start(h);
        bool focused = false;
        for (int frame = 0; frame < 6; ++frame) {
            h.runner.frame(*h.shell);
            if (h.view().edit && !h.view().edit->focus_pending) focused = true;
            EXPECT_TRUE(solid_rects(selection).empty()) << "frame " << frame << " after the start";
        }
        ASSERT_TRUE(focused);
        EXPECT_EQ(h.view().edit->text, c.text);
        h.runner.type("z");  // typing appends
        h.frames(2);
        EXPECT_EQ(h.view().edit->text, c.text + "z");
        h.runner.press(Key::Escape);
        h.frames(2);
        ASSERT_FALSE(h.view().edit);
    }
}

TEST_F(EditTest, TheEditorCoversTheCellAndIsAtLeast120Wide) {
    zavu::core::Document narrow = open_document(content_xml(
        "<style:style style:name=\"co1\" style:family=\"table-column\"><style:table-column-properties "
        "style:column-width=\"30pt\"/></style:style>",
        "<table:table table:name=\"S\"><table:table-column table:style-name=\"co1\"/><table:table-row>"
        "<table:table-cell/></table:table-row></table:table>"));
    h.install(std::move(narrow));
    start_at(0, 0);
    const ImGuiID id = ImGui::GetActiveID();
    ASSERT_NE(id, 0u);
    const ImRect cell = h.cell_rect(0, 0);
    EXPECT_FLOAT_EQ(cell.GetWidth(), 30.0f);
    // The field sits at the cell's top-left corner, 120 wide and as high as the row.
    bool found = false;
    for (const ImRect& r : solid_rects(to_u32(GridPalette::for_theme(true).background))) {
        if (r.Min.x == cell.Min.x && r.Min.y == cell.Min.y && r.GetWidth() == 120.0f && r.GetHeight() == cell.GetHeight())
            found = true;
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace qelg
