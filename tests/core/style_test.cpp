/*
 * Tests how StyleSet gathers named declarations from an optional styles document and a content
 * document, and how resolve merges a style with its family default and its parent chain. The
 * helpers build every fixture from strings: parse_root wraps a fragment in a root that binds the
 * prefixes, build parses content and optional styles and hands them to StyleSet::build, and
 * automatic, cell_style, cell_props and text_props produce declaration markup. The tests cover
 * family names, which declaration wins, recorded entry fields, font faces, page layouts,
 * gradients, resolution order, cycles, memo consistency and very long chains.
 */
#include "core/style.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/xml/reader.hpp"

namespace zavu::core {
namespace {

// Wraps declarations in a document root that binds the prefixes the tests use.
xml::XmlElement parse_root(const std::string& body) {
    std::string text =
        "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
        " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
        " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
        " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
        " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
        " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
        " xmlns:xlink=\"http://www.w3.org/1999/xlink\">" +
        body + "</office:document>";
    // A parse failure is reported with the offending fragment, and an empty element is returned so
    // the calling test still runs.
    auto root = xml::parse_xml(text, "styles.xml");
    EXPECT_TRUE(root) << body;
    return root ? std::move(*root) : xml::XmlElement();
}

StyleSet build(const std::string& content, const std::string& styles = "") {
    xml::XmlElement content_root = parse_root(content);
    // An empty styles argument passes nullptr rather than an empty root, so these tests build a
    // set from content alone.
    if (styles.empty()) return StyleSet::build(nullptr, content_root);
    xml::XmlElement styles_root = parse_root(styles);
    return StyleSet::build(&styles_root, content_root);
}

std::string automatic(const std::string& declarations) {
    return "<office:automatic-styles>" + declarations + "</office:automatic-styles>";
}

std::string cell_style(const std::string& name, const std::string& parent, const std::string& props) {
    // An empty parent leaves the attribute out entirely instead of writing an empty parent name.
    std::string parent_attr = parent.empty() ? "" : " style:parent-style-name=\"" + parent + "\"";
    return "<style:style style:name=\"" + name + "\" style:family=\"table-cell\"" + parent_attr + ">" +
           props + "</style:style>";
}

std::string cell_props(const std::string& attributes) {
    return "<style:table-cell-properties " + attributes + "/>";
}

std::string text_props(const std::string& attributes) { return "<style:text-properties " + attributes + "/>"; }

// Family names match exactly and case-sensitively; any other text becomes Other and keeps its
// spelling, and the empty name gives the default-constructed family.
TEST(StyleFamily, ReadsKnownNamesExactlyAndKeepsOthers) {
    EXPECT_EQ(StyleFamily::from_name("table-cell"), StyleFamily(StyleFamily::TableCell));
    EXPECT_EQ(StyleFamily::from_name("ruby"), StyleFamily(StyleFamily::Ruby));
    StyleFamily upper = StyleFamily::from_name("Table-Cell");
    EXPECT_EQ(upper.kind, StyleFamily::Other);
    EXPECT_EQ(upper.other, "Table-Cell");
    // The trailing space makes a second Other value, so it must not equal the mixed-case one.
    EXPECT_NE(upper, StyleFamily::from_name("table-cell "));
    EXPECT_EQ(StyleFamily::from_name(""), StyleFamily());
}

// ce1 is declared green in content and red in styles, and green wins; the second table-cell
// default-style replaces the first whole, so 9pt survives and the colour does not.
TEST(StyleSetBuild, ContentReplacesStylesAndLaterReplacesEarlier) {
    StyleSet set = build(automatic(cell_style("ce1", "", cell_props("fo:background-color=\"#00ff00\""))) +
                             "<office:styles>"
                             "<style:default-style style:family=\"table-cell\">" +
                             text_props("fo:color=\"#111111\"") +
                             "</style:default-style>"
                             "<style:default-style style:family=\"table-cell\">" +
                             text_props("fo:font-size=\"9pt\"") + "</style:default-style></office:styles>",
                         "<office:styles>" + cell_style("ce1", "", cell_props("fo:background-color=\"#ff0000\"")) +
                             "</office:styles>");
    auto ce1 = set.resolve(StyleFamily::TableCell, "ce1");
    EXPECT_EQ(ce1->cell_background, (Rgb{0, 255, 0}));
    EXPECT_FALSE(ce1->color);  // the first default style is gone
    EXPECT_EQ(ce1->font_size, (FontSize{FontSize::Kind::Points, 9}));
    // Both ce1 declarations share one entry, and default styles are not counted here.
    EXPECT_EQ(set.styles.size(), 1u);
}

// Declarations missing their name attribute are dropped, as is a fill image without an href; a
// style without a family is still kept under the default family.
TEST(StyleSetBuild, RecordsEntryFieldsAndSkipsDeclarationsWithoutTheirName) {
    StyleSet set = build(
        "<office:styles>"
        "<style:style style:name=\"Heading\" style:display-name=\"Heading 1\" style:family=\"paragraph\""
        " style:parent-style-name=\"Standard\"/>"
        "<style:style style:family=\"paragraph\"/>"
        "<style:style style:name=\"nofamily\"/>"
        "<text:list-style style:name=\"L1\"/><text:list-style/>"
        "<draw:gradient draw:name=\"g\"/><draw:gradient/>"
        "<draw:fill-image draw:name=\"img\" xlink:href=\"Pictures/a.png\"/>"
        "<draw:fill-image draw:name=\"nohref\"/>"
        "</office:styles>"
        "<office:master-styles><style:master-page style:name=\"Default\"/><style:master-page/>"
        "</office:master-styles>");
    const StyleEntry* heading = set.find_style(StyleFamily::Paragraph, "Heading");
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->display_name, "Heading 1");
    EXPECT_EQ(heading->parent_name, "Standard");
    EXPECT_TRUE(heading->element.name().matches(xml::Namespace::Style, "style"));
    EXPECT_TRUE(set.find_style(StyleFamily(), "nofamily"));
    // Heading and nofamily; the unnamed paragraph style is not stored.
    EXPECT_EQ(set.styles.size(), 2u);
    EXPECT_EQ(set.list_styles.size(), 1u);
    EXPECT_EQ(set.gradients.size(), 1u);
    EXPECT_EQ(set.fill_images.size(), 1u);
    EXPECT_EQ(set.fill_images.at("img"), "Pictures/a.png");
    EXPECT_EQ(set.master_pages.size(), 1u);
    EXPECT_TRUE(set.master_pages.contains("Default"));
}

// Neither style:styles nor an office:styles nested inside office:body is read as a container, so
// neither a nor b is recorded.
TEST(StyleSetBuild, IgnoresContainersOutsideTheOfficeNamespace) {
    StyleSet set = build("<style:styles>" + cell_style("a", "", "") + "</style:styles>"
                         "<office:body><office:styles>" + cell_style("b", "", "") + "</office:styles></office:body>");
    EXPECT_TRUE(set.styles.empty());
}

// Each face maps its name to its family with single quotes removed; the decoded double quotes
// stay.
TEST(StyleSetBuild, FontFacesLoseSingleQuotesOnly) {
    StyleSet set = build(
        "<office:font-face-decls>"
        "<style:font-face style:name=\"Liberation Sans\" svg:font-family=\"'Liberation Sans'\"/>"
        "<style:font-face style:name=\"Quoted\" svg:font-family=\"&quot; Q &quot;\"/>"
        "<style:font-face style:name=\"'Bare'\"/>"
        "<style:font-face svg:font-family=\"Nameless\"/>"
        "</office:font-face-decls>");
    EXPECT_EQ(set.font_faces.at("Liberation Sans"), "Liberation Sans");
    EXPECT_EQ(set.font_faces.at("Quoted"), "\" Q \"");
    // With no svg:font-family the name itself, stripped of quotes, is the family.
    EXPECT_EQ(set.font_faces.at("'Bare'"), "Bare");
    // The face without a name is not stored.
    EXPECT_EQ(set.font_faces.size(), 3u);
}

// Layouts start as US Letter, 612 by 792 pt, with 72 pt margins, and only the first properties
// element is read.
TEST(StyleSetBuild, PageLayoutsHaveLetterDefaultsAndReadTheFirstProperties) {
    StyleSet set = build(
        "<office:automatic-styles>"
        "<style:page-layout style:name=\"bare\"/>"
        "<style:page-layout style:name=\"pm\">"
        "<style:page-layout-properties fo:page-width=\"21cm\" fo:page-height=\"tall\""
        " fo:margin=\"2cm\" fo:margin-top=\"1in\" fo:margin-left=\"x\"/>"
        "<style:page-layout-properties fo:page-height=\"1pt\"/>"
        "</style:page-layout>"
        "</office:automatic-styles>");
    const PageLayout& bare = set.page_layouts.at("bare");
    EXPECT_EQ(bare.width_pt, 612.0f);
    EXPECT_EQ(bare.height_pt, 792.0f);
    EXPECT_EQ(bare.margins, (Sides{72.0f, 72.0f, 72.0f, 72.0f}));
    const PageLayout& pm = set.page_layouts.at("pm");
    // 21cm is 21 × 72 / 2.54 ≈ 595.28 pt.
    EXPECT_FLOAT_EQ(pm.width_pt, 21.0f * 72.0f / 2.54f);
    // "tall" does not parse, so the default height stays, and the second element's 1pt is never
    // read.
    EXPECT_EQ(pm.height_pt, 792.0f);
    // fo:margin 2cm gives 2 × 72 / 2.54 ≈ 56.69 pt on every side; the unparseable margin-left
    // keeps that value.
    EXPECT_FLOAT_EQ(*pm.margins.left, 56.692913f);
    EXPECT_FLOAT_EQ(*pm.margins.right, 56.692913f);
    EXPECT_FLOAT_EQ(*pm.margins.bottom, 56.692913f);
    // margin-top 1in overrides the shorthand with 72 pt.
    EXPECT_EQ(*pm.margins.top, 72.0f);
}

TEST(StyleSetBuild, GradientsReadAnglesPercentagesAndColours) {
    struct Case {
        const char* attributes;
        float angle;
        float border;
    };
    // A bare angle is read in tenths of a degree (450 gives 45), "deg" with surrounding spaces is
    // accepted, and rad or infinite values give 0. A border needs a percent sign: 20% gives 0.2,
    // plain 20 gives 0.
    const Case cases[] = {
        {"draw:angle=\"450\"", 45.0f, 0},      {"draw:angle=\"30deg\"", 30.0f, 0},
        {"draw:angle=\" 15 deg \"", 15.0f, 0}, {"draw:angle=\"1rad\"", 0, 0},
        {"draw:border=\"20%\"", 0, 0.2f},      {"draw:border=\"20\"", 0, 0},
        {"draw:angle=\"infdeg\"", 0, 0},     {"draw:angle=\"-inf\"", 0, 0},
    };
    for (const auto& c : cases) {
        StyleSet set = build(std::string("<office:styles><draw:gradient draw:name=\"g\" ") + c.attributes +
                             "/></office:styles>");
        const Gradient& g = set.gradients.at("g");
        EXPECT_FLOAT_EQ(g.angle, c.angle) << c.attributes;
        EXPECT_FLOAT_EQ(g.border, c.border) << c.attributes;
    }
    StyleSet set = build(
        "<office:styles><draw:gradient draw:name=\"g\" draw:style=\"ellipsoid\" draw:start-color=\"#102030\""
        " draw:end-color=\"blue\" draw:cx=\"50%\" draw:cy=\"25 %\"/>"
        "<draw:gradient draw:name=\"h\" draw:style=\"Radial\"/></office:styles>");
    const Gradient& g = set.gradients.at("g");
    EXPECT_EQ(g.style, GradientStyle::Ellipsoid);
    EXPECT_EQ(g.start_color, (Rgb{0x10, 0x20, 0x30}));
    // "blue" is not parsed, so the end colour stays white.
    EXPECT_EQ(g.end_color, (Rgb{255, 255, 255}));
    EXPECT_FLOAT_EQ(g.cx, 0.5f);
    // A space before the percent sign is accepted: "25 %" gives 0.25.
    EXPECT_FLOAT_EQ(g.cy, 0.25f);
    // Style names are case-sensitive, so "Radial" falls back to Linear.
    EXPECT_EQ(set.gradients.at("h").style, GradientStyle::Linear);
}

// The default style applies first, then Base, then ce1, each overriding the one before.
TEST(StyleResolve, AppliesDefaultThenAncestorsThenTheStyle) {
    StyleSet set = build(
        "<office:styles><style:default-style style:family=\"table-cell\">" +
        text_props("fo:font-size=\"10pt\" fo:color=\"#010101\" fo:font-weight=\"bold\"") +
        "</style:default-style>" + cell_style("Base", "", text_props("fo:font-size=\"12pt\" style:font-name=\"F\"")) +
        "</office:styles>" +
        automatic(cell_style("ce1", "Base", text_props("fo:font-weight=\"normal\"") +
                                              cell_props("fo:background-color=\"#ff0000\""))) +
        "<office:font-face-decls><style:font-face style:name=\"F\" svg:font-family=\"'Fam'\"/>"
        "</office:font-face-decls>");
    auto ce1 = set.resolve(StyleFamily::TableCell, "ce1");
    // The default's 10pt is overridden by Base's 12pt.
    EXPECT_EQ(ce1->font_size, (FontSize{FontSize::Kind::Points, 12}));
    EXPECT_EQ(ce1->color, (Rgb{1, 1, 1}));
    EXPECT_EQ(ce1->bold, false);
    // Base's font name F is looked up in the font faces, giving Fam with its quotes removed.
    EXPECT_EQ(ce1->font_family, "Fam");
    EXPECT_EQ(ce1->cell_background, (Rgb{255, 0, 0}));
    // Resolving Base alone keeps the default's bold and has no background from ce1.
    auto base = set.resolve(StyleFamily::TableCell, "Base");
    EXPECT_EQ(base->bold, true);
    EXPECT_FALSE(base->cell_background);
}

// An unknown name resolves to the family default, and repeated lookups return the same shared
// object.
TEST(StyleResolve, UnknownNamesGiveTheDefaultStyleShared) {
    StyleSet set = build("<office:styles><style:default-style style:family=\"table-cell\">" +
                         cell_props("fo:wrap-option=\"wrap\"") + "</style:default-style></office:styles>");
    auto first = set.resolve(StyleFamily::TableCell, "missing");
    EXPECT_EQ(first->wrap, true);
    EXPECT_EQ(set.resolve(StyleFamily::TableCell, "missing"), first);
    // Table rows have no default here, so the result is an empty style with normal line height.
    auto row = set.resolve(StyleFamily::TableRow, "missing");
    EXPECT_EQ(*row, ResolvedStyle{});
    EXPECT_EQ(row->line_height.kind, LineHeight::Kind::Normal);
    EXPECT_EQ(set.resolve(StyleFamily::TableRow, "missing"), row);
}

// ce1's parent P is a paragraph style; looking P up among table-cell styles finds nothing, so P's
// colour is not inherited.
TEST(StyleResolve, ParentsAreLookedUpInTheSameFamilyOnly) {
    StyleSet set = build(automatic(
        "<style:style style:name=\"P\" style:family=\"paragraph\">" + text_props("fo:color=\"#00ff00\"") +
        "</style:style>" + cell_style("ce1", "P", text_props("fo:font-style=\"italic\""))));
    auto ce1 = set.resolve(StyleFamily::TableCell, "ce1");
    EXPECT_EQ(ce1->italic, true);
    EXPECT_FALSE(ce1->color);
}

TEST(StyleResolve, ACycleStopsAndAppliesEachStyleOnce) {
    // A -> B -> A: B's properties, then A's.
    StyleSet set = build(automatic(
        cell_style("A", "B", text_props("fo:color=\"#aa0000\"")) +
        cell_style("B", "A", text_props("fo:color=\"#bb0000\" fo:font-style=\"italic\"")) +
        cell_style("S", "S", text_props("fo:font-size=\"7pt\""))));
    // The walk A, B stops when A repeats; B is applied, then A, so A's colour wins and B's italic
    // remains.
    auto a = set.resolve(StyleFamily::TableCell, "A");
    EXPECT_EQ(a->color, (Rgb{0xaa, 0, 0}));
    EXPECT_EQ(a->italic, true);
    auto b = set.resolve(StyleFamily::TableCell, "B");
    EXPECT_EQ(b->color, (Rgb{0xbb, 0, 0}));
    // A self-parented style is applied once.
    EXPECT_EQ(set.resolve(StyleFamily::TableCell, "S")->font_size, (FontSize{FontSize::Kind::Points, 7}));
}

// The memo fills several entries per walk; every entry must be what a fresh set resolves
// for that name alone, whatever was asked for before.
TEST(StyleResolve, MemoGivesTheSameResultInAnyOrder) {
    // X1 -> X2 -> X3 -> X4 -> X5 -> X3 (a cycle entered from a stem), Y -> X4, Z -> Y.
    auto props = [](const char* color, const char* size, const char* weight) {
        // A null argument leaves that attribute out, so a style sets only the properties it is
        // given.
        std::string attributes;
        if (color) attributes += std::string(" fo:color=\"") + color + "\"";
        if (size) attributes += std::string(" fo:font-size=\"") + size + "\"";
        if (weight) attributes += std::string(" fo:font-weight=\"") + weight + "\"";
        return text_props(attributes);
    };
    std::string declarations = automatic(
        cell_style("X1", "X2", props("#000001", nullptr, nullptr)) +
        cell_style("X2", "X3", props(nullptr, "2pt", nullptr)) +
        cell_style("X3", "X4", props("#000003", nullptr, "bold")) +
        cell_style("X4", "X5", props(nullptr, "4pt", "normal")) +
        cell_style("X5", "X3", props("#000005", nullptr, nullptr)) +
        cell_style("Y", "X4", props(nullptr, nullptr, "900")) +
        cell_style("Z", "Y", props("zz", nullptr, nullptr)));
    const char* names[] = {"X1", "X2", "X3", "X4", "X5", "Y", "Z"};
    // For each starting name, a warmed set resolves it first, then every name is compared with a
    // fresh set that resolves only that name.
    for (const char* first : names) {
        StyleSet warmed = build(declarations);
        warmed.resolve(StyleFamily::TableCell, first);
        for (const char* name : names) {
            StyleSet fresh = build(declarations);
            EXPECT_EQ(*warmed.resolve(StyleFamily::TableCell, name), *fresh.resolve(StyleFamily::TableCell, name))
                << name << " after " << first;
        }
    }
    StyleSet set = build(declarations);
    auto x4 = set.resolve(StyleFamily::TableCell, "X4");  // X4, X5, X3: X3 then X5 then X4 applied
    // X3 gives #000003 and bold, X5 then gives #000005, and X4 last sets 4pt and normal weight.
    EXPECT_EQ(x4->color, (Rgb{0, 0, 5}));
    EXPECT_EQ(x4->bold, false);
    EXPECT_EQ(x4->font_size, (FontSize{FontSize::Kind::Points, 4}));
    // X4 gives 4pt and normal, X3 gives bold, and X5 applied last sets the colour to #000005.
    auto x5 = set.resolve(StyleFamily::TableCell, "X5");  // X5, X3, X4
    EXPECT_EQ(x5->color, (Rgb{0, 0, 5}));
    EXPECT_EQ(x5->bold, true);
    // Z's chain passes X5 and X3, which set colours, yet Z's unparseable "zz" leaves no colour at
    // all.
    EXPECT_FALSE(set.resolve(StyleFamily::TableCell, "Z")->color);
}

// A quadratic walk or a recursive one would not finish or would overflow the stack here.
TEST(StyleResolve, LongChainsAndLongCyclesResolveInLinearTime) {
    constexpr int COUNT = 30000;
    std::string chain, cycle;
    for (int i = 0; i < COUNT; ++i) {
        // The last style of the plain chain has no parent.
        std::string parent = i + 1 < COUNT ? std::to_string(i + 1) : "";
        // Every thousandth style sets its size to its own index, for example style 2000 to 2000pt.
        std::string props = i % 1000 == 0 ? text_props("fo:font-size=\"" + std::to_string(i) + "pt\"") : "";
        chain += cell_style(std::to_string(i), parent, props);
        // The cycle closes because c29999's parent is c0.
        cycle += cell_style("c" + std::to_string(i), "c" + std::to_string((i + 1) % COUNT), props);
    }
    StyleSet set = build(automatic(chain + cycle));
    // Resolving from the end in steps of 7 leaves the memo partly filled before the checks below.
    for (int i = COUNT - 1; i >= 0; i -= 7) set.resolve(StyleFamily::TableCell, std::to_string(i));
    EXPECT_EQ(set.resolve(StyleFamily::TableCell, "0")->font_size, (FontSize{FontSize::Kind::Points, 0}));
    // The nearest style on 1999's chain that sets a size is 2000.
    EXPECT_EQ(set.resolve(StyleFamily::TableCell, "1999")->font_size, (FontSize{FontSize::Kind::Points, 2000}));
    for (int i = 0; i < COUNT; i += 3) set.resolve(StyleFamily::TableCell, "c" + std::to_string(i));
    // c1's chain is c1 .. c29999, c0: the nearest size is set by c1000.
    EXPECT_EQ(set.resolve(StyleFamily::TableCell, "c1")->font_size, (FontSize{FontSize::Kind::Points, 1000}));
    // c29999's chain is c29999, c0, c1 and onward; c0 is the nearest that sets a size, giving 0pt.
    EXPECT_EQ(set.resolve(StyleFamily::TableCell, "c29999")->font_size, (FontSize{FontSize::Kind::Points, 0}));
}

}  // namespace
}  // namespace zavu::core
