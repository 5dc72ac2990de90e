/*
 * Pins the text grammars for lengths, colours, percents and border lines, then
 * apply_style_properties, which lays one style element's property children over a starting
 * ResolvedStyle. Each property case goes through applied(), which parses a style:style element and
 * applies its children. Many cases pass an inherited style to show what an unreadable value keeps,
 * resets or unsets, rather than only what a good value sets.
 */
#include "core/style_props.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/xml/reader.hpp"

namespace zavu::core {
namespace {

// 1in is 72pt, 1cm is 72/2.54pt, 1mm is 72/25.4pt, 1pc is 12pt and 1px is 0.75pt, so 4px gives 3.
// Spaces around the text and between number and unit are allowed, as are a sign and a leading dot.
TEST(LengthGrammar, ConvertsUnitsToPoints) {
    struct Case {
        const char* text;
        float points;
    };
    const Case cases[] = {
        {"10pt", 10.0f},
        {"0.5in", 36.0f},
        {"2.267cm", 2.267f * 72.0f / 2.54f},
        {"1.5 cm", 42.519684f},
        {"10mm", 10.0f * 72.0f / 25.4f},
        {"2pc", 24.0f},
        {"4px", 3.0f},
        {" -1pt ", -1.0f},
        {".5pt", 0.5f},
    };
    for (const auto& c : cases) {
        auto points = parse_length_pt(c.text);
        ASSERT_TRUE(points) << c.text;
        EXPECT_FLOAT_EQ(*points, c.points) << c.text;
    }
    // Exact float equality pins the computed bits of 2.267cm. The column width test relies on the
    // same value.
    EXPECT_EQ(*parse_length_pt("2.267cm"), 64.26142f);
}

// Refused: a missing number or unit, an uppercase unit, em and %, a split unit, non-ASCII bytes
// after the number, infinities, NaN, and results past float range. For example, 3e38in times 72 is
// about 2.2e40.
TEST(LengthGrammar, RefusesOtherUnitsAndBrokenNumbers) {
    for (const char* text : {"", "pt", "1", "12", "1.5CM", "1em", "50%", "1 p t", "abcpt", "1e400xx",
                             "1\xc3\xa9", "1\xe2\x80\x83", "x1pt",
                             "infpt", "-Infinitypt", "nanmm", "1e39pt", "3e38in"}) {
        EXPECT_FALSE(parse_length_pt(text)) << text;
    }
}

// Exactly '#' and six hex digits in either case, with outer spaces allowed. 0A, 0b and 0C read as
// 10, 11 and 12.
TEST(ColorGrammar, ReadsSixHexDigits) {
    EXPECT_EQ(parse_color("#ff0000"), (Rgb{255, 0, 0}));
    EXPECT_EQ(parse_color(" #0A0b0C "), (Rgb{10, 11, 12}));
    for (const char* text : {"", "transparent", "red", "#fff", "#ff00000", "ff0000", "#gg0000",
                             "#\xc3\xa9\xc3\xa9\xc3\xa9", "#12345\xc3"}) {
        EXPECT_FALSE(parse_color(text)) << text;
    }
}

// Spaces may surround the number and the sign, and a minus is kept. A bare sign, a bare number, a
// doubled sign, inf and nan are refused.
TEST(PercentGrammar, NeedsANumberBeforeTheSign) {
    EXPECT_EQ(parse_percent("120%"), 120.0f);
    EXPECT_EQ(parse_percent(" 50 % "), 50.0f);
    EXPECT_EQ(parse_percent("-33%"), -33.0f);
    for (const char* text : {"", "%", "50", "abc%", "50%%", "inf%", "nan%"}) EXPECT_FALSE(parse_percent(text)) << text;
}

// A missing width defaults to 0.5pt and a missing colour to black, so even "" gives a line. When
// tokens repeat, the last width and colour win: "double 1pt #ff0000 2pt #00ff00" gives 2pt green.
TEST(BorderGrammar, TakesWidthAndColourFromTheTokens) {
    struct Case {
        const char* text;
        BorderLine line;
    };
    const Case cases[] = {
        {"0.06pt solid #000000", {0.06f, {0, 0, 0}}},
        {"1pt solid", {1.0f, {0, 0, 0}}},
        {"solid #0000ff", {0.5f, {0, 0, 255}}},
        {"", {0.5f, {0, 0, 0}}},
        {"double 1pt #ff0000 2pt #00ff00", {2.0f, {0, 255, 0}}},
        {"\xc2\xa0" "3pt\xe3\x80\x80#010203", {3.0f, {1, 2, 3}}},
    };
    for (const auto& c : cases) {
        auto line = parse_border_line(c.text);
        ASSERT_TRUE(line) << c.text;
        EXPECT_EQ(*line, c.line) << c.text;
    }
    // "none" and "hidden" yield no line. The keyword match is case-sensitive, so "None" still
    // reads as a default line.
    EXPECT_FALSE(parse_border_line("none"));
    EXPECT_FALSE(parse_border_line("1pt hidden #ff0000"));
    EXPECT_TRUE(parse_border_line("None"));
}

// The properties of one style element, applied over a starting style.
ResolvedStyle applied(const std::string& properties, ResolvedStyle style = {}, const FontFaces& faces = {}) {
    std::string text =
        "<style:style xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
        " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
        " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
        " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
        " xmlns:loext=\"urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0\""
        " xmlns:presentation=\"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0\""
        " xmlns:s2=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
        " xmlns:o=\"urn:example:other\">" +
        properties + "</style:style>";
    auto element = xml::parse_xml(text, "styles.xml");
    EXPECT_TRUE(element) << properties;
    if (element) apply_style_properties(style, element->children(), faces);
    return style;
}

// Each helper wraps attribute text in one property element of the style namespace.
std::string text_props(const std::string& attributes) { return "<style:text-properties " + attributes + "/>"; }
std::string cell_props(const std::string& attributes) {
    return "<style:table-cell-properties " + attributes + "/>";
}
std::string paragraph_props(const std::string& attributes) {
    return "<style:paragraph-properties " + attributes + "/>";
}
std::string graphic_props(const std::string& attributes) {
    return "<style:graphic-properties " + attributes + "/>";
}

// 600 and above, with an optional '+', counts as bold, as does "bold". "bolder", negatives, a
// leading space and "Bold" do not. 4294967295 counts but 4294967296 does not.
TEST(ApplyProperties, FontWeightAbove600IsBold) {
    struct Case {
        const char* weight;
        bool bold;
    };
    const Case cases[] = {{"600", true},      {"+700", true},  {"900", true},         {"bold", true},
                          {"500", false},     {"599", false},  {"bolder", false},     {"-700", false},
                          {"", false},        {"normal", false}, {"4294967295", true}, {"4294967296", false},
                          {" 700", false},    {"Bold", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(applied(text_props(std::string("fo:font-weight=\"") + c.weight + "\"")).bold, c.bold)
            << c.weight;
    }
    ResolvedStyle bold = applied(text_props("fo:font-weight=\"bold\""));
    // A readable non-bold weight clears an inherited bold.
    EXPECT_EQ(applied(text_props("fo:font-weight=\"normal\""), bold).bold, false);
}

// Lengths become points, so 0.5in gives 36. Percents stay percents. A bare number or a keyword
// keeps the inherited 11pt.
TEST(ApplyProperties, FontSizeIsPointsOrPercentOrKept) {
    ResolvedStyle inherited;
    inherited.font_size = FontSize{FontSize::Kind::Points, 11};
    struct Case {
        const char* size;
        FontSize expected;
    };
    const Case cases[] = {
        {"10pt", {FontSize::Kind::Points, 10}},   {"120%", {FontSize::Kind::Percent, 120}},
        {" 80 % ", {FontSize::Kind::Percent, 80}}, {"0.5in", {FontSize::Kind::Points, 36}},
        {"12", {FontSize::Kind::Points, 11}},     {"large", {FontSize::Kind::Points, 11}},
    };
    for (const auto& c : cases) {
        ResolvedStyle style = applied(text_props(std::string("fo:font-size=\"") + c.size + "\""), inherited);
        EXPECT_EQ(style.font_size, c.expected) << c.size;
    }
}

// Oblique counts as italic, and "none" turns strike-through off. "normal" clears italic, and the
// case-sensitive "Uppercase" clears an inherited uppercase rather than keeping it.
TEST(ApplyProperties, TextFlagsAndPositions) {
    ResolvedStyle style = applied(text_props(
        "fo:font-style=\"oblique\" style:text-underline-style=\"solid\" style:text-line-through-style=\"none\""
        " fo:text-transform=\"uppercase\""));
    EXPECT_EQ(style.italic, true);
    EXPECT_EQ(style.underline, true);
    EXPECT_EQ(style.strikethrough, false);
    EXPECT_EQ(style.uppercase, true);
    EXPECT_EQ(applied(text_props("fo:font-style=\"normal\" fo:text-transform=\"Uppercase\""), style).italic, false);
    EXPECT_EQ(applied(text_props("fo:text-transform=\"Uppercase\""), style).uppercase, false);

    struct Case {
        const char* position;
        TextPosition expected;
    };
    // The first token decides the position: a positive percent or "super" gives Super, a negative
    // one or "sub" gives Sub. 0% and "high" give Normal, and a leading space is allowed.
    const Case cases[] = {{"33% 58%", TextPosition::Super}, {"-33% 58%", TextPosition::Sub},
                          {"0% 100%", TextPosition::Normal}, {"super 58%", TextPosition::Super},
                          {"sub", TextPosition::Sub},       {"", TextPosition::Normal},
                          {"high", TextPosition::Normal},   {" 10%", TextPosition::Super}};
    for (const auto& c : cases) {
        EXPECT_EQ(applied(text_props(std::string("style:text-position=\"") + c.position + "\"")).text_position,
                  c.expected)
            << c.position;
    }
}

// Quotes around fo:font-family are stripped. style:font-name resolved through the font faces wins
// over fo:font-family. An undeclared font name is kept verbatim, quotes included.
TEST(ApplyProperties, FontNamesGoThroughTheFontFaces) {
    FontFaces faces{{"LS", "Liberation Sans"}};
    EXPECT_EQ(applied(text_props("fo:font-family=\"'Liberation Serif'\""), {}, faces).font_family, "Liberation Serif");
    EXPECT_EQ(applied(text_props("fo:font-family=\"''\""), {}, faces).font_family, "");
    EXPECT_EQ(applied(text_props("style:font-name=\"LS\" fo:font-family=\"Other\""), {}, faces).font_family,
              "Liberation Sans");
    EXPECT_EQ(applied(text_props("style:font-name=\"'Undeclared'\""), {}, faces).font_family, "'Undeclared'");
}

// Cell, text and paragraph backgrounds are separate fields. An unreadable colour such as
// "transparent" or "green" unsets the inherited one, while a property the child does not mention
// keeps the parent's value.
TEST(ApplyProperties, ColoursUnsetWhenTheyDoNotRead) {
    ResolvedStyle parent = applied(cell_props("fo:background-color=\"#ff0000\"") +
                                 text_props("fo:color=\"#00ff00\" fo:background-color=\"#0000ff\"") +
                                 paragraph_props("fo:background-color=\"#010203\""));
    EXPECT_EQ(parent.cell_background, (Rgb{255, 0, 0}));
    EXPECT_EQ(parent.text_background, (Rgb{0, 0, 255}));
    EXPECT_EQ(parent.paragraph_background, (Rgb{1, 2, 3}));
    ResolvedStyle child = applied(cell_props("fo:background-color=\"transparent\"") +
                                text_props("fo:color=\"green\" fo:background-color=\"transparent\""),
                                parent);
    EXPECT_FALSE(child.cell_background);
    EXPECT_FALSE(child.color);
    EXPECT_FALSE(child.text_background);
    EXPECT_EQ(child.paragraph_background, (Rgb{1, 2, 3}));
}

// fo:border sets all four sides, and "none" leaves the inherited ones. A side attribute replaces
// only its side; left is the first field of Borders here. A "hidden" top does not override the
// blue fo:border. Paragraph borders never touch cell borders.
TEST(ApplyProperties, BordersOverrideSideBySide) {
    ResolvedStyle parent = applied(cell_props("fo:border=\"0.06pt solid #000000\""));
    BorderLine thin{0.06f, {0, 0, 0}};
    EXPECT_EQ(parent.cell_borders, (Borders{thin, thin, thin, thin}));
    EXPECT_EQ(applied(cell_props("fo:border=\"none\""), parent).cell_borders, parent.cell_borders);

    ResolvedStyle left = applied(cell_props("fo:border-left=\"1pt solid\""), parent);
    EXPECT_EQ(left.cell_borders, (Borders{BorderLine{1.0f, {0, 0, 0}}, thin, thin, thin}));

    BorderLine blue{0.5f, {0, 0, 255}};
    ResolvedStyle all = applied(cell_props("fo:border=\"solid #0000ff\" fo:border-top=\"hidden\""));
    EXPECT_EQ(all.cell_borders, (Borders{blue, blue, blue, blue}));

    ResolvedStyle paragraph = applied(paragraph_props("fo:border-bottom=\"2pt double #ff0000\""));
    EXPECT_EQ(paragraph.borders.bottom, (BorderLine{2.0f, {255, 0, 0}}));
    EXPECT_FALSE(paragraph.borders.top);
    EXPECT_EQ(paragraph.cell_borders, Borders{});
}

// Sides reads left, right, top, bottom in these cases. The base value fills every side, then each
// readable side attribute replaces its own, so the unreadable margin-left keeps 1. A percent
// margin changes nothing.
TEST(ApplyProperties, SidesTakeTheBaseThenEachSide) {
    ResolvedStyle style = applied(paragraph_props("fo:margin=\"1pt\" fo:margin-top=\"2pt\" fo:margin-left=\"x\""
                                                " fo:padding-right=\"3pt\"") +
                                cell_props("fo:padding=\"4pt\""));
    EXPECT_EQ(style.margins, (Sides{1.0f, 1.0f, 2.0f, 1.0f}));
    EXPECT_EQ(style.padding, (Sides{std::nullopt, 3.0f, std::nullopt, std::nullopt}));
    EXPECT_EQ(style.cell_padding, (Sides{4.0f, 4.0f, 4.0f, 4.0f}));
    EXPECT_EQ(applied(paragraph_props("fo:margin=\"10%\""), style).margins, style.margins);
}

// Unknown keywords, including "Center" and "inside", keep the inherited End. "auto" keeps the
// inherited 1pt indent. "Page" is not read as a page break, so break_after stays Auto. "normal"
// resets the line height to its default.
TEST(ApplyProperties, ParagraphKeywords) {
    ResolvedStyle inherited = applied(paragraph_props("fo:text-align=\"end\" fo:text-indent=\"1pt\""));
    struct Case {
        const char* align;
        TextAlign expected;
    };
    const Case cases[] = {{"start", TextAlign::Start},   {"left", TextAlign::Start}, {"right", TextAlign::End},
                          {"center", TextAlign::Center}, {"justify", TextAlign::Justify},
                          {"inside", TextAlign::End},    {"Center", TextAlign::End}};
    for (const auto& c : cases) {
        EXPECT_EQ(applied(paragraph_props(std::string("fo:text-align=\"") + c.align + "\""), inherited).text_align,
                  c.expected)
            << c.align;
    }
    ResolvedStyle style = applied(paragraph_props(
        "fo:text-indent=\"auto\" fo:line-height=\"150%\" fo:break-before=\"page\" fo:break-after=\"Page\""), inherited);
    EXPECT_EQ(style.text_indent, 1.0f);
    EXPECT_EQ(style.line_height, (LineHeight{LineHeight::Kind::Percent, 150}));
    EXPECT_EQ(style.break_before, PageBreak::Page);
    EXPECT_EQ(style.break_after, PageBreak::Auto);
    EXPECT_EQ(applied(paragraph_props("fo:line-height=\"0.5in\""), style).line_height,
              (LineHeight{LineHeight::Kind::Length, 36}));
    EXPECT_EQ(applied(paragraph_props("fo:line-height=\"normal\""), style).line_height, LineHeight{});
    EXPECT_EQ(applied(paragraph_props("fo:break-before=\"column\""), style).break_before, PageBreak::Column);
}

// Only "top" and "middle" are read; anything else, including "Top", gives Bottom. An unreadable
// column width keeps the inherited 64.26142.
TEST(ApplyProperties, CellRowAndColumnProperties) {
    struct Case {
        const char* align;
        VerticalAlign expected;
    };
    for (const Case& c : {Case{"top", VerticalAlign::Top}, Case{"middle", VerticalAlign::Middle},
                          Case{"automatic", VerticalAlign::Bottom}, Case{"", VerticalAlign::Bottom},
                          Case{"Top", VerticalAlign::Bottom}}) {
        EXPECT_EQ(applied(cell_props(std::string("style:vertical-align=\"") + c.align + "\"")).vertical_align,
                  c.expected)
            << c.align;
    }
    EXPECT_EQ(applied(cell_props("fo:wrap-option=\"wrap\"")).wrap, true);
    EXPECT_EQ(applied(cell_props("fo:wrap-option=\"no-wrap\"")).wrap, false);

    ResolvedStyle column = applied("<style:table-column-properties style:column-width=\"2.267cm\"/>");
    EXPECT_EQ(column.column_width, 64.26142f);
    EXPECT_EQ(applied("<style:table-column-properties style:column-width=\"wide\"/>", column).column_width,
              64.26142f);
    EXPECT_EQ(applied("<style:table-row-properties style:row-height=\"0.178in\"/>").row_height, 0.178f * 72.0f);
}

// Opacity is clamped to 0–1, so 150% gives 1 and -5% gives 0. "50" without a sign is ignored. "
// true " reads as true once trimmed, "maybe" keeps the inherited value, and "yes" leaves
// background_objects_visible unset.
TEST(ApplyProperties, GraphicProperties) {
    ResolvedStyle style = applied(graphic_props(
        "draw:fill=\"gradient\" draw:fill-color=\"#00ff00\" draw:fill-gradient-name=\"g1\""
        " draw:fill-image-name=\"img\" svg:stroke-color=\"#0000ff\" svg:stroke-width=\"1pt\""
        " draw:opacity=\"150%\" draw:textarea-vertical-align=\"middle\" loext:decorative=\" true \""
        " presentation:background-visible=\"false\" presentation:background-objects-visible=\"yes\""));
    EXPECT_EQ(style.fill, FillKind::Gradient);
    EXPECT_EQ(style.fill_color, (Rgb{0, 255, 0}));
    EXPECT_EQ(style.fill_gradient_name, "g1");
    EXPECT_EQ(style.fill_image, "img");
    EXPECT_EQ(style.stroke_color, (Rgb{0, 0, 255}));
    EXPECT_EQ(style.stroke_width, 1.0f);
    EXPECT_EQ(style.opacity, 1.0f);
    EXPECT_EQ(style.textarea_vertical_align, VerticalAlign::Middle);
    EXPECT_EQ(style.decorative, true);
    EXPECT_EQ(style.background_visible, false);
    EXPECT_FALSE(style.background_objects_visible);

    // Drawing-page properties are applied too. draw:stroke="none" unsets stroke_color even though
    // a colour is given. In this combination, fill_image ends unset.
    ResolvedStyle child = applied("<style:drawing-page-properties draw:fill=\"none\" draw:fill-color=\"nope\""
                                " draw:fill-image-name=\"tile\" style:repeat=\"repeat\" draw:stroke=\"none\""
                                " svg:stroke-color=\"#ffffff\" draw:opacity=\"50\" loext:decorative=\"maybe\"/>",
                                style);
    EXPECT_EQ(child.fill, FillKind::None);
    EXPECT_EQ(child.fill_color, (Rgb{0, 255, 0}));
    EXPECT_FALSE(child.fill_image);
    EXPECT_FALSE(child.stroke_color);
    EXPECT_EQ(child.opacity, 1.0f);
    EXPECT_EQ(child.decorative, true);
    EXPECT_EQ(child.textarea_vertical_align, VerticalAlign::Middle);

    // A stroke with an unreadable colour keeps the inherited blue. With repeat "stretch", the
    // image name is taken.
    ResolvedStyle stroke = applied(graphic_props("draw:stroke=\"solid\" svg:stroke-color=\"bad\" draw:opacity=\"-5%\""
                                               " draw:fill-image-name=\"s\" style:repeat=\"stretch\""),
                                 style);
    EXPECT_EQ(stroke.stroke_color, (Rgb{0, 0, 255}));
    EXPECT_EQ(stroke.opacity, 0.0f);
    EXPECT_EQ(stroke.fill_image, "s");
}

// s2:text-properties applies because s2 shares the style URI. The o: element and the o:font-style
// attribute are ignored. table-properties does not set cell_background. Repeated elements apply in
// document order, so the later one supplies the 9pt size.
TEST(ApplyProperties, MatchesByNamespaceAndAppliesRepeatedElementsInOrder) {
    ResolvedStyle style = applied(
        "<s2:text-properties fo:color=\"#010101\"/>"
        "<o:text-properties fo:color=\"#020202\"/>"
        "<style:table-properties fo:background-color=\"#030303\"/>"
        "<style:text-properties s2:text-underline-style=\"solid\" o:font-style=\"italic\"/>"
        "<style:text-properties fo:font-size=\"9pt\"/>");
    EXPECT_EQ(style.color, (Rgb{1, 1, 1}));
    EXPECT_FALSE(style.cell_background);
    EXPECT_EQ(style.underline, true);
    EXPECT_FALSE(style.italic);
    EXPECT_EQ(style.font_size, (FontSize{FontSize::Kind::Points, 9}));
}

}  // namespace
}  // namespace zavu::core
