// The grid's pure parts: the track layout, the bisections over it, the find hits of a cell,
// the palette and the cell text format.
#include <gtest/gtest.h>

#include "app/support/view_fixture.hpp"
#include "app/view/grid.hpp"

namespace qelg {
namespace {

using namespace qelg::test;
using zavu::core::FontSize;
using zavu::core::ResolvedStyle;
using zavu::core::Rgb;
using zavu::core::TextPosition;

// Three styles: a 30 pt row, a 2 pt row and a 100 pt column. The geometry test below refers to
// them by style name, so a table row or column picks up a size only when its style-name attribute
// matches one of these.
const std::string ROW_AND_COLUMN_STYLES =
    "<style:style style:name=\"ro30\" style:family=\"table-row\"><style:table-row-properties "
    "style:row-height=\"30pt\"/></style:style>"
    "<style:style style:name=\"ro2\" style:family=\"table-row\"><style:table-row-properties "
    "style:row-height=\"2pt\"/></style:style>"
    "<style:style style:name=\"co100\" style:family=\"table-column\"><style:table-column-properties "
    "style:column-width=\"100pt\"/></style:style>";

// A sheet with no cells still gets a full set of blank tracks. Every track has the default size:
// 13 pixels per row and 64 per column at zoom 1. The last offset is therefore the track count
// times that size, for example 40 × 13 = 520.
TEST(GridGeometry, EmptySheetShowsFortyRowsAndFortyOneColumns) {
    const auto document = open_document(content_xml("", "<table:table table:name=\"E\"/>"));
    const GridGeometry g = GridGeometry::build(document, document.sheets[0], 1.0f);
    EXPECT_EQ(g.rows(), 40u);
    EXPECT_EQ(g.columns(), 41u);  // A to AO
    EXPECT_FLOAT_EQ(g.row_offsets.back(), 40 * 13.0f);
    EXPECT_FLOAT_EQ(g.col_offsets.back(), 41 * 64.0f);
}

// Used rows are the one 30 pt row, three repeats of the 2 pt row and one plain row. That makes 5
// rows over 2 columns, and the grid adds forty tracks past each.
TEST(GridGeometry, RowHeightsAndColumnWidthsFromStylesAtTheZoom) {
    const auto document = open_document(content_xml(
        ROW_AND_COLUMN_STYLES,
        "<table:table table:name=\"T\"><table:table-column table:style-name=\"co100\"/><table:table-column/>"
        "<table:table-row table:style-name=\"ro30\"><table:table-cell office:value-type=\"string\"><text:p>x</text:p>"
        "</table:table-cell></table:table-row>"
        "<table:table-row table:style-name=\"ro2\" table:number-rows-repeated=\"3\"><table:table-cell/></table:table-row>"
        "<table:table-row><table:table-cell/><table:table-cell office:value-type=\"float\" office:value=\"1\"/>"
        "</table:table-row></table:table>"));
    const auto& sheet = document.sheets[0];
    ASSERT_EQ(sheet.used_rows, 5u);
    ASSERT_EQ(sheet.used_columns, 2u);
    // Track sizes are read back as differences of neighbouring offsets, so offset r + 1 must exist
    // for every track r.
    const auto heights = [](const GridGeometry& g, std::size_t r) { return g.row_offsets[r + 1] - g.row_offsets[r]; };
    const auto widths = [](const GridGeometry& g, std::size_t c) { return g.col_offsets[c + 1] - g.col_offsets[c]; };

    const GridGeometry one = GridGeometry::build(document, sheet, 1.0f);
    // Five used rows plus forty gives 45, and two used columns plus forty gives 42.
    EXPECT_EQ(one.rows(), 45u);
    EXPECT_EQ(one.columns(), 42u);
    EXPECT_FLOAT_EQ(heights(one, 0), 30.0f);
    for (std::size_t r : {1, 2, 3}) EXPECT_FLOAT_EQ(heights(one, r), 4.0f) << r;  // 2 pt, at least 4 pixels
    EXPECT_FLOAT_EQ(heights(one, 4), 13.0f);
    // Track 44, the last spare row, keeps the default height.
    EXPECT_FLOAT_EQ(heights(one, 44), 13.0f);
    EXPECT_FLOAT_EQ(widths(one, 0), 100.0f);
    EXPECT_FLOAT_EQ(widths(one, 1), 64.0f);

    // At zoom 0.4 the 30 pt row shrinks to 12 pixels. The 2 pt row would be 0.8 pixels, so it
    // stays at the 4 pixel minimum.
    const GridGeometry small = GridGeometry::build(document, sheet, 0.4f);
    EXPECT_FLOAT_EQ(heights(small, 1), 4.0f);
    EXPECT_FLOAT_EQ(heights(small, 0), 12.0f);
    // At zoom 2 the default column of 64 pixels doubles to 128. The 2 pt row reaches exactly 4
    // pixels.
    const GridGeometry big = GridGeometry::build(document, sheet, 2.0f);
    EXPECT_FLOAT_EQ(widths(big, 1), 128.0f);
    EXPECT_FLOAT_EQ(heights(big, 1), 4.0f);
}

// Repeat counts far past the format's limits are clamped. The grid stops at 1048576 rows and 16384
// columns instead of growing with the repeat attribute.
TEST(GridGeometry, EndsAtTheFormatsLastRowAndColumn) {
    const auto document = open_document(content_xml(
        "", "<table:table table:name=\"H\"><table:table-row table:number-rows-repeated=\"999999999\">"
            "<table:table-cell table:number-columns-repeated=\"999999999\" office:value-type=\"float\" "
            "office:value=\"1\"/></table:table-row></table:table>"));
    const GridGeometry g = GridGeometry::build(document, document.sheets[0], 1.0f);
    EXPECT_EQ(g.rows(), 1048576u);
    EXPECT_EQ(g.columns(), 16384u);
    // Near the limits the 40 extra tracks are cut short.
    const auto near = open_document(content_xml(
        "", "<table:table table:name=\"N\"><table:table-row table:number-rows-repeated=\"1048550\">"
            "<table:table-cell table:number-columns-repeated=\"16380\" office:value-type=\"float\" "
            "office:value=\"1\"/></table:table-row></table:table>"));
    // 1048550 used rows plus forty spare would be 1048590, and 16380 columns plus forty would be
    // 16420. Both are capped at the limit.
    EXPECT_EQ(grid_rows(near.sheets[0]), 1048576u);
    EXPECT_EQ(grid_columns(near.sheets[0]), 16384u);
}

// The header size is subtracted from each edge before bisecting. The far edge's track is then
// included, giving a half-open range.
TEST(VisibleTracks, ByBisectionWithTheHeaderTakenOff) {
    // Tracks of 10, 10, 20, 10 pixels: offsets 0 10 20 40 50; a header of 5.
    const std::vector<float> offsets = {0, 10, 20, 40, 50};
    // Each case gives the near and far edges in pixels with the header included, and the expected
    // half-open track range.
    struct Case { float near_edge, far_edge; TrackRange expected; };
    const std::vector<Case> cases = {
        {0, 0, {0, 1}},      // nothing but the header visible still names the first track
        {0, 14.9f, {0, 1}},
        {0, 15, {0, 2}},     // 15 - 5 = 10 is the second track's top edge
        {0, 100, {0, 4}},
        {14, 30, {0, 3}},
        {15, 30, {1, 3}},
        {44.9f, 54, {2, 4}},
        {45, 54, {3, 4}},
        {60, 100, {3, 4}},   // past the end: the last track
    };
    // Case {14, 30}: 14 - 5 = 9 lies in track 0 and 30 - 5 = 25 lies in track 2, so the range is
    // {0, 3}. Case {60, 100}: 55 is past the last offset, so the range clamps to the last track.
    for (const Case& c : cases)
        EXPECT_EQ(visible_tracks(offsets, c.near_edge, c.far_edge, 5), c.expected) << c.near_edge << " " << c.far_edge;
    // An offsets vector with a single entry has no tracks at all, and the result is the default,
    // empty range.
    EXPECT_EQ(visible_tracks(std::vector<float>{0}, 0, 100, 5), TrackRange{});

    // An offset on a boundary belongs to the track that starts there, so 10 gives track 1.
    // Positions past the end give the last track, track 3.
    EXPECT_EQ(track_at(offsets, 0.5f), 0u);
    EXPECT_EQ(track_at(offsets, 10), 1u);
    EXPECT_EQ(track_at(offsets, 39.9f), 2u);
    EXPECT_EQ(track_at(offsets, 1000), 3u);
}

TEST(MatchesOfCell, FindsTheNeighbouringHitsOfOneCell) {
    using zavu::ui::FindMatch;
    // The entries are ordered by sheet, then by row, then by column. The lookup returns the
    // half-open index range of the entries that fall on one cell.
    const std::vector<FindMatch> matches = {
        {0, {5, 1}, 0, 1}, {1, {0, 0}, 0, 1}, {1, {2, 3}, 0, 1}, {1, {2, 3}, 4, 5}, {1, {2, 4}, 0, 1}, {1, {10, 0}, 0, 2},
    };
    // Indices 2 and 3 are the two entries for sheet 1, cell (2, 3), so the range is {2, 4}.
    EXPECT_EQ(matches_of_cell(matches, 1, 2, 3), (TrackRange{2, 4}));
    EXPECT_EQ(matches_of_cell(matches, 0, 5, 1), (TrackRange{0, 1}));
    // A cell with no entries, or a sheet with none, gives a range whose first equals its end.
    const TrackRange none = matches_of_cell(matches, 1, 3, 0);
    EXPECT_EQ(none.first, none.end);
    const TrackRange other_sheet = matches_of_cell(matches, 2, 2, 3);
    EXPECT_EQ(other_sheet.first, other_sheet.end);
}

TEST(GridPalette, ThemesAndTheGridLineAtEighteenPercent) {
    const GridPalette light = GridPalette::for_theme(false);
    const GridPalette dark = GridPalette::for_theme(true);
    EXPECT_EQ(light.background, (Color{255, 255, 255, 255}));
    EXPECT_EQ(light.text, (Color{0, 0, 0, 255}));
    // 46 is 18 percent of 255 (45.9, rounded).
    EXPECT_EQ(light.grid_line, (Color{0, 0, 0, 46}));
    EXPECT_EQ(dark.background, (Color{30, 30, 30, 255}));
    EXPECT_EQ(dark.text, (Color{212, 212, 212, 255}));
    // Straight alpha: premultiplied, this is (38, 38, 38, 46).
    EXPECT_EQ(dark.grid_line, (Color{212, 212, 212, 46}));
    // Applying FORMULA_FADE to a full alpha of 255 gives 115.
    EXPECT_EQ(with_opacity(Color{10, 20, 30, 255}, FORMULA_FADE), (Color{10, 20, 30, 115}));
    // An opacity above 1 leaves alpha at 255 instead of pushing it past the byte range.
    EXPECT_EQ(with_opacity(Color{10, 20, 30, 255}, 2.0f), (Color{10, 20, 30, 255}));
}

TEST(CellTextFormat, SizeFamilyAndColour) {
    const Color fallback{1, 2, 3, 255};
    struct Case {
        const char* name;
        ResolvedStyle style;
        float zoom;
        CellTextFormat expected;
    };
    ResolvedStyle percent;
    percent.font_size = FontSize{FontSize::Kind::Percent, 50};
    ResolvedStyle super;
    super.font_size = FontSize{FontSize::Kind::Points, 10};
    super.text_position = TextPosition::Super;
    ResolvedStyle sub_normal = super;
    sub_normal.text_position = TextPosition::Normal;
    ResolvedStyle both;
    both.font_family = "Liberation Sans";
    both.bold = true;
    both.italic = true;
    ResolvedStyle bold = both;
    bold.italic = false;
    ResolvedStyle italic = both;
    italic.bold.reset();
    ResolvedStyle plain = both;
    plain.bold = false;
    plain.italic = false;
    ResolvedStyle empty_family;
    empty_family.font_family = "";
    empty_family.bold = true;
    ResolvedStyle coloured;
    coloured.color = Rgb{200, 100, 50};
    // Sizes are traced as follows. A style with no size gives 12 × zoom. Fifty percent of 12
    // points is 6, and at zoom 2 that is 12. Ten points at zoom 3 is 30. A superscript at 10
    // points comes out at 5.8. A family with bold or italic gets a ":bold", ":italic" or
    // ":bolditalic" suffix, and a reset bold counts as not bold. An empty family gives no family
    // even when bold. A style colour replaces the fallback and is given an alpha of 255.
    const std::vector<Case> cases = {
        {"unset", ResolvedStyle{}, 1.0f, {12.0f, std::nullopt, fallback}},
        {"percent of 12 points", percent, 2.0f, {12.0f, std::nullopt, fallback}},
        {"superscript", super, 1.0f, {5.8f, std::nullopt, fallback}},
        {"normal position", sub_normal, 3.0f, {30.0f, std::nullopt, fallback}},
        {"bold italic", both, 1.0f, {12.0f, "Liberation Sans:bolditalic", fallback}},
        {"bold", bold, 1.0f, {12.0f, "Liberation Sans:bold", fallback}},
        {"italic", italic, 1.0f, {12.0f, "Liberation Sans:italic", fallback}},
        {"neither", plain, 1.0f, {12.0f, "Liberation Sans", fallback}},
        {"empty family", empty_family, 1.0f, {12.0f, std::nullopt, fallback}},
        {"colour", coloured, 1.0f, {12.0f, std::nullopt, Color{200, 100, 50, 255}}},
    };
    for (const Case& c : cases) {
        const CellTextFormat got = cell_text_format(c.style, fallback, c.zoom);
        // The sizes are products of floats, such as 5.8, so they are compared with a tolerance
        // instead of exactly.
        EXPECT_NEAR(got.size, c.expected.size, 1e-5) << c.name;
        EXPECT_EQ(got.family, c.expected.family) << c.name;
        EXPECT_EQ(got.color, c.expected.color) << c.name;
    }
}

TEST(AutomaticTextColor, ThemeTextOnTheGridAndContrastOnAFill) {
    const Color theme{212, 212, 212, 255};
    const Color black{0, 0, 0, 255};
    const Color white{255, 255, 255, 255};
    struct Case {
        const char* name;
        std::optional<Rgb> fill;
        Color expected;
    };
    // With no fill the theme text colour is used. On a fill, light fills such as grey, yellow and
    // light green get black text. Dark fills such as navy, black and mid red get white text.
    const std::vector<Case> cases = {
        {"no fill", std::nullopt, theme},
        {"light grey header", Rgb{221, 221, 221}, black},
        {"yellow", Rgb{255, 255, 0}, black},
        {"navy", Rgb{0, 0, 128}, white},
        {"black", Rgb{0, 0, 0}, white},
        {"mid red", Rgb{192, 0, 0}, white},
        {"light green", Rgb{146, 208, 80}, black},
    };
    for (const Case& c : cases) EXPECT_EQ(automatic_text_color(c.fill, theme), c.expected) << c.name;
}

TEST(TextColorOnGrid, OnlyColoursThatVanishIntoTheThemeBackgroundGiveWay) {
    const GridPalette dark = GridPalette::for_theme(true);
    const GridPalette light = GridPalette::for_theme(false);
    const Color black{0, 0, 0, 255};
    const Color navy{0, 0, 128, 255};
    const Color red{255, 0, 0, 255};
    const Color white{255, 255, 255, 255};
    struct Case {
        const char* name;
        Color text;
        std::optional<Rgb> fill;
        const GridPalette* palette;
        Color expected;
    };
    // With no fill, text that disappears into the theme background is swapped for the palette's
    // text colour. Black and navy are swapped on the dark grid, and white on the light one. Red
    // keeps its colour. When the document supplies its own fill, the text colour stays as given,
    // even if it is dark on dark.
    const std::vector<Case> cases = {
        {"black on the dark grid", black, std::nullopt, &dark, dark.text},
        {"navy on the dark grid", navy, std::nullopt, &dark, dark.text},
        {"red on the dark grid", red, std::nullopt, &dark, red},
        {"black on the light grid", black, std::nullopt, &light, black},
        {"white on the light grid", white, std::nullopt, &light, light.text},
        {"black on a document's dark fill stays", black, Rgb{20, 20, 20}, &dark, black},
        {"the theme's own text", dark.text, std::nullopt, &dark, dark.text},
    };
    for (const Case& c : cases) EXPECT_EQ(text_color_on_grid(c.text, c.fill, *c.palette), c.expected) << c.name;
}

}  // namespace
}  // namespace qelg
