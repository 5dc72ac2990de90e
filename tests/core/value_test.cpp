/*
 * Checks the value layer: the number grammar and its shortest writer, white-space trimming,
 * classification of typed input, display of each value, and reading of a table cell's attributes
 * and paragraphs. Most tests run a table of cases through one function and name the failing input
 * in the message. The cell helper parses a table:table-cell with fixed namespace declarations, so
 * the read tests vary only the attributes and the content.
 */
#include "core/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/xml/reader.hpp"

namespace zavu::core {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

TEST(NumberGrammar, AcceptsTheFloatingPointForms) {
    struct Case {
        const char* text;
        double expected;
    };
    // Leading zeros, a bare point on either side, infinity in any letter case with a sign,
    // overflow to infinity and underflow to zero are all accepted.
    const Case cases[] = {
        {"0", 0},           {"42", 42},         {"+42", 42},      {"-42", -42},
        {".5", 0.5},        {"5.", 5},          {"1e3", 1000},    {"1E-3", 0.001},
        {"2.5e+2", 250},    {"00012.5000", 12.5}, {"0.1", 0.1},   {"inf", INF},
        {"-Infinity", -INF}, {"+INF", INF},     {"1e400", INF},   {"-1e400", -INF},
        {"1e-400", 0},      {"1e999999999999999999", INF},
    };
    for (const auto& c : cases) {
        auto value = parse_number(c.text);
        ASSERT_TRUE(value) << c.text;
        EXPECT_EQ(*value, c.expected) << c.text;
    }
    // NaN and negative zero get their own checks, because NaN never compares equal and -0 compares
    // equal to 0.
    auto nan = parse_number("NaN");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
    auto negative_zero = parse_number("-0");
    ASSERT_TRUE(negative_zero);
    EXPECT_TRUE(std::signbit(*negative_zero));
}

TEST(NumberGrammar, RefusesEverythingElse) {
    // Surrounding spaces, hex, grouping separators, repeated signs, fractional exponents and NaN
    // payloads are all refused.
    for (const char* text : {"", "+", "-", ".", "e5", "1e", "1e+", "1.2.3", " 1", "1 ", "0x10",
                             "nan(1)", "infin", "1,5", "1_000", "--1", "1e5.0", "\xc2\xa0" "1"}) {
        EXPECT_FALSE(parse_number(text)) << text;
    }
}

TEST(NumberGrammar, RoundsTo32BitFloatsDirectly) {
    // Comparing with a float literal checks that the text rounds straight to float, as the
    // compiler rounds the literal. Values past float range become infinity or zero, and a trailing
    // unit is refused.
    EXPECT_EQ(parse_number_f32("2.267"), 2.267f);
    EXPECT_EQ(parse_number_f32("1e39"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(parse_number_f32("1e-50"), 0.0f);
    EXPECT_FALSE(parse_number_f32("1.5cm"));
}

TEST(ShortestNumber, WritesFewestDigitsInPositionalNotation) {
    struct Case {
        double value;
        const char* text;
    };
    // Exponents are written out, so 1e21 becomes 22 digits and 1.5e-7 gets leading zeros. 0.07 *
    // 100 is not exactly 7 as a double, so its shortest round-trip form needs 16 significant
    // digits. Negative zero keeps its sign, and infinities and NaN are written as words.
    const Case cases[] = {
        {0.1, "0.1"},
        {100, "100"},
        {1, "1"},
        {-2.5e-3, "-0.0025"},
        {1e21, "1000000000000000000000"},
        {1.5e-7, "0.00000015"},
        {0.07 * 100, "7.000000000000001"},
        {-0.0, "-0"},
        {123.456, "123.456"},
        {INF, "inf"},
        {-INF, "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const auto& c : cases) EXPECT_EQ(shortest_number(c.value), c.text) << c.text;
}

TEST(ShortestNumber, LargeValuesArePaddedWithZerosNotExactBinaryDigits) {
    // The shortest digits of 1e300 are just "1". The other 300 places are filled with zeros, not
    // with the digits of the exact binary value.
    std::string text = shortest_number(1e300);
    EXPECT_EQ(text, "1" + std::string(300, '0'));
}

TEST(ShortestNumber, ReadsBackExactly) {
    // Values with long shortest forms, the smallest subnormal and the largest finite double must
    // each parse back to the same double.
    for (double value : {0.1 + 0.2, 1.0 / 3.0, 5e-324, 1.7976931348623157e308, 123456789.123456789,
                         -9007199254740993.0}) {
        auto back = parse_number(shortest_number(value));
        ASSERT_TRUE(back) << shortest_number(value);
        EXPECT_EQ(*back, value);
    }
}

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trim_white_space("\t\n\v\f\r a b \xc2\x85\xc2\xa0"), "a b");
    EXPECT_EQ(trim_white_space("\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a" "x\xe2\x80\xa8\xe2\x80\xa9"
                               "\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80"),
              "x");
    // U+200B (zero width space) is not white space; nor is a bare continuation byte.
    EXPECT_EQ(trim_white_space("\xe2\x80\x8bx"), "\xe2\x80\x8bx");
    EXPECT_EQ(trim_white_space("x\xa0"), "x\xa0");
    // Input made only of white space trims to empty.
    EXPECT_EQ(trim_white_space("   "), "");
}

TEST(ParseInput, ClassifiesTypedText) {
    struct Case {
        const char* typed;
        CellValue expected;
    };
    // Classification works on the trimmed text, but a text value keeps the input as typed, as "
    // abc " shows. TRUE and FALSE match in any case. Overflow, inf and NaN stay text even though
    // parse_number accepts them, and percent signs, comma decimals and dates are not recognised.
    const Case cases[] = {
        {"", CellValue::Empty{}},
        {"   ", CellValue::Empty{}},
        {" TRUE ", CellValue::Boolean{true}},
        {"tRuE", CellValue::Boolean{true}},
        {"False", CellValue::Boolean{false}},
        {"yes", CellValue::Text{"yes"}},
        {" 42 ", CellValue::Float{42}},
        {"1e3", CellValue::Float{1000}},
        {".5", CellValue::Float{0.5}},
        {"\xe3\x80\x80" "7\xc2\xa0", CellValue::Float{7}},
        {"1e400", CellValue::Text{"1e400"}},
        {"inf", CellValue::Text{"inf"}},
        {"NaN", CellValue::Text{"NaN"}},
        {" abc ", CellValue::Text{" abc "}},
        {"50%", CellValue::Text{"50%"}},
        {"1,5", CellValue::Text{"1,5"}},
        {"2024-01-01", CellValue::Text{"2024-01-01"}},
    };
    for (const auto& c : cases) EXPECT_EQ(CellValue::parse_input(c.typed), c.expected) << c.typed;
}

TEST(ParseInput, NegativeZeroStaysNegative) {
    // The sign bit survives parsing, and display writes the value back as "-0" rather than "0".
    CellValue value = CellValue::parse_input("-0");
    ASSERT_TRUE(value.is<CellValue::Float>());
    EXPECT_TRUE(std::signbit(value.get_if<CellValue::Float>()->value));
    EXPECT_EQ(value.display_text(), "-0");
}

TEST(DisplayText, WritesEachVariant) {
    struct Case {
        CellValue value;
        const char* text;
    };
    // A percentage shows its stored fraction times 100 with a % sign, so 0.07 shows
    // 7.000000000000001%. Currency shows the number without its code. Dates and times show the
    // stored text even when it names no real moment.
    const Case cases[] = {
        {CellValue::Empty{}, ""},
        {CellValue::Float{0.1}, "0.1"},
        {CellValue::Float{100}, "100"},
        {CellValue::Percentage{0.07}, "7.000000000000001%"},
        {CellValue::Percentage{0.5}, "50%"},
        {CellValue::Currency{"EUR", 12.5}, "12.5"},
        {CellValue::Currency{std::nullopt, 3}, "3"},
        {CellValue::Date{"2024-02-30T25:00"}, "2024-02-30T25:00"},
        {CellValue::Time{"PT12H"}, "PT12H"},
        {CellValue::Boolean{true}, "TRUE"},
        {CellValue::Boolean{false}, "FALSE"},
        {CellValue::Text{" x "}, " x "},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.display_text(), c.text) << c.text;
}

// A table:table-cell element with the given attributes and content.
xml::XmlElement cell(const std::string& attributes, const std::string& content = "") {
    // The text namespace is declared under two prefixes and a foreign namespace under o, so the
    // read tests can show that names are matched by namespace, not by prefix.
    std::string text =
        "<table:table-cell xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
        " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
        " xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\""
        " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
        " xmlns:t=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
        " xmlns:o=\"urn:example:other\" " +
        attributes + ">" + content + "</table:table-cell>";
    // A parse failure is recorded and an empty element is returned, so the case then fails at its
    // comparison.
    auto element = xml::parse_xml(text, "content.xml");
    EXPECT_TRUE(element) << text;
    return element ? std::move(*element) : xml::XmlElement();
}

TEST(ReadCellValue, ReadsEachValueType) {
    struct Case {
        const char* attributes;
        const char* content;
        CellValue expected;
    };
    // Typed values come from the value attribute alone: a missing or space-padded office:value
    // gives Empty, never the paragraph text. Boolean values are trimmed but case-sensitive, dates
    // are kept verbatim, and an empty office:string-value wins over the shown paragraph. An
    // unknown type, or a type in the foreign namespace, falls back to the paragraph text, while a
    // value-type given only in calcext yields Empty.
    const Case cases[] = {
        {"office:value-type=\"float\" office:value=\"1.5\"", "<text:p>1,50</text:p>", CellValue::Float{1.5}},
        {"office:value-type=\"float\" office:value=\" 1.5\"", "<text:p>1,50</text:p>", CellValue::Empty{}},
        {"office:value-type=\"float\"", "<text:p>7</text:p>", CellValue::Empty{}},
        {"office:value-type=\"float\" office:value=\"1e999\"", "", CellValue::Float{INF}},
        {"office:value-type=\"percentage\" office:value=\"0.25\"", "", CellValue::Percentage{0.25}},
        {"office:value-type=\"currency\" office:currency=\"EUR\" office:value=\"3\"", "",
         CellValue::Currency{"EUR", 3}},
        {"office:value-type=\"currency\" office:value=\"3\"", "", CellValue::Currency{std::nullopt, 3}},
        {"office:value-type=\"currency\" office:currency=\"EUR\"", "", CellValue::Empty{}},
        {"office:value-type=\"date\" office:date-value=\" 2024-13-01 \"", "",
         CellValue::Date{" 2024-13-01 "}},
        {"office:value-type=\"date\"", "<text:p>x</text:p>", CellValue::Empty{}},
        {"office:value-type=\"time\" office:time-value=\"PT01H\"", "", CellValue::Time{"PT01H"}},
        {"office:value-type=\"boolean\" office:boolean-value=\" true \"", "", CellValue::Boolean{true}},
        {"office:value-type=\"boolean\" office:boolean-value=\"false\"", "", CellValue::Boolean{false}},
        {"office:value-type=\"boolean\" office:boolean-value=\"True\"", "", CellValue::Empty{}},
        {"office:value-type=\"boolean\"", "", CellValue::Empty{}},
        {"office:value-type=\"string\" office:string-value=\"\"", "<text:p>shown</text:p>", CellValue::Text{""}},
        {"office:value-type=\"string\"", "", CellValue::Text{""}},
        {"office:value-type=\"string\"", "<text:p>a</text:p>", CellValue::Text{"a"}},
        {"office:value-type=\"FLOAT\" office:value=\"1\"", "<text:p>one</text:p>", CellValue::Text{"one"}},
        {"calcext:value-type=\"float\" office:value=\"1\"", "", CellValue::Empty{}},
        {"o:value-type=\"float\" o:value=\"1\"", "<text:p>2</text:p>", CellValue::Text{"2"}},
        {"", "<text:p/>", CellValue::Empty{}},
        {"", "", CellValue::Empty{}},
        {"", "<text:p>x</text:p>", CellValue::Text{"x"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_cell_value(cell(c.attributes, c.content)), c.expected) << c.attributes << c.content;
    }
}

TEST(CellParagraphText, JoinsParagraphsWithLineFeeds) {
    struct Case {
        const char* content;
        const char* text;
    };
    // Paragraphs are joined by line feeds, but a leading empty paragraph leaves nothing ("b"),
    // while empty ones in the middle or at the end keep their line feed ("a\n\nb", "a\n"). text:s
    // expands to text:c spaces. Loose text, foreign elements and annotations are skipped.
    const Case cases[] = {
        {"<text:p>a</text:p><text:p>b</text:p>", "a\nb"},
        {"<text:p>a</text:p><text:p/><text:p>b</text:p>", "a\n\nb"},
        {"<text:p/><text:p>b</text:p>", "b"},
        {"<text:p>a</text:p><text:p/>", "a\n"},
        {"<text:p>x<text:s text:c=\"3\"/>y</text:p>", "x   y"},
        {"<t:p>pre<t:span>fixed</t:span></t:p>", "prefixed"},
        {"loose<o:p>no</o:p><office:annotation><text:p>note</text:p></office:annotation><text:p>c</text:p>", "c"},
    };
    for (const auto& c : cases) {
        xml::XmlElement element = cell("", c.content);
        EXPECT_EQ(cell_paragraph_text(element.children()), c.text) << c.content;
    }
}

}  // namespace
}  // namespace zavu::core
