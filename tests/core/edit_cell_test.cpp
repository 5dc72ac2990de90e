// Document::set_cell: which elements a write creates or splits, its refusals, and that the
// result reads back.
#include <gtest/gtest.h>

#include <string>

#include "core/document.hpp"
#include "core/edit.hpp"
#include "core/support/edit_fixture.hpp"
#include "core/value.hpp"
#include "core/xml/tree.hpp"

namespace zavu::core {
namespace {

using test::document_of;
using test::table_text;
using xml::Namespace;
using xml::XmlElement;

// The tail of a cell after its element name and any kept attributes, as a write of
// CellValue::Float{1} makes it: the float type in both the office and calcext forms, the value,
// the '>' that closes the start tag, and the paragraph. Each case adds the end tag itself, so a
// copied style-name attribute can come before this tail.
constexpr const char* ONE = "office:value-type=\"float\" calcext:value-type=\"float\" office:value=\"1\"><text:p>1</text:p>";

// Wraps rows in sheet S. Both the input and the expected output go through it, so a case compares
// the whole table element as table_text serializes it.
std::string table(std::string_view rows) { return "<table:table table:name=\"S\">" + std::string(rows) + "</table:table>"; }

// One write of Float{1} at a zero-based row and column, with the rows of S before it and the exact
// rows expected after it.
struct SetCase {
    const char* name;
    std::string before;  // the rows of sheet S
    std::uint64_t row;
    std::uint64_t column;
    std::string after;
};

// Found by GoogleTest through argument-dependent lookup, so a failing case prints its name instead
// of the raw bytes of the struct.
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

class SetCell : public ::testing::TestWithParam<SetCase> {};

// The comparison is on serialized text, so a case fails on any extra split, leftover repeat
// attribute or element out of place.
TEST_P(SetCell, CreatesOrSplitsOnlyWhatTheTargetNeeds) {
    const SetCase& c = GetParam();
    Document d = document_of(table(c.before));
    ASSERT_TRUE(d.set_cell(0, c.row, c.column, CellValue::Float{1}).has_value());
    EXPECT_EQ(table_text(d), table(c.after));
}

// Three single rows with one cell each and no repeats, so the cases can show exactly where a new
// row is appended.
const std::string R3 = "<table:table-row><table:table-cell/></table:table-row>"
                       "<table:table-row><table:table-cell/></table:table-row>"
                       "<table:table-row><table:table-cell/></table:table-row>";

// The first case works like this: row 500000 splits the 1048576-row run into 500000 rows before
// it, the target row, and 1048576 - 500000 - 1 = 548575 rows after it. Column 3 splits the 1024
// cells into 3, the target and 1020. Each piece keeps the run's style. A covered cell counts as a
// column, so column 5 after two places leaves a gap of 3 cells. An x:note child is not a column,
// so the new cell goes after it.
INSTANTIATE_TEST_SUITE_P(
    Table, SetCell,
    ::testing::Values(
        SetCase{"InsideAMillionRowRun",
                "<table:table-row table:style-name=\"ro1\" table:number-rows-repeated=\"1048576\">"
                "<table:table-cell table:style-name=\"ce1\" table:number-columns-repeated=\"1024\"/></table:table-row>",
                500000, 3,
                "<table:table-row table:style-name=\"ro1\" table:number-rows-repeated=\"500000\">"
                "<table:table-cell table:style-name=\"ce1\" table:number-columns-repeated=\"1024\"/></table:table-row>"
                "<table:table-row table:style-name=\"ro1\">"
                "<table:table-cell table:style-name=\"ce1\" table:number-columns-repeated=\"3\"/>"
                "<table:table-cell table:style-name=\"ce1\" " + std::string(ONE) + "</table:table-cell>"
                "<table:table-cell table:style-name=\"ce1\" table:number-columns-repeated=\"1020\"/></table:table-row>"
                "<table:table-row table:style-name=\"ro1\" table:number-rows-repeated=\"548575\">"
                "<table:table-cell table:style-name=\"ce1\" table:number-columns-repeated=\"1024\"/></table:table-row>"},
        SetCase{"FirstRowOfARunOfTwoLeavesNoRepeat",
                "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell/></table:table-row>", 0, 0,
                "<table:table-row><table:table-cell " + std::string(ONE) + "</table:table-cell></table:table-row>"
                "<table:table-row><table:table-cell/></table:table-row>"},
        SetCase{"FarPastTheLastRowAppendsOneRunThenTheRow", R3, 10, 0,
                R3 + "<table:table-row table:number-rows-repeated=\"7\"><table:table-cell/></table:table-row>"
                     "<table:table-row><table:table-cell " + ONE + "</table:table-cell></table:table-row>"},
        SetCase{"RightAfterTheLastRowAppendsOnlyTheRow", R3, 3, 0,
                R3 + "<table:table-row><table:table-cell " + ONE + "</table:table-cell></table:table-row>"},
        SetCase{"GapsOfOneRowAndCellGetNoRepeat",
                "<table:table-row><table:table-cell/></table:table-row><table:table-row><table:table-cell/></table:table-row>",
                3, 1,
                "<table:table-row><table:table-cell/></table:table-row><table:table-row><table:table-cell/></table:table-row>"
                "<table:table-row><table:table-cell/></table:table-row>"
                "<table:table-row><table:table-cell/><table:table-cell " + std::string(ONE) +
                "</table:table-cell></table:table-row>"},
        SetCase{"PastTheLastCellAppendsOneRunThenTheCell",
                "<table:table-row><table:table-cell/><table:covered-table-cell/></table:table-row>", 0, 5,
                "<table:table-row><table:table-cell/><table:covered-table-cell/>"
                "<table:table-cell table:number-columns-repeated=\"3\"/><table:table-cell " + std::string(ONE) +
                "</table:table-cell></table:table-row>"},
        SetCase{"RightAfterTheLastCellAppendsOnlyTheCell",
                "<table:table-row><table:table-cell/><table:table-cell/><x:note/></table:table-row>", 0, 2,
                "<table:table-row><table:table-cell/><table:table-cell/><x:note/><table:table-cell " + std::string(ONE) +
                "</table:table-cell></table:table-row>"},
        SetCase{"ARowInAGroupIsSplitInsideTheGroup",
                "<table:table-row/><table:table-row-group><table:table-row table:number-rows-repeated=\"3\">"
                "<table:table-cell table:number-columns-repeated=\"2\"/></table:table-row></table:table-row-group>",
                2, 1,
                "<table:table-row/><table:table-row-group><table:table-row><table:table-cell table:number-columns-repeated=\"2\"/>"
                "</table:table-row><table:table-row><table:table-cell/><table:table-cell " + std::string(ONE) +
                "</table:table-cell></table:table-row><table:table-row><table:table-cell table:number-columns-repeated=\"2\"/>"
                "</table:table-row></table:table-row-group>"},
        SetCase{"RowsPastTheEndGoAfterContainersAndTrailingChildren",
                "<table:table-row-group><table:table-row/></table:table-row-group><x:tail/>", 1, 0,
                "<table:table-row-group><table:table-row/></table:table-row-group><x:tail/>"
                "<table:table-row><table:table-cell " + std::string(ONE) + "</table:table-cell></table:table-row>"}));

// The row run covers the whole sheet, and the write goes to its very last place, row 1048575 and
// column 1023.
TEST(SetCell, OnlyTheTargetRowIsCopiedTheRestStaysShared) {
    Document d = document_of(table(
        "<table:table-row table:number-rows-repeated=\"1048576\"><table:table-cell table:number-columns-repeated=\"1024\">"
        "<text:p>x</text:p></table:table-cell></table:table-row>"));
    // A snapshot of the tree before the write. The assertions below expect it to keep its old
    // contents and to share storage with the untouched parts of the new tree.
    const XmlElement before = d.content;
    ASSERT_TRUE(d.set_cell(0, 1048575, 1023, CellValue::Text{"y"}).has_value());
    const XmlElement* old_table = table_element(before, d.sheets[0]);
    const XmlElement* new_table = table_element(d.content, d.sheets[0]);
    // Taking the last row out of the run leaves a run of 1048575 rows plus the target row, so the
    // table has exactly two children.
    ASSERT_EQ(new_table->child_count(), 2u);
    const XmlElement& old_cell = old_table->child(0).element().child(0).element();
    // The cell of the shortened row run is expected to be the very same storage as before, not a
    // copy.
    EXPECT_TRUE(new_table->child(0).element().child(0).element().shares_storage_with(old_cell));
    // In the target row, the cells before the target are a shortened copy of the run, whose
    // paragraph is still the original one.
    EXPECT_TRUE(new_table->child(1).element().child(0).element().child(0).element().shares_storage_with(
        old_cell.child(0).element()));
    // The index is rebuilt with the target row as its own span, starting at the last row index.
    EXPECT_EQ(d.sheets[0].row_spans.size(), 2u);
    EXPECT_EQ(d.sheets[0].row_spans[1].first_row, 1048575u);
    // The snapshot taken before is unchanged.
    EXPECT_EQ(before.child(0).element().child(0).element().child(0).element().child_count(), 1u);
}

// The table starts as a self-closing element with no rows, so the write has to create the first
// row and cell inside it.
TEST(SetCell, AnEmptyElementTableGetsAnEndTagAndReadsBack) {
    Document d = document_of("<table:table table:name=\"S\"/>");
    // Two spaces in a row are written as text:s with c="2". In "two  spaces" the first space stays
    // as text and the second becomes a bare text:s. The newline starts a second paragraph.
    ASSERT_TRUE(d.set_cell(0, 0, 0, CellValue::Text{"  two  spaces\nand a line"}).has_value());
    EXPECT_EQ(table_text(d),
              "<table:table table:name=\"S\"><table:table-row><table:table-cell office:value-type=\"string\" "
              "calcext:value-type=\"string\"><text:p><text:s text:c=\"2\"/>two <text:s/>spaces</text:p>"
              "<text:p>and a line</text:p></table:table-cell></table:table-row></table:table>");
    // The test then saves the package, opens it again and compares the trees, so the encoding is
    // checked by reading it back and not only by its text.
    auto bytes = write_package(d);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
    auto reopened = Document::open(*bytes);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
    EXPECT_TRUE(xml::elements_equal(reopened->content, d.content));
    EXPECT_EQ(read_cell_value(*cell_at(reopened->content, reopened->sheets[0], 0, 0).element),
              CellValue(CellValue::Text{"  two  spaces\nand a line"}));
}

// A write on sheet T at row 4, column 2 gives an extent of the last index plus one on each axis: 5
// rows and 3 columns. Sheet S keeps 0.
TEST(SetCell, TheIndexIsRebuiltAndTheValueReadsBack) {
    Document d = document_of(table("") + "<table:table table:name=\"T\"/>");
    ASSERT_TRUE(d.set_cell(1, 4, 2, CellValue::Boolean{false}).has_value());
    EXPECT_EQ(d.sheets[1].used_rows, 5u);
    EXPECT_EQ(d.sheets[1].used_columns, 3u);
    EXPECT_EQ(d.sheets[0].used_rows, 0u);
    EXPECT_EQ(read_cell_value(*cell_at(d.content, d.sheets[1], 4, 2).element), CellValue(CellValue::Boolean{false}));
}

// The second argument of document_of is false here. Going by the test's name, the content then
// lacks the calcext namespace, and the cell gets only office:value-type.
TEST(SetCell, WithoutACalcextDeclarationWritesNoCalcextType) {
    Document d = document_of(table(""), false);
    ASSERT_TRUE(d.set_cell(0, 0, 0, CellValue::Float{2}).has_value());
    EXPECT_EQ(table_text(d),
              table("<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"2\">"
                    "<text:p>2</text:p></table:table-cell></table:table-row>"));
}

// Clearing removes the value type, the value and the text paragraphs, but keeps the style and the
// annotation. The first cell still holds its annotation, yet used_rows is expected to be 0 after
// both clears.
TEST(SetCell, EmptyClearsACellKeepingItsStyleAndAnnotation) {
    Document d = document_of(table(
        "<table:table-row><table:table-cell table:style-name=\"ce1\" office:value-type=\"string\">"
        "<office:annotation><text:p>n</text:p></office:annotation><text:p>x</text:p></table:table-cell>"
        "<table:table-cell table:style-name=\"ce2\" office:value-type=\"float\" office:value=\"3\"><text:p>3</text:p>"
        "</table:table-cell></table:table-row>"));
    ASSERT_TRUE(d.set_cell(0, 0, 0, CellValue::Empty{}).has_value());
    ASSERT_TRUE(d.set_cell(0, 0, 1, CellValue::Empty{}).has_value());
    EXPECT_EQ(table_text(d),
              table("<table:table-row><table:table-cell table:style-name=\"ce1\"><office:annotation><text:p>n</text:p>"
                    "</office:annotation></table:table-cell><table:table-cell table:style-name=\"ce2\"/></table:table-row>"));
    EXPECT_EQ(d.sheets[0].used_rows, 0u);
}

// A write expected to be refused, with the refusal kind it should give.
struct RefusalCase {
    const char* name;
    std::size_t sheet;
    std::uint64_t row;
    std::uint64_t column;
    EditRefusal refusal;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class SetCellRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The fixture is 4 repeated rows: a cell spanning columns 0 and 1, a covered cell at column 1, and
// a cell at column 2 whose formula is empty. An empty formula still counts as a formula.
TEST_P(SetCellRefusal, ChangesNothing) {
    const RefusalCase& c = GetParam();
    Document d = document_of(table(
        "<table:table-row table:number-rows-repeated=\"4\"><table:table-cell table:number-columns-spanned=\"2\"/>"
        "<table:covered-table-cell/><table:table-cell table:formula=\"\"/></table:table-row>"));
    const XmlElement before = d.content;
    auto result = d.set_cell(c.sheet, c.row, c.column, CellValue::Float{1});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.refusal);
    // Sharing storage with the snapshot shows that a refusal leaves the tree untouched, not merely
    // equal to the old one.
    EXPECT_TRUE(d.content.shares_storage_with(before));
    // The index is not rebuilt or split either; it keeps its single span for the 4-row run.
    EXPECT_EQ(d.sheets[0].row_spans.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, SetCellRefusal,
                         ::testing::Values(RefusalCase{"ACoveredCell", 0, 3, 1, EditRefusal::Covered},
                                           RefusalCase{"AnEmptyFormula", 0, 2, 2, EditRefusal::Formula},
                                           RefusalCase{"ASheetPastTheLast", 1, 0, 0, EditRefusal::NoSuchCell}));

// The content is swapped for an empty table while the index still describes three rows. Row 1 is
// in the index but not in the tree, so the write must be refused as NoSuchCell.
TEST(SetCell, AStaleSheetIndexIsRefusedWithoutAChange) {
    Document d = document_of(table("<table:table-row table:number-rows-repeated=\"3\"/>"));
    d.content = test::parse_content(table(""));  // the index still names a row that has gone
    const XmlElement before = d.content;
    auto result = d.set_cell(0, 1, 0, CellValue::Float{1});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), EditRefusal::NoSuchCell);
    EXPECT_TRUE(d.content.shares_storage_with(before));
}

}  // namespace
}  // namespace zavu::core
