// The tree pieces of setting a cell: splitting runs, writing a cell's value and the
// white-space form of its paragraphs.
#include "core/edit.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/support/edit_fixture.hpp"
#include "core/xml/reader.hpp"

namespace zavu::core {
namespace {

using test::parse_fragment;
using test::xml_text;
using xml::Namespace;
using xml::XmlElement;
using xml::XmlNode;

// Builds the element and attribute names once from a root that carries the fixture's namespace
// declarations, so every test below writes with the same prefixes.
const CellQNames& names() {
    static const CellQNames n = CellQNames::for_root(parse_fragment("<r" + test::namespace_declarations() + "/>"));
    return n;
}

// ---- split_repeated and with_repeat

struct SplitCase {
    const char* name;
    const char* row;       // a row whose child 1 is the run
    std::uint64_t offset;  // within the run
    std::size_t target;    // expected index of the single element
    // The row as it reads after the split.
    const char* after;
};

// Gives each parameter its case name in failure messages and generated test names, in place of a
// byte dump of the struct.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitRepeated : public ::testing::TestWithParam<SplitCase> {};

// split_repeated cuts the run into an optional run before, one single element at the offset, and
// an optional run after, and returns that single element's index. For example, Middle has a repeat
// of 5 at offset 2, which gives runs of 2, 1 and 2, so the single element sits at child 2.
TEST_P(SplitRepeated, WritesAtMostThreeElements) {
    const SplitCase& c = GetParam();
    XmlElement row = parse_fragment(c.row);
    const XmlElement& run = row.child(1).element();
    // A missing repeat attribute, or one that does not read as an unsigned number such as "x",
    // counts as a run of one.
    const std::uint64_t repeat = xml::attr_unsigned(run, Namespace::Table, "number-columns-repeated").value_or(1);
    EXPECT_EQ(split_repeated(row, 1, c.offset, repeat, names().columns_repeat), c.target);
    EXPECT_EQ(xml_text(row), c.after);
}

// These cases cover the edges. Offset 0 writes nothing before the single element. The last offset
// writes nothing after it. Offset 3 of 5 leaves a run of one after it, written with no repeat
// attribute. A copied run keeps its children in each piece. An unreadable repeat leaves the row
// untouched.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitRepeated,
    ::testing::Values(
        SplitCase{"Middle",
                  "<table:table-row><a/><table:table-cell table:style-name=\"s\" table:number-columns-repeated=\"5\"/>"
                  "<z/></table:table-row>",
                  2, 2,
                  "<table:table-row><a/><table:table-cell table:style-name=\"s\" table:number-columns-repeated=\"2\"/>"
                  "<table:table-cell table:style-name=\"s\"/>"
                  "<table:table-cell table:style-name=\"s\" table:number-columns-repeated=\"2\"/><z/></table:table-row>"},
        SplitCase{"FirstPositionWritesNoRunBefore",
                  "<table:table-row><a/><table:table-cell table:number-columns-repeated=\"5\"/></table:table-row>", 0, 1,
                  "<table:table-row><a/><table:table-cell/><table:table-cell table:number-columns-repeated=\"4\"/>"
                  "</table:table-row>"},
        SplitCase{"NextToLastLeavesASingleElementAfter",
                  "<table:table-row><a/><table:table-cell table:number-columns-repeated=\"5\"/></table:table-row>", 3, 2,
                  "<table:table-row><a/><table:table-cell table:number-columns-repeated=\"3\"/><table:table-cell/>"
                  "<table:table-cell/></table:table-row>"},
        SplitCase{"LastPositionWritesNoRunAfter",
                  "<table:table-row><a/><table:table-cell table:number-columns-repeated=\"5\"/></table:table-row>", 4, 2,
                  "<table:table-row><a/><table:table-cell table:number-columns-repeated=\"4\"/><table:table-cell/>"
                  "</table:table-row>"},
        SplitCase{"ARunOfTwoLeavesNoRepeatAttribute",
                  "<table:table-row><a/><table:table-cell table:number-columns-repeated=\"2\"><text:p>v</text:p>"
                  "</table:table-cell></table:table-row>",
                  1, 2,
                  "<table:table-row><a/><table:table-cell><text:p>v</text:p></table:table-cell>"
                  "<table:table-cell><text:p>v</text:p></table:table-cell></table:table-row>"},
        SplitCase{"NoRunIsLeftAlone",
                  "<table:table-row><a/><table:table-cell table:number-columns-repeated=\"x\"/></table:table-row>", 0, 1,
                  "<table:table-row><a/><table:table-cell table:number-columns-repeated=\"x\"/></table:table-row>"},
        SplitCase{"TheRepeatAttributeIsFoundByNamespaceWhateverItsPrefix",
                  "<table:table-row><a/><table:table-cell xmlns:t=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                  "t:number-columns-repeated=\"3\"/></table:table-row>",
                  1, 2,
                  "<table:table-row><a/><table:table-cell xmlns:t=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\"/>"
                  "<table:table-cell xmlns:t=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\"/>"
                  "<table:table-cell xmlns:t=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\"/></table:table-row>"}));

// A whole-sheet row run is split at offset 500000. That leaves 500000 rows before the single row,
// and 1048576 - 500000 - 1 = 548575 rows after it. Each row keeps one cell element repeated 1024
// times, never 1024 cells.
TEST(SplitRepeated, AMillionRowRunBecomesThreeElementsSharingTheOriginalCells) {
    XmlElement table = parse_fragment(
        "<table:table><table:table-row table:number-rows-repeated=\"1048576\">"
        "<table:table-cell table:number-columns-repeated=\"1024\"/></table:table-row></table:table>");
    // This copy is taken before the split, so the check below compares the new middle row's cell
    // with the cell as it was.
    const XmlElement original = table;
    EXPECT_EQ(split_repeated(table, 0, 500000, 1048576, names().rows_repeat), 1u);
    ASSERT_EQ(table.child_count(), 3u);
    EXPECT_EQ(xml::attr_value(table.child(0).element(), Namespace::Table, "number-rows-repeated"), "500000");
    EXPECT_EQ(xml::attr_value(table.child(2).element(), Namespace::Table, "number-rows-repeated"), "548575");
    // The cells were not copied, let alone expanded.
    EXPECT_TRUE(table.child(1).element().child(0).element().shares_storage_with(
        original.child(0).element().child(0).element()));
}

// with_repeat returns a changed copy and leaves its argument alone, as the last check shows. A
// count above one rewrites the attribute where it stands. A count of one or zero removes it, so
// the following 12 is appended after the style name.
TEST(WithRepeat, SetsInPlaceAppendsOrRemoves) {
    const XmlElement cell = parse_fragment(
        "<table:table-cell table:number-columns-repeated=\"9\" table:style-name=\"s\"/>");
    EXPECT_EQ(xml_text(with_repeat(cell, 3, names().columns_repeat)),
              "<table:table-cell table:number-columns-repeated=\"3\" table:style-name=\"s\"/>");
    EXPECT_EQ(xml_text(with_repeat(cell, 1, names().columns_repeat)), "<table:table-cell table:style-name=\"s\"/>");
    EXPECT_EQ(xml_text(with_repeat(with_repeat(cell, 0, names().columns_repeat), 12, names().columns_repeat)),
              "<table:table-cell table:style-name=\"s\" table:number-columns-repeated=\"12\"/>");
    EXPECT_EQ(xml_text(cell), "<table:table-cell table:number-columns-repeated=\"9\" table:style-name=\"s\"/>");
}

// A new row gets a start and end tag because it holds a cell. The new cell has no content, so it
// stays an empty-element tag.
TEST(NewElements, RowHoldsOneCellAndTheCellIsEmpty) {
    EXPECT_EQ(xml_text(new_row_element(names())), "<table:table-row><table:table-cell/></table:table-row>");
    EXPECT_FALSE(new_row_element(names()).self_closing());
    EXPECT_TRUE(new_cell_element(names()).self_closing());
}

// The names take whatever prefix the root binds to each namespace URI. A namespace the root does
// not declare falls back to its default prefix. declares_calcext is true only when the root binds
// the calcext namespace.
TEST(CellQNames, CarryTheRootsOwnPrefixes) {
    const XmlElement root = parse_fragment(
        "<r xmlns:t=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:o=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"/>");
    const CellQNames n = CellQNames::for_root(root);
    EXPECT_EQ(n.cell.prefix(), "t");
    EXPECT_EQ(n.value_type.prefix(), "o");
    EXPECT_EQ(n.paragraph.prefix(), "text");  // not declared: the default prefix
    EXPECT_FALSE(declares_calcext(root));
    EXPECT_TRUE(declares_calcext(parse_fragment("<r" + test::namespace_declarations() + "/>")));
}

// ---- write_cell_value

struct ValueCase {
    const char* name;
    CellValue value;
    // Whether calcext:value-type is written alongside office:value-type.
    bool calcext;
    std::string after;  // the cell as written
};

// Gives each parameter its case name in failure messages and generated test names.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class WriteCellValue : public ::testing::TestWithParam<ValueCase> {};

// A cell holding every value attribute, a formula, foreign attributes, paragraphs with spans
// and an annotation.
constexpr const char* FULL_CELL =
    "<table:table-cell table:style-name=\"ce1\" office:value-type=\"float\" office:value=\"3\" "
    "office:boolean-value=\"true\" office:date-value=\"2020-01-01\" office:time-value=\"PT1H\" "
    "office:string-value=\"s\" office:currency=\"EUR\" calcext:value-type=\"float\" table:formula=\"of:=1+2\" "
    "x:keep=\"1\" table:number-columns-spanned=\"2\">"
    "<text:p>old <text:span>x</text:span></text:p><office:annotation><text:p>note</text:p></office:annotation>"
    "<text:p/></table:table-cell>";

// These attributes survive every write, in their first order: the style, a foreign attribute and
// the span. All value attributes and the formula are removed.
constexpr const char* KEPT = "<table:table-cell table:style-name=\"ce1\" x:keep=\"1\" table:number-columns-spanned=\"2\"";
// The annotation is kept. The old paragraphs, including the empty one after it, are removed, and
// the new paragraphs follow the annotation.
constexpr const char* NOTE = "<office:annotation><text:p>note</text:p></office:annotation>";

// Builds the expected cell: the kept attributes, then the value attributes written for the new
// value, then the annotation, then the new paragraphs.
std::string kept(std::string_view attrs, std::string_view paragraphs) {
    return std::string(KEPT) + std::string(attrs) + ">" + NOTE + std::string(paragraphs) + "</table:table-cell>";
}

TEST_P(WriteCellValue, ReplacesValueAttributesAndParagraphsOnly) {
    const ValueCase& c = GetParam();
    XmlElement cell = parse_fragment(FULL_CELL);
    write_cell_value(cell, c.value, names(), c.calcext);
    EXPECT_EQ(xml_text(cell), c.after);
}

// Numbers are written in full digits, so 1e21 shows no exponent. A percentage of 0.5 displays as
// 50%. office:currency appears only when there is a code. Booleans display as TRUE. Text "TRUE"
// stays a string. Text is split on line feeds, so "a\n\nb\n" gives a, empty, b, empty. Empty
// writes neither a type nor a paragraph.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteCellValue,
    ::testing::Values(
        ValueCase{"Float", CellValue::Float{-2.5}, true,
                  kept(" office:value-type=\"float\" calcext:value-type=\"float\" office:value=\"-2.5\"",
                              "<text:p>-2.5</text:p>")},
        ValueCase{"FloatWithoutCalcext", CellValue::Float{1e21}, false,
                  kept(" office:value-type=\"float\" office:value=\"1000000000000000000000\"",
                              "<text:p>1000000000000000000000</text:p>")},
        ValueCase{"Percentage", CellValue::Percentage{0.5}, false,
                  kept(" office:value-type=\"percentage\" office:value=\"0.5\"", "<text:p>50%</text:p>")},
        ValueCase{"CurrencyWithCode", CellValue::Currency{"EUR", 0.1}, false,
                  kept(" office:value-type=\"currency\" office:value=\"0.1\" office:currency=\"EUR\"",
                              "<text:p>0.1</text:p>")},
        ValueCase{"CurrencyWithoutCode", CellValue::Currency{std::nullopt, 7}, false,
                  kept(" office:value-type=\"currency\" office:value=\"7\"", "<text:p>7</text:p>")},
        ValueCase{"Date", CellValue::Date{"2024-02-29T10:00:00"}, false,
                  kept(" office:value-type=\"date\" office:date-value=\"2024-02-29T10:00:00\"",
                              "<text:p>2024-02-29T10:00:00</text:p>")},
        ValueCase{"Time", CellValue::Time{"PT12H30M"}, false,
                  kept(" office:value-type=\"time\" office:time-value=\"PT12H30M\"", "<text:p>PT12H30M</text:p>")},
        ValueCase{"Boolean", CellValue::Boolean{true}, true,
                  kept(" office:value-type=\"boolean\" calcext:value-type=\"boolean\" office:boolean-value=\"true\"",
                              "<text:p>TRUE</text:p>")},
        ValueCase{"TextThatLooksLikeABoolean", CellValue::Text{"TRUE"}, true,
                  kept(" office:value-type=\"string\" calcext:value-type=\"string\"", "<text:p>TRUE</text:p>")},
        ValueCase{"TextLinesBecomeParagraphsAndATrailingLineFeedAnEmptyOne", CellValue::Text{"a\n\nb\n"}, false,
                  kept(" office:value-type=\"string\"", "<text:p>a</text:p><text:p/><text:p>b</text:p><text:p/>")},
        ValueCase{"EmptyWritesNoTypeAndNoParagraph", CellValue::Empty{}, true, kept("", "")}));

// With the paragraph gone and no annotation, the cell has no children left and is written back as
// an empty-element tag.
TEST(WriteCellValue, EmptyOnACellWithNothingElseLeavesAnEmptyElementTag) {
    XmlElement cell = parse_fragment(
        "<table:table-cell table:style-name=\"ce1\" table:number-columns-spanned=\"2\" office:value-type=\"string\">"
        "<text:p>x</text:p></table:table-cell>");
    write_cell_value(cell, CellValue::Empty{}, names(), true);
    EXPECT_EQ(xml_text(cell), "<table:table-cell table:style-name=\"ce1\" table:number-columns-spanned=\"2\"/>");
    EXPECT_TRUE(cell.self_closing());
}

// Writing a paragraph into an empty-element cell turns it into a start and end tag pair.
TEST(WriteCellValue, AnEmptyElementCellGivenTextGetsAnEndTag) {
    XmlElement cell = parse_fragment("<table:table-cell/>");
    write_cell_value(cell, CellValue::Text{"x"}, names(), false);
    EXPECT_FALSE(cell.self_closing());
    EXPECT_EQ(xml_text(cell), "<table:table-cell office:value-type=\"string\"><text:p>x</text:p></table:table-cell>");
}

// ---- write_paragraph_text

struct SpaceCase {
    const char* name;
    const char* text;  // the paragraph's one text node
    const char* after;
};

void PrintTo(const SpaceCase& c, std::ostream* os) { *os << c.name; }

class ParagraphSpaces : public ::testing::TestWithParam<SpaceCase> {};

TEST_P(ParagraphSpaces, TextBecomesOdfWhiteSpace) {
    const SpaceCase& c = GetParam();
    XmlElement p(xml::QName::make("text", "p", Namespace::Text));
    p.push_child(XmlNode::make_text(c.text));
    // Starting true makes a space at the very start of the paragraph count as following white
    // space, so it is written as text:s. The call updates the flag as it walks.
    bool state = true;
    // "text" is the prefix used for the text:s, text:tab and text:line-break elements the call
    // creates.
    write_paragraph_text(p, "text", state);
    EXPECT_EQ(xml_text(p), c.after);
    // What a reader makes of the form is the text again, carriage returns gone.
    std::string expected = c.text;
    std::erase(expected, '\r');
    EXPECT_EQ(xml::text_content(p), expected);
}

// In each space run the first space stays literal and the rest become one text:s, with text:c only
// when more than one. Leading spaces, and spaces after a tab or line break, are all counted.
// Carriage returns are dropped without ending a run, so "a \r b" is still one run of two.
INSTANTIATE_TEST_SUITE_P(
    Table, ParagraphSpaces,
    ::testing::Values(
        SpaceCase{"SingleSpacesStay", "a b ", "<text:p>a b </text:p>"},
        SpaceCase{"DoubledSpaceKeepsOneLiteral", "a  b", "<text:p>a <text:s/>b</text:p>"},
        SpaceCase{"LongerRunsCountTheRest", "a    b", "<text:p>a <text:s text:c=\"3\"/>b</text:p>"},
        SpaceCase{"LeadingSpacesAreAllCounted", "   x", "<text:p><text:s text:c=\"3\"/>x</text:p>"},
        SpaceCase{"OneLeadingSpace", " x", "<text:p><text:s/>x</text:p>"},
        SpaceCase{"OnlyTwoSpaces", "  ", "<text:p><text:s text:c=\"2\"/></text:p>"},
        SpaceCase{"OnlyOneSpace", " ", "<text:p><text:s/></text:p>"},
        SpaceCase{"TabThenSpace", "x\t y", "<text:p>x<text:tab/><text:s/>y</text:p>"},
        SpaceCase{"LineBreakAndTrailingSpaces", "a\nb  ", "<text:p>a<text:line-break/>b <text:s/></text:p>"},
        SpaceCase{"CarriageReturnsGo", "a\r\nb\r", "<text:p>a<text:line-break/>b</text:p>"},
        SpaceCase{"SpacesAcrossACarriageReturnStayOneRun", "a \r b", "<text:p>a <text:s/>b</text:p>"},
        SpaceCase{"MultiByteTextIsCopied", "ä  ö", "<text:p>ä <text:s/>ö</text:p>"}));

// Traced: "a " ends in a space, so the space opening the span becomes text:s. Inside text:a, "  "
// after "b" gives a literal space and then text:s. The existing text:s counts as a space, so the
// space before "d" becomes text:s. x:y is skipped and does not affect the state, so " f" keeps its
// literal space. The CDATA joins its neighbouring texts as " fg  hi" and is rewritten. The flag
// ends false because the text ends in "i".
TEST(ParagraphSpaces, InlineWrappersCarryTheStateAndOtherElementsAreLeftAlone) {
    XmlElement p = parse_fragment(
        "<text:p>a <text:span> b<text:a>  c</text:a></text:span><text:s/> d<x:y> e</x:y><text:span/> f"
        "<![CDATA[g  h]]>i</text:p>");
    bool state = true;
    write_paragraph_text(p, "text", state);
    EXPECT_EQ(xml_text(p),
              "<text:p>a <text:span><text:s/>b<text:a> <text:s/>c</text:a></text:span><text:s/><text:s/>d"
              "<x:y> e</x:y><text:span/> fg <text:s/>hi</text:p>");
    EXPECT_FALSE(state);
}

// The two text nodes are joined into "a  b" before spaces are counted, so the run spans both
// nodes. New elements take the prefix passed in, here "t", while the paragraph keeps its own name.
TEST(ParagraphSpaces, AdjacentTextsAreMergedFirst) {
    XmlElement p(xml::QName::make("text", "p", Namespace::Text));
    p.push_child(XmlNode::make_text("a "));
    p.push_child(XmlNode::make_text(" b"));
    bool state = true;
    write_paragraph_text(p, "t", state);
    EXPECT_EQ(xml_text(p), "<text:p>a <t:s/>b</text:p>");
}

}  // namespace
}  // namespace zavu::core
