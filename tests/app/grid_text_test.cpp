// What the grid and the content line show of a cell, read back from the drawn glyphs: values
// stored without paragraph text, numbers too wide for their column, formulas written without a
// namespace prefix, right-to-left text, and border colours on the dark theme.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <filesystem>

#include "app/support/view_fixture.hpp"
#include "ui/fonts.hpp"
#include "ui/i18n.hpp"

namespace qelg {
namespace {

using namespace qelg::test;
namespace gui = zavu::ui::gui;

// The tests pick glyphs out of the draw data by this packed colour. Every grid read below
// therefore assumes the dark palette, and the last test only switches to the light theme after its
// dark checks.
const ImU32 DARK_TEXT = to_u32(GridPalette::for_theme(true).text);

// Each byte becomes one code point, so this suits ASCII only. A multi-byte UTF-8 sequence would
// turn into several wrong code points, which is why the non-ASCII expectations below are written
// as U"" literals.
std::u32string ascii(std::string_view text) { return std::u32string(text.begin(), text.end()); }

// The attributes and paragraphs are pasted in verbatim and nothing is escaped. An empty attribute
// string still gives a well-formed start tag, and empty paragraphs give a cell with no text.
std::string cell(std::string_view attributes, std::string_view paragraphs) {
    return "<table:table-cell " + std::string(attributes) + ">" + std::string(paragraphs) + "</table:table-cell>";
}
// This is a string-typed cell with exactly one paragraph. Callers pass text with no XML markup
// characters, since nothing here escapes them.
std::string text_cell(std::string_view text) {
    return cell("office:value-type=\"string\"", "<text:p>" + std::string(text) + "</text:p>");
}
std::string row(std::string_view cells) { return "<table:table-row>" + std::string(cells) + "</table:table-row>"; }

// A column 40 points wide, then one of 200.
const std::string COLUMNS =
    "<style:style style:name=\"narrow\" style:family=\"table-column\"><style:table-column-properties "
    "style:column-width=\"40pt\"/></style:style><style:style style:name=\"wide\" style:family=\"table-column\">"
    "<style:table-column-properties style:column-width=\"200pt\"/></style:style>";
// Every table built here is named T and pairs with the styles in COLUMNS. Column 0 is therefore
// the 40-point one where wide values overflow, and column 1 is the 200-point one where they fit.
std::string table(std::string_view rows) {
    return "<table:table table:name=\"T\"><table:table-column table:style-name=\"narrow\"/>"
           "<table:table-column table:style-name=\"wide\"/>" +
           std::string(rows) + "</table:table>";
}

struct GridTextTest : ::testing::Test {
    Harness h;
    void SetUp() override { zavu::ui::install_catalog(std::nullopt); }

    // As an open does: the document's fonts first, so that its characters are in the atlas.
    void open(zavu::core::Document document) {
        h.runner.context()->set_fonts(zavu::ui::document_font_registry(document));
        h.install(std::move(document));
    }
    // Setting cursor and anchor to the same cell makes a one-cell selection. The frames that
    // follow let the content line show that cell before any find_widget call.
    void select(std::uint64_t r, std::uint64_t c) {
        h.view().cursor = h.view().anchor = CellPosition{r, c};
        h.frames();
    }
};

TEST_F(GridTextTest, ValuesStoredWithoutParagraphTextAreShownInTheGridAndTheContentLine) {
    auto document = open_file((std::filesystem::path(QELG_CORPUS_DIR) / "odfdo/legacy_content.ods").string());
    ASSERT_TRUE(document);
    open(std::move(*document));
    h.view().current_sheet = 1;  // "Figures"
    // A frame must run after switching sheets so that cell_rect and the drawn glyphs belong to the
    // second sheet.
    h.frames();
    struct Case {
        std::uint64_t row, column;
        const char* shown;
        bool right;  // numbers at the right, booleans at the left
    };
    const Case cases[] = {
        {1, 0, "1", true}, {1, 1, "TRUE", false}, {2, 0, "-2", true}, {2, 1, "FALSE", false}, {3, 0, "3.14", true},
    };
    // Each case checks three things: the drawn characters, which side of the cell they lean to,
    // and the content line after selecting the cell.
    for (const Case& c : cases) {
        const ImRect rect = h.cell_rect(c.row, c.column);
        EXPECT_EQ(drawn_text(DARK_TEXT, rect), ascii(c.shown)) << c.shown;
        const auto boxes = glyph_boxes(DARK_TEXT);
        // Both bounds start at opposite extremes, so the first glyph box inside the cell sets them
        // both. Later boxes only widen them.
        float left = FLT_MAX, right = -FLT_MAX;
        for (const ImRect& b : boxes)
            if (rect.Contains(b)) left = std::min(left, b.Min.x), right = std::max(right, b.Max.x);
        // Right alignment means the gap at the left exceeds the gap at the right. For example, a
        // cell spanning 0..60 with glyphs spanning 48..54 has a left gap of 48 and a right gap of
        // 6.
        if (c.right) EXPECT_GT(left - rect.Min.x, rect.Max.x - right) << c.shown;
        else EXPECT_LT(left - rect.Min.x, rect.Max.x - right) << c.shown;
        // Selecting the cell puts its shown value into the content line, which must hold it as a
        // widget with exactly that text.
        select(c.row, c.column);
        EXPECT_NE(h.runner.find_widget(c.shown), nullptr) << c.shown;
    }
    // B4 is a string cell with one empty paragraph: nothing.
    EXPECT_EQ(drawn_text(DARK_TEXT, h.cell_rect(3, 1)), U"");
}

TEST_F(GridTextTest, ARubyShowsItsBaseTextAlone) {
    // The ruby sits in B1, the wide column, after an empty A1. Only the base and the text after
    // the ruby should be drawn; the ruby text must not be.
    open(open_document(content_xml(
        COLUMNS, table(row("<table:table-cell/>" +
                           cell("office:value-type=\"string\"",
                                "<text:p><text:ruby><text:ruby-base>Tokyo</text:ruby-base>"
                                "<text:ruby-text>toukyou</text:ruby-text></text:ruby> eki</text:p>"))))));
    h.frames();
    EXPECT_EQ(drawn_text(DARK_TEXT, h.cell_rect(0, 1)), ascii("Tokyoeki"));  // a space draws no glyph

    // As LibreOffice shows them: the base text of a ruby over two characters and of two rubies.
    auto document =
        open_file((std::filesystem::path(QELG_CORPUS_DIR) / "odftoolkit/format_cell_import_xml_MSO15.ods").string());
    ASSERT_TRUE(document);
    open(std::move(*document));
    // The sheet is found by name rather than by index, and its position is then derived from the
    // iterator distance.
    const auto font = std::find_if(h.view().document->sheets.begin(), h.view().document->sheets.end(),
                                   [](const zavu::core::Sheet& sheet) { return sheet.name == "Font"; });
    ASSERT_NE(font, h.view().document->sheets.end());
    h.view().current_sheet = static_cast<std::size_t>(font - h.view().document->sheets.begin());
    // These are zero-based rows 38 and 42, which the failure message reports as B39 and B43.
    for (const std::uint64_t row : {38u, 42u}) {
        select(row, 1);
        EXPECT_NE(h.runner.find_widget("\u6771\u4eac"), nullptr) << "B" << row + 1;
    }
}

TEST_F(GridTextTest, ANumberThatDoesNotFitShowsHashesAcrossTheCell) {
    // The value has 16 characters. That is too wide for the 40-point column A but fits the
    // 200-point column B.
    const std::string number = "office:value-type=\"float\" office:value=\"649.070257776416\"";
    const std::string date = "office:value-type=\"date\" office:date-value=\"2024-02-29\"";
    // Row 0 holds the float in both columns. Row 1 holds a date with text in A and without text in
    // B. Row 2 holds a percentage, and row 3 holds the same digits as a string.
    open(open_document(content_xml(
        COLUMNS, table(row(cell(number, "<text:p>649.070257776416</text:p>") + cell(number, "<text:p>649.070257776416</text:p>")) +
                       row(cell(date, "<text:p>2024-02-29</text:p>") + cell(date, "")) +
                       row(cell("office:value-type=\"percentage\" office:value=\"0.5\"", "<text:p>50%</text:p>")) +
                       row(text_cell("649.070257776416"))))));

    // In the narrow column, both the number and the date must become a row of hashes filling the
    // cell.
    for (std::uint64_t r : {0, 1}) {
        const ImRect rect = h.cell_rect(r, 0);
        const std::u32string shown = drawn_text(DARK_TEXT, rect);
        // At least two hashes are needed so that hashes[1] exists for the advance below.
        ASSERT_GE(shown.size(), 2u) << r;
        EXPECT_EQ(shown, std::u32string(shown.size(), U'#')) << r;
        // As many as fit between the insets: the next one would not.
        std::vector<ImRect> hashes;
        for (const ImRect& b : glyph_boxes(DARK_TEXT))
            if (rect.Contains(b)) hashes.push_back(b);
        // The boxes are sorted left to right, so the gap between the first two is one hash's
        // advance.
        std::sort(hashes.begin(), hashes.end(), [](const ImRect& a, const ImRect& b) { return a.Min.x < b.Min.x; });
        const float advance = hashes[1].Min.x - hashes[0].Min.x;
        // One more hash must not fit within the width less 6 pixels of insets. With a width of 53
        // and an advance of 7, the check 7 × 7 = 49 > 47 passes with 6 hashes, while 5 hashes give
        // 42 and fail.
        EXPECT_GT(static_cast<float>(hashes.size() + 1) * advance, rect.GetWidth() - 6) << r;
        EXPECT_GE(hashes.front().Min.x, rect.Min.x + 2) << r;
    }
    // Where they fit, the digits; a percentage that fits; text is clipped, not replaced.
    EXPECT_EQ(drawn_text(DARK_TEXT, h.cell_rect(0, 1)), ascii("649.070257776416"));
    // B2's date has no paragraph text, so what is drawn comes from the stored date value alone.
    EXPECT_EQ(drawn_text(DARK_TEXT, h.cell_rect(1, 1)), ascii("2024-02-29")) << "a date stored without text";
    EXPECT_EQ(drawn_text(DARK_TEXT, h.cell_rect(2, 0)), ascii("50%"));
    const std::u32string clipped = drawn_text(DARK_TEXT, h.cell_rect(3, 0));
    // A string is clipped, not turned into hashes. It keeps its first digits and shows fewer than
    // its 16 characters.
    EXPECT_TRUE(clipped.starts_with(U"649") && clipped.size() < 16) << "text keeps its start in view";

}

TEST_F(GridTextTest, AFormulaWithoutAPrefixShowsOneEqualsSign) {
    auto document = open_file((std::filesystem::path(QELG_CORPUS_DIR) / "odfpy/pythagoras-kspread.ods").string());
    ASSERT_TRUE(document);
    open(std::move(*document));
    // Selecting A3 shows its formula in the content line.
    select(2, 0);
    EXPECT_NE(h.runner.find_widget("=SQRT([.A1]*[.A1]+[.A2]*[.A2])"), nullptr);
    // A doubled sign would mean an equals sign was added in front of one already present.
    EXPECT_EQ(h.runner.find_widget("==SQRT([.A1]*[.A1]+[.A2]*[.A2])"), nullptr);
    // The cached value appears as its own widget next to the formula.
    EXPECT_NE(h.runner.find_widget("5"), nullptr) << "the stored result beside it";
}

// Hebrew and Arabic words, logical order.
constexpr char SHALOM_OLAM[] = "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD";
constexpr char MARHABA[] = "\u0645\u0631\u062D\u0628\u0627";
// Hebrew words around a number and a Latin word test mixed directions within one paragraph.
constexpr char VERSION[] = "\u05D2\u05E8\u05E1\u05D4 2.5 \u05E9\u05DC LibreOffice";
// This three-word text goes in the narrow column A of row 4, where it cannot fit.
constexpr char LONG_HEBREW[] = "\u05D8\u05E7\u05E1\u05D8 \u05E2\u05D1\u05E8\u05D9 \u05D0\u05E8\u05D5\u05DA";

TEST_F(GridTextTest, RightToLeftTextIsDrawnInVisualOrderJoinedAndAtTheRight) {
    // Rows 0 to 3 leave A empty and put the text in the wide column B.
    open(open_document(content_xml(
        COLUMNS, table(row(cell("", "") + text_cell(SHALOM_OLAM)) + row(cell("", "") + text_cell(MARHABA)) +
                       row(cell("", "") + text_cell(VERSION)) + row(cell("", "") + text_cell("Hello \u05E9\u05DC\u05D5\u05DD")) +
                       row(text_cell(LONG_HEBREW))))));
    struct Case {
        std::uint64_t row;
        std::u32string drawn;  // left to right, without the spaces
        bool right;
    };
    // Hebrew letters come out reversed. The Arabic expectation is in Unicode presentation forms,
    // which checks that the letters are joined. Digits and the Latin word keep their own order
    // inside the reversed run. Row 3 starts with a Latin word, so it stays left-to-right and
    // aligns left.
    const Case cases[] = {
        {0, U"\u05DD\u05DC\u05D5\u05E2\u05DD\u05D5\u05DC\u05E9", true},
        {1, U"\uFE8E\uFE92\uFEA3\uFEAE\uFEE3", true},
        {2, U"\u05DC\u05E92.5\u05D4\u05E1\u05E8\u05D2LibreOffice", true},
        {3, U"Hello\u05DD\u05D5\u05DC\u05E9", false},
    };
    for (const Case& c : cases) {
        const ImRect rect = h.cell_rect(c.row, 1);
        EXPECT_EQ(drawn_text(DARK_TEXT, rect), c.drawn) << c.row;
        float left = FLT_MAX, right = -FLT_MAX;
        for (const ImRect& b : glyph_boxes(DARK_TEXT))
            if (rect.Contains(b)) left = std::min(left, b.Min.x), right = std::max(right, b.Max.x);
        // Right-to-left text ends within 2 pixels of a 3-pixel inset from the right edge.
        // Left-to-right text starts within 2 pixels of the same inset at the left.
        if (c.right) EXPECT_NEAR(right, rect.Max.x - 3, 2.0f) << c.row;
        else EXPECT_NEAR(left, rect.Min.x + 3, 2.0f) << c.row;
    }
    // Too long for its column, right-to-left text runs on to the left: its first word stays
    // in view at the right.
    const std::u32string clipped = drawn_text(DARK_TEXT, h.cell_rect(4, 0));
    ASSERT_FALSE(clipped.empty());
    // Because the text runs leftward, the clipped part is its end, and the first word remains at
    // the right.
    EXPECT_TRUE(clipped.ends_with(U"\u05D8\u05E1\u05E7\u05D8")) << "the first word, reversed, at the right";

    // The content line reads the same way.
    select(0, 1);
    // The content line keeps the space: each word is reversed and the two words trade places.
    EXPECT_NE(h.runner.find_widget("\u05DD\u05DC\u05D5\u05E2 \u05DD\u05D5\u05DC\u05E9"), nullptr);
}

// The toolkit reads "##" in a label as the start of a widget id; a tab shows the sheet's name
// whatever it holds, and a right-to-left name in visual order, as the content line does.
TEST_F(GridTextTest, TabsShowTheSheetNamesExactly) {
    struct Case {
        std::string name;
        std::string shown;      // as drawn, left to right
        std::u32string glyphs;  // without the spaces
    };
    // These names include "##" in the middle and "###" at the start, which the toolkit would
    // otherwise take as widget ids.
    const std::vector<Case> cases = {
        {"Plan##2024", "Plan##2024", U"Plan##2024"},
        {"###Notes", "###Notes", U"###Notes"},
        {SHALOM_OLAM, "\u05DD\u05DC\u05D5\u05E2 \u05DD\u05D5\u05DC\u05E9",
         U"\u05DD\u05DC\u05D5\u05E2\u05DD\u05D5\u05DC\u05E9"},
    };
    std::string tables;
    // The sheets are empty and in case order, so tab i selects sheet i.
    for (const Case& c : cases) tables += "<table:table table:name=\"" + c.name + "\"/>";
    open(open_document(content_xml("", tables)));
    // Tabs are drawn in the toolkit's own text colour, not in the grid palette.
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].shown);
        const gui::WidgetRecord* tab = h.runner.find_widget(cases[i].shown);
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(drawn_text(text, ImRect(tab->min, tab->max)), cases[i].glyphs);
        // A tab may be no wider than its label, plus the item spacing, plus 1 pixel of rounding.
        EXPECT_LE(tab->max.x - tab->min.x, gui::label_width(cases[i].shown) + ImGui::GetStyle().ItemSpacing.x + 1)
            << "no wider than its name";
        // Two frames are needed: one to handle the click, one to draw the result.
        h.runner.click(tab->center());
        h.frames(2);
        EXPECT_EQ(h.view().current_sheet, i) << "each tab is a widget of its own";
    }
}

// 😀 lies beyond the 16 bits ImGui holds a character in; Symbola (fonts-symbola) draws it.
TEST_F(GridTextTest, AnEmojiIsDrawnInTheGridAndTheEditorAndAnEditKeepsIt) {
    if (!std::filesystem::exists("/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf"))
        GTEST_SKIP() << "fonts-symbola is not installed";
    const std::string grinning = "\U0001F600";
    open(open_document(content_xml(COLUMNS, table(row(cell("", "") + text_cell(grinning + " ok"))))));
    // This is re-evaluated at each call, so it counts missing-glyph signs in the draw data of the
    // latest frame.
    const auto signs = [] { return gui::missing_glyphs_drawn(*ImGui::GetDrawData()); };
    EXPECT_EQ(signs(), 0u) << "the grid";
    // Three glyphs are expected because the space between the emoji and "ok" draws none.
    EXPECT_EQ(drawn_text(DARK_TEXT, h.cell_rect(0, 1)).size(), 3u) << "the emoji and the two letters";
    // The first frame after a zoom change is checked on its own, then again after three more
    // frames.
    h.shell->zoom = 1.5f;
    h.frames();
    EXPECT_EQ(signs(), 0u) << "the first frame after a zoom step";
    h.frames(3);
    EXPECT_EQ(signs(), 0u) << "the zoomed grid";

    select(0, 1);
    // The editor opens on B1's existing text, and characters typed afterwards are appended to it.
    start_cell_edit(h.view(), std::nullopt);
    h.frames(2);
    ASSERT_TRUE(h.view().edit);
    EXPECT_EQ(signs(), 0u) << "the editor";
    h.runner.type("b" + grinning);
    h.frames(2);
    EXPECT_EQ(signs(), 0u) << "the editor after typing";
    // The edit is committed through the shell's history, like an ordinary edit.
    finish_cell_edit(h.view(), EditorOutcome::Commit, h.shell->history);
    h.frames();
    const auto at = zavu::core::cell_at(h.view().document->content, h.view().document->sheets[0], 0, 1);
    ASSERT_NE(at.element, nullptr);
    // The stored text must be the original plus the typed "b" and emoji. This shows the four-byte
    // character survives typing and commit.
    EXPECT_EQ(zavu::core::cell_paragraph_text(at.element->children()), grinning + " okb" + grinning);
}

TEST_F(GridTextTest, BordersThatVanishIntoTheDarkThemeTakeItsTextColour) {
    // This builds a cell style with the given properties and the given name.
    const auto border = [](const char* name, const char* properties) {
        return std::string("<style:style style:name=\"") + name +
               "\" style:family=\"table-cell\"><style:table-cell-properties " + properties + "/></style:style>";
    };
    // Styled cells sit in column B of rows 0, 2, 4, 6 and 8. The odd rows hold a lone empty cell,
    // keeping each styled cell apart from the next.
    open(open_document(content_xml(
        border("black", "fo:border=\"1pt solid #000000\"") + border("grey", "fo:border-left=\"1pt solid #333333\"") +
            border("white", "fo:border-left=\"1pt solid #ffffff\"") +
            border("filled", "fo:background-color=\"#ffffff\" fo:border-left=\"1pt solid #000000\"") +
            border("red", "fo:border-left=\"1pt solid #ff0000\""),
        "<table:table table:name=\"T\">" +
            row(cell("", "") + cell("table:style-name=\"black\"", "")) + row(cell("", "")) +
            row(cell("", "") + cell("table:style-name=\"grey\"", "")) + row(cell("", "")) +
            row(cell("", "") + cell("table:style-name=\"white\"", "")) + row(cell("", "")) +
            row(cell("", "") + cell("table:style-name=\"filled\"", "")) + row(cell("", "")) +
            row(cell("", "") + cell("table:style-name=\"red\"", "")) + "</table:table>")));
    // This is a 1-pixel strip centred on the cell's left edge. It is inset 1 pixel at top and
    // bottom so that crossing horizontal lines are not sampled.
    const auto left_edge = [&](std::uint64_t r) {
        const ImRect b = h.cell_rect(r, 1);
        return ImRect(b.Min.x - 0.5f, b.Min.y + 1, b.Min.x + 0.5f, b.Max.y - 1);
    };
    const ImU32 black = IM_COL32(0, 0, 0, 255), light = DARK_TEXT;
    struct Case {
        std::uint64_t row;
        ImU32 dark, light;
    };
    // On the dark theme, black and dark grey borders take the text colour. White and red keep
    // their own colour. Black next to the cell's own white fill stays black, because it shows
    // against that fill.
    const Case cases[] = {
        {0, light, black},
        {2, light, IM_COL32(0x33, 0x33, 0x33, 255)},
        {4, IM_COL32(255, 255, 255, 255), IM_COL32(255, 255, 255, 255)},  // hides the grid line on a page too
        {6, black, black},                                                // beside its own white fill
        {8, IM_COL32(255, 0, 0, 255), IM_COL32(255, 0, 0, 255)},
    };
    for (const Case& c : cases) EXPECT_TRUE(filled(c.dark, left_edge(c.row))) << c.row;
    // The bottom edge of B1's all-round border is replaced by the text colour too.
    EXPECT_TRUE(filled(light, ImRect(h.cell_rect(0, 1).Min.x, h.cell_rect(0, 1).Max.y - 0.5f, h.cell_rect(0, 1).Max.x,
                                     h.cell_rect(0, 1).Max.y + 0.5f)))
        << "every side";

    // After the switch to the light theme, every border is drawn in its document colour.
    h.runner.context()->set_theme_preference(gui::ThemePreference::Light);
    h.frames(2);
    for (const Case& c : cases) EXPECT_TRUE(filled(c.light, left_edge(c.row))) << c.row;
}

}  // namespace
}  // namespace qelg
