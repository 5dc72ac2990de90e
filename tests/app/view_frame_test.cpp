// The sheet view's frame through the real shell in a headless runner: install, the sheet tabs,
// the reference bar and content line, spans and covered cells, alignment, the selection, the
// cursor, the scroll request, fading and find highlights; and the grid's pointer report.
#include <gtest/gtest.h>

#include "app/support/view_fixture.hpp"
#include "ui/gui/panels.hpp"
#include "ui/i18n.hpp"

namespace qelg {
namespace {

using namespace qelg::test;
using zavu::ui::FindMatch;
namespace gui = zavu::ui::gui;

// Sheet 0 is One with an empty A1, sheet 1 Hidden is not displayed, and sheet 2 Three has 2 in A1
// and in B1 the formula =[.A1]+1 with its stored result 3.
const std::string THREE_SHEETS = content_xml(
    "", "<table:table table:name=\"One\"><table:table-row><table:table-cell/></table:table-row></table:table>"
        "<table:table table:name=\"Hidden\" table:display=\"false\"><table:table-row><table:table-cell "
        "office:value-type=\"string\"><text:p>h</text:p></table:table-cell></table:table-row></table:table>"
        "<table:table table:name=\"Three\"><table:table-row><table:table-cell office:value-type=\"float\" "
        "office:value=\"2\"><text:p>2</text:p></table:table-cell><table:table-cell table:formula=\"of:=[.A1]+1\" "
        "office:value-type=\"float\" office:value=\"3\"><text:p>3</text:p></table:table-cell></table:table-row>"
        "</table:table>");

// Backgrounds: red for A2 spanning 2 × 3, green for the covered B2, blue as column D's default.
const std::string STYLED = content_xml(
    "<style:style style:name=\"red\" style:family=\"table-cell\"><style:table-cell-properties "
    "fo:background-color=\"#ff0000\"/></style:style>"
    "<style:style style:name=\"green\" style:family=\"table-cell\"><style:table-cell-properties "
    "fo:background-color=\"#00ff00\" fo:border-left=\"2pt solid #0000aa\"/></style:style>"
    "<style:style style:name=\"blue\" style:family=\"table-cell\"><style:table-cell-properties "
    "fo:background-color=\"#0000ff\"/></style:style>"
    "<style:style style:name=\"centre\" style:family=\"table-cell\"><style:paragraph-properties "
    "fo:text-align=\"center\"/></style:style>",
    "<table:table table:name=\"S\"><table:table-column table:number-columns-repeated=\"3\"/>"
    "<table:table-column table:default-cell-style-name=\"blue\"/>"
    "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>left</text:p></table:table-cell>"
    "<table:table-cell office:value-type=\"float\" office:value=\"5\"><text:p>5</text:p></table:table-cell>"
    "<table:table-cell table:style-name=\"centre\" office:value-type=\"string\"><text:p>mid</text:p>"
    "</table:table-cell></table:table-row>"
    "<table:table-row><table:table-cell table:style-name=\"red\" table:number-columns-spanned=\"2\" "
    "table:number-rows-spanned=\"3\" office:value-type=\"string\"><text:p>spanning text</text:p></table:table-cell>"
    "<table:covered-table-cell table:style-name=\"green\"/></table:table-row>"
    "<table:table-row><table:covered-table-cell table:number-columns-repeated=\"2\"/></table:table-row>"
    "<table:table-row><table:covered-table-cell table:number-columns-repeated=\"2\"/></table:table-row>"
    "<table:table-row table:number-rows-repeated=\"200\"><table:table-cell/></table:table-row>"
    "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>end</text:p></table:table-cell>"
    "</table:table-row></table:table>");

// Opaque colour, packed the way the drawn-rectangle checks compare it.
ImU32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return IM_COL32(r, g, b, 255); }
// The grid palette's text colour for the theme used throughout, in which plain cell text is drawn.
const ImU32 CELL_TEXT = to_u32(GridPalette::for_theme(true).text);

// Half a pixel of slack on each side lets boxes on fractional positions at an area's edge still
// count as inside.
bool inside(const ImRect& outer, const ImRect& inner) {
    return inner.Min.x >= outer.Min.x - 0.5f && inner.Min.y >= outer.Min.y - 0.5f && inner.Max.x <= outer.Max.x + 0.5f &&
           inner.Max.y <= outer.Max.y + 0.5f;
}

// The glyph boxes of one colour that lie in `area`, as one box.
std::optional<ImRect> glyphs_in(ImU32 color, const ImRect& area) {
    // Stays empty when no glyph of the colour lies in the area, which the tests read as no such
    // text there; otherwise the boxes are joined by Add into one.
    std::optional<ImRect> all;
    for (const ImRect& g : glyph_boxes(color)) {
        if (!inside(area, g)) continue;
        if (!all) all = g;
        else all->Add(g);
    }
    return all;
}

struct FrameTest : ::testing::Test {
    Harness h;
    void SetUp() override { zavu::ui::install_catalog(std::nullopt); }
};

TEST_F(FrameTest, InstallShowsTheFirstShownSheetWithTabsForShownSheetsOnly) {
    h.install(open_document(content_xml(
        "", "<table:table table:name=\"Secret\" table:display=\"false\"/><table:table table:name=\"Visible\"/>")));
    // Sheet 0 is hidden, so install shows sheet 1.
    EXPECT_EQ(h.view().current_sheet, 1u);
    EXPECT_EQ(h.runner.find_widget("Secret"), nullptr);
    ASSERT_NE(h.runner.find_widget("Visible"), nullptr);
    // A1 is found as the reference bar's name of the cursor cell.
    EXPECT_NE(h.runner.find_widget("A1"), nullptr);
    EXPECT_NE(h.grid_window(), nullptr);

    // With every sheet hidden: no tabs, and the view still shows sheet 0.
    h.install(open_document(content_xml("", "<table:table table:name=\"Gone\" table:display=\"false\"/>")));
    // No sheet is shown, so the view falls back to index 0 and still draws its grid.
    EXPECT_EQ(h.view().current_sheet, 0u);
    EXPECT_EQ(h.runner.find_widget("Gone"), nullptr);
    EXPECT_NE(h.grid_window(), nullptr);
}

TEST_F(FrameTest, ADocumentWithoutTablesDrawsNoGridNorReferenceAndRefusesSheetActions) {
    // A content with no table element at all.
    h.install(open_document(content_xml("", "")));
    EXPECT_EQ(h.grid_window(), nullptr);
    EXPECT_EQ(h.runner.find_widget("A1"), nullptr);
    // The action is set directly, as the menu would store it; the frame then refuses it.
    h.view().pending_action = SheetAction::InsertRowAbove;
    h.frames();
    EXPECT_EQ(h.view().message, "There is nothing there to change.");
    EXPECT_EQ(h.runner.find_widget("There is nothing there to change."), nullptr) << "stored, not drawn";
    EXPECT_EQ(h.shell->history.depth(), 0u);
}

TEST_F(FrameTest, TabClickSwitchesSheetPutsTheCursorOnA1AndDropsTheEdit) {
    h.install(open_document(THREE_SHEETS));
    ASSERT_EQ(h.view().current_sheet, 0u);
    h.view().cursor = h.view().anchor = CellPosition{3, 4};
    h.view().message = "old";
    // The editor holds unsaved text that the sheet switch must drop.
    start_cell_edit(h.view(), "unsaved");
    h.frames(2);  // the editor has the keyboard focus
    ASSERT_TRUE(h.view().edit);
    // A nonzero active id shows the editor's field has the focus when the tab is pressed.
    ASSERT_NE(ImGui::GetActiveID(), 0u);
    const gui::WidgetRecord* three = h.runner.find_widget("Three");
    ASSERT_NE(three, nullptr);
    // The hidden sheet gets no tab.
    EXPECT_EQ(h.runner.find_widget("Hidden"), nullptr);
    // The tab acts on the press, after the content line and the tabs were drawn for the sheet
    // before: that frame asks for the next one, which shows the new sheet.
    h.runner.move_pointer(three->center());
    h.runner.pointer_button(three->center(), true);
    h.runner.frame(*h.shell);
    EXPECT_EQ(h.view().current_sheet, 2u);
    EXPECT_TRUE(h.runner.repaint_requested());
    h.runner.pointer_button(three->center(), false);
    h.runner.frames_as_window(*h.shell);
    EXPECT_NE(h.runner.find_widget("2"), nullptr) << "the content line shows A1 of the new sheet";
    EXPECT_EQ(h.view().current_sheet, 2u);
    EXPECT_EQ(h.view().cursor, CellPosition{});
    EXPECT_EQ(h.view().anchor, CellPosition{});
    EXPECT_FALSE(h.view().edit);
    EXPECT_FALSE(h.view().message);
    // The edit was never committed, so the history stays empty.
    EXPECT_EQ(h.shell->history.depth(), 0u) << "the dropped edit wrote nothing";
    ASSERT_TRUE(h.view().geometry);
    // The geometry key records that the geometry was rebuilt for sheet 2.
    EXPECT_EQ(h.view().geometry_key.sheet, 2u);

    // The tab of the sheet already shown puts the cursor back on A1 too.
    h.view().cursor = h.view().anchor = CellPosition{1, 1};
    // Clicking the tab of the sheet already shown resets the cursor as well.
    h.runner.click(h.runner.find_widget("Three")->center());
    h.frames(2);
    EXPECT_EQ(h.view().cursor, CellPosition{});
}

TEST_F(FrameTest, ReferenceBarNamesTheSelectionAndShowsTheCellContentAndMessage) {
    h.install(open_document(THREE_SHEETS));
    h.view().current_sheet = 2;
    // B1 on sheet Three: the bar names it, shows its formula, and shows the stored result beside
    // it.
    h.view().cursor = h.view().anchor = CellPosition{0, 1};
    h.frames();
    EXPECT_NE(h.runner.find_widget("B1"), nullptr);
    EXPECT_NE(h.runner.find_widget("=[.A1]+1"), nullptr);
    EXPECT_NE(h.runner.find_widget("3"), nullptr) << "the stored result beside the formula";

    // Cursor B2 and anchor D7 give the range from the smaller corner to the larger, B2:D7; the
    // swapped case below must give the same name.
    h.view().cursor = CellPosition{1, 1};
    h.view().anchor = CellPosition{6, 3};
    // A message set on the view appears in the bar on the next frame.
    h.view().message = "Refused here.";
    h.frames();
    EXPECT_NE(h.runner.find_widget("B2:D7"), nullptr);
    EXPECT_NE(h.runner.find_widget("Refused here."), nullptr);

    h.view().cursor = CellPosition{6, 3};
    h.view().anchor = CellPosition{1, 1};
    h.frames();
    EXPECT_NE(h.runner.find_widget("B2:D7"), nullptr) << "whichever corner the cursor is";
}

TEST_F(FrameTest, SpansCoveredCellsAndColumnDefaultStyles) {
    h.install(open_document(STYLED));
    h.frames();
    // A2 spans two columns and three rows.
    const ImRect span(h.cell_rect(1, 0).Min, h.cell_rect(3, 1).Max);
    EXPECT_TRUE(filled(rgb(255, 0, 0), span));
    // The covered B2 paints its own background over the span, and its border; no text.
    EXPECT_TRUE(filled(rgb(0, 255, 0), h.cell_rect(1, 1)));
    const ImRect b2 = h.cell_rect(1, 1);
    // A strip two pixels wide around B2's left edge holds the 2pt border, whose colour #0000aa is
    // rgb 0, 0, 170.
    EXPECT_TRUE(filled(rgb(0, 0, 170), ImRect(b2.Min.x - 1, b2.Min.y, b2.Min.x + 1, b2.Max.y)));
    // B3 is covered with no style, so no green is painted there.
    EXPECT_FALSE(filled(rgb(0, 255, 0), h.cell_rect(2, 1))) << "the other covered cells have no style";
    // D1, a place without a cell element, shows its column's default style.
    EXPECT_TRUE(filled(rgb(0, 0, 255), h.cell_rect(0, 3)));
    // The spanning cell's text is clipped to the span and drawn under the covered cell's fill,
    // in black, which stands out from its red fill more than the theme's light text.
    EXPECT_FALSE(glyphs_in(CELL_TEXT, span));
    // The span's text is found only in opaque black, inside the span's rectangle.
    const auto text = glyphs_in(to_u32(Color{0, 0, 0, 255}), span);
    ASSERT_TRUE(text);
}

TEST_F(FrameTest, UnreadableSpanCountsAreOne) {
    // Red backgrounds with column spans " 0 ", "-2", "+2" and "x" on rows 1 to 4.
    std::string rows;
    // Row 3 carries +2, which is read as two columns; the other three counts fall back to one.
    for (const char* span : {" 0 ", "-2", "+2", "x"})
        rows += std::string("<table:table-row><table:table-cell table:style-name=\"red\" table:number-columns-spanned=\"") +
                span + "\"/><table:covered-table-cell/><table:table-cell/></table:table-row>";
    h.install(open_document(content_xml("<style:style style:name=\"red\" style:family=\"table-cell\">"
                                        "<style:table-cell-properties fo:background-color=\"#ff0000\"/></style:style>",
                                        "<table:table table:name=\"S\">" + rows + "</table:table>")));
    const ImU32 red = rgb(255, 0, 0);
    // Rows 1, 2 and 4: red covers A but not A and B together.
    for (std::uint64_t r : {0, 1, 3}) {
        EXPECT_TRUE(filled(red, h.cell_rect(r, 0))) << r;
        // A rectangle over both A and B of the row must not be wholly red, which it would be if
        // the span counted two columns.
        EXPECT_FALSE(filled(red, ImRect(h.cell_rect(r, 0).Min, h.cell_rect(r, 1).Max))) << r;
    }
    // Row 3's span of two fills both A3 and B3 red.
    EXPECT_TRUE(filled(red, ImRect(h.cell_rect(2, 0).Min, h.cell_rect(2, 1).Max)));
}

TEST_F(FrameTest, AVisibleRevealedHitIsBroughtToTheCentre) {
    h.install(open_document(content_xml(
        "", "<table:table table:name=\"T\"><table:table-row table:number-rows-repeated=\"60\"><table:table-cell "
            "office:value-type=\"string\"><text:p>t</text:p></table:table-cell></table:table-row></table:table>")));
    // One match at row index 40 of 60 rows, below the first screen.
    h.view().matches = {FindMatch{0, {40, 0}, 0, 1}};
    h.view().selected_match = 0;
    h.view().reveal_pending = true;  // without a cursor request, the reveal's is carried out
    h.frames(3);
    EXPECT_FALSE(h.view().reveal_pending);
    // The grid scrolled, and row 41's centre ends within a pixel of the visible area's centre.
    EXPECT_GT(h.grid_window()->Scroll.y, 0.0f);
    EXPECT_NEAR(h.cell_rect(40, 0).GetCenter().y, h.grid_inner().GetCenter().y, 1.0f);
}

TEST_F(FrameTest, TextAlignmentByStyleElseByValueThreePixelsIn) {
    h.install(open_document(STYLED));
    const ImRect a1 = h.cell_rect(0, 0), b1 = h.cell_rect(0, 1), c1 = h.cell_rect(0, 2);
    // A1 holds a string, B1 the float 5 and C1 a string with the centre style.
    const auto left = glyphs_in(CELL_TEXT, a1);
    const auto right = glyphs_in(CELL_TEXT, b1);
    const auto centre = glyphs_in(CELL_TEXT, c1);
    ASSERT_TRUE(left && right && centre);
    // With no alignment style, A1's string starts 3 to 5 pixels in from the left edge.
    EXPECT_GE(left->Min.x, a1.Min.x + 3);
    EXPECT_LE(left->Min.x, a1.Min.x + 5);
    // B1's number is right-aligned by its float value, ending 3 to 5 pixels before the right edge,
    // with half a pixel of slack.
    EXPECT_LE(right->Max.x, b1.Max.x - 3 + 0.5f);
    EXPECT_GE(right->Max.x, b1.Max.x - 5);
    // The centre style puts C1's text within 2 pixels of the cell's centre.
    EXPECT_NEAR((centre->Min.x + centre->Max.x) / 2, c1.GetCenter().x, 2.0f);
    EXPECT_GE(left->Min.y, a1.Min.y) << "the text's top is the cell's top";
}

TEST_F(FrameTest, SelectionFillAndCursorOutline) {
    h.install(open_document(STYLED));
    // With only A1 selected, the cursor outline is a 2-pixel band of the nav highlight colour
    // along A1's top.
    const ImU32 stroke = ImGui::GetColorU32(ImGuiCol_NavHighlight);
    EXPECT_TRUE(filled(stroke, ImRect(h.cell_rect(0, 0).Min, ImVec2(h.cell_rect(0, 0).Max.x, h.cell_rect(0, 0).Min.y + 2))));
    const ImVec4 active = ImGui::GetStyleColorVec4(ImGuiCol_HeaderActive);
    // Each channel of HeaderActive is scaled to a byte and rounded by the added 0.5; only the
    // alpha differs from that colour.
    const ImU32 fill = IM_COL32(static_cast<int>(active.x * 255 + 0.5f), static_cast<int>(active.y * 255 + 0.5f),
                                static_cast<int>(active.z * 255 + 0.5f), 89);  // 255 × 0.35
    EXPECT_TRUE(solid_rects(fill).empty()) << "a single cell is not filled";

    // Anchor C5 and cursor A6: the fill covers the rectangle from A5 to C6 between the two
    // corners.
    h.view().anchor = CellPosition{4, 2};
    h.view().cursor = CellPosition{5, 0};
    h.frames();
    EXPECT_TRUE(filled(fill, ImRect(h.cell_rect(4, 0).Min, h.cell_rect(5, 2).Max)));
    const ImRect cursor = h.cell_rect(5, 0);
    // The cursor's outline lies on A6, the cursor cell, shown by the band along its bottom edge.
    EXPECT_TRUE(filled(stroke, ImRect(cursor.Min.x, cursor.Max.y - 2, cursor.Max.x, cursor.Max.y)));
}

TEST_F(FrameTest, ScrollToCursorBringsTheCellClearOfTheHeadersWhichStayInPlace) {
    h.install(open_document(STYLED));
    // Row 151 lies far below the first screen of STYLED's 205 rows.
    h.view().cursor = h.view().anchor = CellPosition{150, 1};
    h.view().scroll_to_cursor = true;
    h.frames(3);
    EXPECT_FALSE(h.view().scroll_to_cursor);
    const ImRect inner = h.grid_inner();
    const ImRect cell = h.cell_rect(150, 1);
    // Scrolled no more than needed: the cell's bottom edge on the visible area's bottom edge.
    EXPECT_NEAR(cell.Max.y, inner.Max.y, 1.0f);
    const float header = COLUMN_HEADER_HEIGHT;
    EXPECT_GT(h.grid_window()->Scroll.y, 0.0f);
    // The column headers are drawn along the top of the visible area, the row headers along its left.
    const ImU32 faint = ImGui::GetColorU32(ImGuiCol_TableHeaderBg);
    // Header fill in line with the cell at the visible top and left shows the headers are drawn
    // over the scrolled area rather than scrolling away.
    EXPECT_TRUE(filled(faint, ImRect(cell.Min.x, inner.Min.y, cell.Max.x, inner.Min.y + header)));
    EXPECT_TRUE(filled(faint, ImRect(inner.Min.x, cell.Min.y, inner.Min.x + ROW_HEADER_WIDTH, cell.Max.y)));
    EXPECT_NE(glyphs_in(ImGui::GetColorU32(ImGuiCol_Text),
                        ImRect(inner.Min.x, cell.Min.y, inner.Min.x + ROW_HEADER_WIDTH, cell.Max.y)),
              std::nullopt)
        << "the row number 151";

    // Back to A1: the cell ends up just below the column header, right of the row header.
    h.view().cursor = h.view().anchor = CellPosition{0, 0};
    h.view().scroll_to_cursor = true;
    h.frames(3);
    EXPECT_FLOAT_EQ(h.grid_window()->Scroll.y, 0.0f);
    // Scrolled back to 0, A1's top sits COLUMN_HEADER_HEIGHT below the visible area's top.
    EXPECT_NEAR(h.cell_rect(0, 0).Min.y, inner.Min.y + header, 0.5f);
}

TEST_F(FrameTest, FormulaTextIsFadedWhileTheDocumentIsChanged) {
    h.install(open_document(THREE_SHEETS));
    h.view().current_sheet = 2;
    h.frames(2);
    const ImRect formula = h.cell_rect(0, 1), plain = h.cell_rect(0, 0);
    // Formula text at FORMULA_FADE opacity of the palette's text colour.
    const ImU32 faded = to_u32(with_opacity(GridPalette::for_theme(true).text, FORMULA_FADE));
    EXPECT_TRUE(glyphs_in(CELL_TEXT, formula));
    EXPECT_FALSE(glyphs_in(faded, formula));

    // A pushed snapshot adds a history step, making the document changed without touching any
    // cell.
    h.shell->history.push_snapshot(h.view().document->content);  // now changed
    h.frames();
    EXPECT_TRUE(glyphs_in(faded, formula));
    EXPECT_TRUE(glyphs_in(CELL_TEXT, plain)) << "only formula cells fade";

    // Marking saved makes it clean again, and the formula's text returns to the normal colour.
    h.shell->history.mark_saved();
    h.frames();
    EXPECT_TRUE(glyphs_in(CELL_TEXT, formula));
}

// Typing over A1 drops B1's result: the cell shows its formula, faded also once the document
// is saved, and the content line says it is not calculated; undo brings the result back.
TEST_F(FrameTest, AFormulaWhoseInputChangedShowsThatItIsNotCalculated) {
    h.install(open_document(THREE_SHEETS));
    h.view().current_sheet = 2;
    h.view().cursor = h.view().anchor = CellPosition{0, 0};
    // Committing 5 over A1 on sheet Three changes the input of B1's formula.
    start_cell_edit(h.view(), "5");
    h.frames(2);
    finish_cell_edit(h.view(), EditorOutcome::Commit, h.shell->history);
    h.view().cursor = h.view().anchor = CellPosition{0, 1};
    h.frames();
    const ImRect formula = h.cell_rect(0, 1);
    const ImU32 faded = to_u32(with_opacity(GridPalette::for_theme(true).text, FORMULA_FADE));
    EXPECT_NE(h.runner.find_widget("(not calculated)"), nullptr);
    // 3 was B1's stored result; with it dropped, no widget shows it.
    EXPECT_EQ(h.runner.find_widget("3"), nullptr) << "the dropped result is shown nowhere";
    const auto shown = glyphs_in(faded, formula);
    ASSERT_TRUE(shown);
    // More than 30 pixels wide, which a single digit would not be.
    EXPECT_GT(shown->GetWidth(), 30.0f) << "the formula's text, not one digit";
    EXPECT_FALSE(glyphs_in(CELL_TEXT, formula));

    h.shell->history.mark_saved();
    h.frames();
    EXPECT_TRUE(glyphs_in(faded, formula)) << "a saved file does not make it current";
    EXPECT_FALSE(glyphs_in(CELL_TEXT, formula));

    // refresh_after_restore follows the undo so the view's sheet index matches the restored tree
    // before the frame.
    ASSERT_TRUE(h.shell->history.undo_move(h.view().document->content));
    h.view().refresh_after_restore();
    h.frames();
    EXPECT_NE(h.runner.find_widget("3"), nullptr);
    EXPECT_EQ(h.runner.find_widget("(not calculated)"), nullptr);
}

TEST_F(FrameTest, FindHighlightsAndRevealingAMatch) {
    h.install(open_document(THREE_SHEETS));
    // Matches at A1 of sheet 0 and at A1 and B1 of sheet 2; revealing index 2 switches to sheet 2
    // and moves the cursor to B1.
    h.view().matches = {FindMatch{0, {0, 0}, 0, 1}, FindMatch{2, {0, 0}, 0, 1}, FindMatch{2, {0, 1}, 0, 1}};
    h.view().reveal_match(2);
    EXPECT_EQ(h.view().current_sheet, 2u);
    EXPECT_EQ(h.view().cursor, (CellPosition{0, 1}));
    EXPECT_TRUE(h.view().reveal_pending);
    h.frames();
    EXPECT_FALSE(h.view().reveal_pending);
    // The revealed match gets the current-match colour and the other match on the same sheet the
    // plain match colour.
    EXPECT_TRUE(filled(to_u32(HIGHLIGHT_CURRENT_MATCH), h.cell_rect(0, 1)));
    EXPECT_TRUE(filled(to_u32(HIGHLIGHT_MATCH), h.cell_rect(0, 0)));
    EXPECT_TRUE(glyphs_in(IM_COL32(0, 0, 0, 255), h.cell_rect(0, 0))) << "highlighted text is black";

    // An index past the end changes nothing, so selected_match keeps 2.
    h.view().reveal_match(7);  // no such match: nothing
    EXPECT_EQ(h.view().selected_match, 2u);
}

TEST_F(FrameTest, TextIsRasterisedAtTheSizeItIsDrawnAtForEveryZoom) {
    h.install(open_document(STYLED));
    for (float zoom : {0.4f, 0.77f, 1.0f, 1.33f, 2.59f, 4.0f}) {
        SCOPED_TRACE(zoom);
        h.shell->zoom = zoom;
        h.frames(3);  // the new sizes are rasterised when the next frame begins
        const std::vector<Glyph> drawn = glyphs(CELL_TEXT);
        ASSERT_FALSE(drawn.empty());
        for (const Glyph& g : drawn) {
            // Width and height equal to the glyph's texels within 0.01 show each glyph is drawn at
            // its rasterised size, not scaled.
            EXPECT_NEAR(g.rect.GetWidth(), g.texels.x, 0.01f);
            EXPECT_NEAR(g.rect.GetHeight(), g.texels.y, 0.01f);
        }
        // Header labels too.
        for (const Glyph& g : glyphs(ImGui::GetColorU32(ImGuiCol_Text))) EXPECT_NEAR(g.rect.GetHeight(), g.texels.y, 0.01f);
        EXPECT_FALSE(h.runner.repaint_requested()) << "settled: every size in use is installed";
    }
}

// The grid alone in a window, reporting its pointer results.
struct GridProbe : gui::App {
    // The view is held by reference, so the grid draws whatever state the test leaves in it.
    SheetView& view;
    std::vector<GridClick> clicks;
    explicit GridProbe(SheetView& v) : view(v) {}
    void update(gui::GuiContext&, gui::Frame&) override {
        gui::PanelLayout panels;
        panels.central("##probe", [&] {
            // The zero padding is pushed only around BeginChild, so the child starts its grid at
            // its top-left and the style is restored at once.
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
            ImGui::BeginChild("##grid", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
            ImGui::PopStyleVar();
            // Built anew on every frame from the view's geometry, sheet, selection corners and
            // cursor.
            const GridFrame frame{*view.geometry, ROW_HEADER_WIDTH, COLUMN_HEADER_HEIGHT, GridPalette::for_theme(true),
                                  *view.document, view.document->sheets[view.current_sheet], view.current_sheet, 1.0f,
                                  std::nullopt, false, view.selection_min(), view.selection_max(), view.cursor, false};
            const GridResult result = draw_grid(frame, view.edit);
            ImGui::EndChild();
            // Only frames that report a click add to the list the test reads.
            if (result.click) clicks.push_back(*result.click);
        });
    }
};

TEST_F(FrameTest, PressSelectsShiftExtendsAndADragExtendsCellByCell) {
    h.install(open_document(STYLED));
    GridProbe probe(h.view());
    h.runner.frames(probe, 2);
    const auto point = [&](std::uint64_t r, std::uint64_t c) { return h.cell_point(r, c); };

    h.runner.move_pointer(point(1, 1));
    // The press alone, before any release, reports Select on B2.
    h.runner.pointer_button(point(1, 1), true);
    h.runner.frames(probe);
    ASSERT_FALSE(probe.clicks.empty());
    EXPECT_EQ(probe.clicks.front(), (GridClick{1, 1, GridClickKind::Select})) << "a press selects before the release";
    probe.clicks.clear();
    // Dragging over C4 and then D5 reports Extend as the pointer passes, the last one on D5 at
    // release.
    h.runner.move_pointer(point(3, 2));
    h.runner.frames(probe);
    h.runner.move_pointer(point(4, 3));
    h.runner.frames(probe);
    h.runner.pointer_button(point(4, 3), false);
    h.runner.frames(probe);
    ASSERT_GE(probe.clicks.size(), 2u);
    EXPECT_EQ(probe.clicks.front(), (GridClick{3, 2, GridClickKind::Extend}));
    EXPECT_EQ(probe.clicks.back(), (GridClick{4, 3, GridClickKind::Extend}));

    probe.clicks.clear();
    // With Shift held, a click on A7 extends instead of selecting.
    h.runner.hold(gui::SHIFT);
    h.runner.click(point(6, 0));
    h.runner.frames(probe, 2);
    // The modifier is released so later clicks are plain.
    h.runner.hold(gui::NO_MODIFIERS);
    ASSERT_FALSE(probe.clicks.empty());
    EXPECT_EQ(probe.clicks.front(), (GridClick{6, 0, GridClickKind::Extend}));

    // The headers take no pointer input of their own; above the cell area nothing is reported.
    probe.clicks.clear();
    const ImRect inner = h.grid_inner();
    // Five pixels below the visible top lies the column header over B, where a click reports
    // nothing.
    h.runner.click(ImVec2(point(0, 1).x, inner.Min.y + 5));
    h.runner.frames(probe, 2);
    EXPECT_TRUE(probe.clicks.empty());
}

}  // namespace
}  // namespace qelg
