// Document::restructure: what inserting and deleting rows and columns makes of the tree, and
// what it refuses.
#include "core/doc/sheet/restructure.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/document.hpp"
#include "core/value.hpp"
#include "core/support/edit_fixture.hpp"
#include "core/xml/tree.hpp"

namespace zavu::core {
namespace {

using test::document_of;
using test::xml_text;
using xml::XmlElement;

// Wraps inner in a table:table named name. Tests join several of these to form the children of
// office:spreadsheet, so the first sheet built is sheet index 0.
std::string sheet(std::string_view name, std::string_view inner) {
    return "<table:table table:name=\"" + std::string(name) + "\">" + std::string(inner) + "</table:table>";
}

// Serializes only the office:spreadsheet element, so expectations need not spell out the rest of
// the content. It returns "(none)" rather than dereferencing null when spreadsheet_element finds
// nothing, and the comparison then fails readably.
std::string spreadsheet_text(const Document& d) {
    const XmlElement* spreadsheet = spreadsheet_element(d.content);
    return spreadsheet ? xml_text(*spreadsheet) : "(none)";
}

// Fields go in aggregate order kind, index, count. index is the zero-based first row or column of
// the band and count its width, so op(INSERT_ROWS, 5, 2) adds two rows in front of row 5.
RestructureOp op(RestructureOp::Kind kind, std::uint64_t index, std::uint64_t count) {
    return RestructureOp{kind, index, count};
}

// Short aliases for the four Kind enumerators keep the long case tables below readable.
constexpr auto INSERT_ROWS = RestructureOp::InsertRows;
constexpr auto DELETE_ROWS = RestructureOp::DeleteRows;
constexpr auto INSERT_COLUMNS = RestructureOp::InsertColumns;
constexpr auto DELETE_COLUMNS = RestructureOp::DeleteColumns;

// ---- edits that succeed

struct EditCase {
    // Printed by PrintTo as the parameter's label in gtest output.
    const char* name;
    std::string before;  // the children of office:spreadsheet; the edited sheet is the first
    // Applied to sheet 0 only; other sheets in before are there to show what moves with it.
    RestructureOp op;
    // Expected serialized children of office:spreadsheet after the edit, compared as exact text.
    std::string after;
};

// Without this overload gtest would print the struct as raw bytes; it prints the case name
// instead.
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

// Parameterized over EditCase; each case gets a fresh Document built from its before text.
class Restructure : public ::testing::TestWithParam<EditCase> {};

TEST_P(Restructure, EditsOnlyTheRunsThatMeetTheBand) {
    const EditCase& c = GetParam();
    Document d = document_of(c.before);
    // Sheet index 0 is always used here; other sheets are only checked for references that follow
    // the edit.
    auto result = d.restructure(0, c.op);
    // gtest evaluates the streamed message only when the assertion fails, so result.error() is
    // read only when there is no value.
    ASSERT_TRUE(result.has_value()) << int(result.error().kind) << " " << result.error().payload;
    EXPECT_EQ(spreadsheet_text(d), "<office:spreadsheet>" + c.after + "</office:spreadsheet>");
}

// One row's cells mixing a valued cell, a covered cell and a repeated spanning cell. The first
// case shows that blank copies keep style names and column repeats but drop values, text, covered
// status and spans.
const std::string RUN_CELLS =
    "<table:table-cell table:style-name=\"ce1\" office:value-type=\"float\" office:value=\"1\"><text:p>1</text:p>"
    "</table:table-cell><table:covered-table-cell table:style-name=\"ce2\"/>"
    "<table:table-cell table:number-columns-repeated=\"3\" table:number-columns-spanned=\"2\"/>";

// attrs is pasted directly after the tag name, so a non-empty value must begin with a space.
std::string rows(std::string_view attrs, std::string_view cells) {
    return "<table:table-row" + std::string(attrs) + ">" + std::string(cells) + "</table:table-row>";
}

// Worked results: 2 rows inserted at 5 into a 10-row run give runs of 5, 2 and 5. An insert at 0
// copies row 0, while inserts elsewhere copy the row or column before the band, without its hidden
// state. A5 becomes A7 after 2 rows are inserted at 3, while A2 stays. Inserting 2 columns before
// 1 + 16383 cells shrinks the blank run to 16381, keeping 16384. Deleting 3 of 10 rows leaves 7,
// and a group whose rows all go is removed. Deleting columns 0-1 turns a 9-cell run into 7.
INSTANTIATE_TEST_SUITE_P(
    Table, Restructure,
    ::testing::Values(
        EditCase{"InsertingIntoARunSplitsItAroundBlankCopies",
                 sheet("S", rows(" table:style-name=\"ro1\" table:number-rows-repeated=\"10\"", RUN_CELLS)),
                 op(INSERT_ROWS, 5, 2),
                 sheet("S", rows(" table:style-name=\"ro1\" table:number-rows-repeated=\"5\"", RUN_CELLS) +
                                rows(" table:style-name=\"ro1\" table:number-rows-repeated=\"2\"",
                                     "<table:table-cell table:style-name=\"ce1\"/><table:table-cell table:style-name=\"ce2\"/>"
                                     "<table:table-cell table:number-columns-repeated=\"3\"/>") +
                                rows(" table:style-name=\"ro1\" table:number-rows-repeated=\"5\"", RUN_CELLS))},
        EditCase{"InsertingAboveRowZeroCopiesRowZero",
                 sheet("S", rows(" table:style-name=\"a\"", "<table:table-cell table:style-name=\"c\"><text:p>x</text:p></table:table-cell>") +
                                rows(" table:style-name=\"b\"", "")),
                 op(INSERT_ROWS, 0, 1),
                 sheet("S", rows(" table:style-name=\"a\"", "<table:table-cell table:style-name=\"c\"/>") +
                                rows(" table:style-name=\"a\"", "<table:table-cell table:style-name=\"c\"><text:p>x</text:p></table:table-cell>") +
                                rows(" table:style-name=\"b\"", ""))},
        EditCase{"AHiddenTemplateRowGivesVisibleRows",
                 sheet("S", rows(" table:visibility=\"collapse\" x:keep=\"1\"", "<table:table-cell/>") +
                                rows(" table:number-rows-repeated=\"3\"", "")),
                 op(INSERT_ROWS, 1, 1),
                 sheet("S", rows(" table:visibility=\"collapse\" x:keep=\"1\"", "<table:table-cell/>") +
                                rows(" x:keep=\"1\"", "<table:table-cell/>") + rows(" table:number-rows-repeated=\"3\"", ""))},
        EditCase{"InsertingPastTheLastRowChangesNoRowButMovesReferences",
                 sheet("S", rows("", "<table:table-cell table:formula=\"of:=[.A5]+[.A2]\"/>")),
                 op(INSERT_ROWS, 3, 2),
                 sheet("S", rows("", "<table:table-cell table:formula=\"of:=[.A7]+[.A2]\"/>"))},
        EditCase{"InsertedColumnsCopyTheColumnBeforeWithItsVisibility",
                 sheet("S", "<table:table-column table:style-name=\"co1\" table:visibility=\"collapse\"/>"
                            "<table:table-column table:style-name=\"co2\" table:number-columns-repeated=\"4\"/>" +
                                rows("", "<table:table-cell table:style-name=\"ce1\" office:value-type=\"string\"><text:p>a</text:p>"
                                         "</table:table-cell><table:table-cell table:number-columns-repeated=\"4\"/>")),
                 op(INSERT_COLUMNS, 1, 2),
                 sheet("S", "<table:table-column table:style-name=\"co1\" table:visibility=\"collapse\"/>"
                            "<table:table-column table:style-name=\"co1\" table:visibility=\"collapse\" "
                            "table:number-columns-repeated=\"2\"/>"
                            "<table:table-column table:style-name=\"co2\" table:number-columns-repeated=\"4\"/>" +
                                rows("", "<table:table-cell table:style-name=\"ce1\" office:value-type=\"string\"><text:p>a</text:p>"
                                         "</table:table-cell><table:table-cell table:style-name=\"ce1\" "
                                         "table:number-columns-repeated=\"2\"/><table:table-cell table:number-columns-repeated=\"4\"/>"))},
        EditCase{"InsertingAColumnInsideRunsSplitsThem",
                 sheet("S", "<table:table-column table:number-columns-repeated=\"5\"/>" +
                                rows("", "<table:table-cell table:number-columns-repeated=\"5\" table:style-name=\"ce1\"/>")),
                 op(INSERT_COLUMNS, 2, 1),
                 sheet("S", "<table:table-column table:number-columns-repeated=\"2\"/><table:table-column/>"
                            "<table:table-column table:number-columns-repeated=\"3\"/>" +
                                rows("", "<table:table-cell table:number-columns-repeated=\"2\" table:style-name=\"ce1\"/>"
                                         "<table:table-cell table:style-name=\"ce1\"/>"
                                         "<table:table-cell table:number-columns-repeated=\"3\" table:style-name=\"ce1\"/>"))},
        EditCase{"AnInsertedColumnShortensTheTrailingBlankRun",
                 sheet("S", rows("", "<table:table-cell office:value-type=\"string\"><text:p>a</text:p></table:table-cell>"
                                     "<table:table-cell table:number-columns-repeated=\"16383\"/>")),
                 op(INSERT_COLUMNS, 0, 2),
                 sheet("S", rows("", "<table:table-cell table:number-columns-repeated=\"2\"/>"
                                     "<table:table-cell office:value-type=\"string\"><text:p>a</text:p></table:table-cell>"
                                     "<table:table-cell table:number-columns-repeated=\"16381\"/>"))},
        EditCase{"ACoveredTemplateCellGivesAnOrdinaryBlankCell",
                 sheet("S", rows("", "<table:table-cell table:number-columns-spanned=\"2\"/><table:covered-table-cell table:style-name=\"s\"/>"
                                     "<table:table-cell/>")),
                 op(INSERT_COLUMNS, 2, 1),
                 sheet("S", rows("", "<table:table-cell table:number-columns-spanned=\"2\"/><table:covered-table-cell table:style-name=\"s\"/>"
                                     "<table:table-cell table:style-name=\"s\"/><table:table-cell/>"))},
        EditCase{"DeletingRowsFromARunShrinksIt",
                 sheet("S", rows(" table:number-rows-repeated=\"10\"", "<table:table-cell/>") + rows(" table:style-name=\"z\"", "")),
                 op(DELETE_ROWS, 3, 3),
                 sheet("S", rows(" table:number-rows-repeated=\"7\"", "<table:table-cell/>") + rows(" table:style-name=\"z\"", ""))},
        EditCase{"DeletingAGroupsRowsRemovesTheGroup",
                 sheet("S", "<table:table-row/><table:table-row-group> <table:table-row table:number-rows-repeated=\"2\"/> "
                            "<table:table-header-rows><table:table-row/></table:table-header-rows></table:table-row-group>"
                            "<table:table-row table:style-name=\"last\"/>"),
                 op(DELETE_ROWS, 1, 3), sheet("S", "<table:table-row/><table:table-row table:style-name=\"last\"/>")},
        EditCase{"DeletingTheLastRowsOfAGroupKeepsTheGroup",
                 sheet("S", "<table:table-row-group><table:table-row table:number-rows-repeated=\"2\"/><table:table-row/>"
                            "</table:table-row-group><table:table-row table:style-name=\"last\"/>"),
                 op(DELETE_ROWS, 1, 2),
                 sheet("S", "<table:table-row-group><table:table-row/></table:table-row-group>"
                            "<table:table-row table:style-name=\"last\"/>")},
        EditCase{"DeletingColumnsShrinksOrRemovesCellsAndColumns",
                 sheet("S", "<table:table-column table:style-name=\"a\"/><table:table-column table:style-name=\"b\" "
                            "table:number-columns-repeated=\"3\"/>" +
                                rows("", "<table:table-cell><text:p>A</text:p></table:table-cell>"
                                         "<table:table-cell table:number-columns-repeated=\"2\"/><table:covered-table-cell/>"
                                         "<table:table-cell><text:p>E</text:p></table:table-cell>") +
                                rows("", "<table:table-cell table:number-columns-repeated=\"9\"/>") + rows("", "<x:y/>")),
                 op(DELETE_COLUMNS, 0, 2),
                 sheet("S", "<table:table-column table:style-name=\"b\" table:number-columns-repeated=\"2\"/>" +
                                rows("", "<table:table-cell/><table:covered-table-cell/>"
                                         "<table:table-cell><text:p>E</text:p></table:table-cell>") +
                                rows("", "<table:table-cell table:number-columns-repeated=\"7\"/>") + rows("", "<x:y/>"))},
        EditCase{"ASpanWhollyInsideTheBandGoesWithIt",
                 sheet("S", "<table:table-row/><table:table-row/>" +
                                rows("", "<table:table-cell table:number-rows-spanned=\"3\"/>") +
                                rows(" table:number-rows-repeated=\"2\"", "<table:covered-table-cell/>") +
                                rows(" table:style-name=\"x\"", "")),
                 op(DELETE_ROWS, 2, 3), sheet("S", "<table:table-row/><table:table-row/>" + rows(" table:style-name=\"x\"", ""))},
        EditCase{"ReferencesOnOtherSheetsFollowAndTheirOwnStay",
                 sheet("S", rows(" table:number-rows-repeated=\"10\"", "<table:table-cell/>") +
                                rows("", "<table:table-cell table:formula=\"of:=SUM([.A1:.A10])\"/>")) +
                     sheet("T", rows("", "<table:table-cell table:formula=\"of:=[S.A5]+[.A5]\"/>")),
                 op(INSERT_ROWS, 4, 2),
                 sheet("S", rows(" table:number-rows-repeated=\"4\"", "<table:table-cell/>") +
                                rows(" table:number-rows-repeated=\"2\"", "<table:table-cell/>") +
                                rows(" table:number-rows-repeated=\"6\"", "<table:table-cell/>") +
                                rows("", "<table:table-cell table:formula=\"of:=SUM([.A1:.A12])\"/>")) +
                     sheet("T", rows("", "<table:table-cell table:formula=\"of:=[S.A7]+[.A5]\"/>"))}));

// Run sizes traced: inserting 3 at 600000 into 1048000 rows gives 600000, 3 and 448000. Deleting
// 100 rows at 10 then takes the first run to 599900.
TEST(Restructure, InsertingIntoAMillionRowRunTouchesOnlyThatRun) {
    Document d = document_of(sheet("S", rows(" table:number-rows-repeated=\"1048000\"",
                                             "<table:table-cell table:number-columns-repeated=\"1024\"><text:p>x</text:p>"
                                             "</table:table-cell>")));
    // Snapshot of the content before either edit; the outer runs' cells are later compared against
    // it by storage.
    const XmlElement before = d.content;
    ASSERT_TRUE(d.restructure(0, op(INSERT_ROWS, 600000, 3)).has_value());
    ASSERT_TRUE(d.restructure(0, op(DELETE_ROWS, 10, 100)).has_value());
    // row_spans is the sheet's index of row runs; exactly three entries prove the edits only split
    // one run and shrank another.
    const auto& spans = d.sheets[0].row_spans;
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0].repeat, 599900u);
    EXPECT_EQ(spans[1].repeat, 3u);
    EXPECT_EQ(spans[2].repeat, 448000u);
    // The runs' cells are the very elements of the document before.
    const XmlElement& old_cell = table_element(before, d.sheets[0])->child(0).element().child(0).element();
    // Children 0 and 2 are the untouched outer runs; child 1 is the new run of blank copies, so it
    // is not checked for sharing.
    const XmlElement* table = table_element(d.content, d.sheets[0]);
    EXPECT_TRUE(table->child(0).element().child(0).element().shares_storage_with(old_cell));
    EXPECT_TRUE(table->child(2).element().child(0).element().shares_storage_with(old_cell));
}

// A delete or an insert in the middle of a long table copies only the storage near it: the
// rows far from the band are still the very nodes of the copy taken before.
TEST(Restructure, EditsInTheMiddleOfALongTableLeaveItsFarRowsShared) {
    // 3000 separate single-row elements whose office:value is their own index, so any row can be
    // identified after a shift.
    std::string many;
    for (int i = 0; i < 3000; ++i) {
        many += rows("", "<table:table-cell office:value-type=\"float\" office:value=\"" + std::to_string(i) + "\"/>");
    }
    Document d = document_of(sheet("S", many));
    const XmlElement before = d.content;
    // Removes rows 1500-1509, so the row now at child 1500 is the one whose value is 1510.
    ASSERT_TRUE(d.restructure(0, op(DELETE_ROWS, 1500, 10)).has_value());
    const XmlElement* old_table = table_element(before, d.sheets[0]);
    const XmlElement* table = table_element(d.content, d.sheets[0]);
    ASSERT_EQ(table->child_count() + 10, old_table->child_count());
    // Comparing addresses, not contents, proves the node itself is reused rather than rebuilt with
    // equal text.
    EXPECT_EQ(&table->child(10), &old_table->child(10));
    // Beyond the band the shift is exactly the 10 deleted elements: new child 2900 is old child
    // 2910.
    EXPECT_EQ(&table->child(2900), &old_table->child(2910));
    EXPECT_EQ(xml::attr_value(table->child(1500).element().child(0).element(), xml::Namespace::Office, "value"),
              "1510");

    // Second snapshot, so the insert is measured against the state after the delete rather than
    // the original.
    const XmlElement after_delete = d.content;
    ASSERT_TRUE(d.restructure(0, op(INSERT_ROWS, 1000, 2)).has_value());
    const XmlElement* old = table_element(after_delete, d.sheets[0]);
    table = table_element(d.content, d.sheets[0]);
    ASSERT_EQ(table->child_count(), old->child_count() + 1);  // one new row element, repeated twice
    EXPECT_EQ(&table->child(10), &old->child(10));
    // The two inserted rows are one element, so far rows shift by one child: new child 2900 is old
    // child 2899.
    EXPECT_EQ(&table->child(2900), &old->child(2899));
}

// 60000 row groups are nested around a single row; the edit must walk them without per-level
// recursion, as the name states.
TEST(Restructure, RowGroupsNestedAsDeepAsTheReaderAllowsCostNoCallStack) {
    constexpr int DEPTH = 60000;
    std::string nested;
    for (int i = 0; i < DEPTH; ++i) nested += "<table:table-row-group>";
    nested += "<table:table-row><table:table-cell/></table:table-row>";
    for (int i = 0; i < DEPTH; ++i) nested += "</table:table-row-group>";
    Document d = document_of(sheet("S", nested + rows(" table:style-name=\"last\"", "")));
    ASSERT_TRUE(d.restructure(0, op(INSERT_ROWS, 0, 1)).has_value());
    // Three spans: the one inserted row, the nested original and the trailing "last" row.
    ASSERT_EQ(d.sheets[0].row_spans.size(), 3u);
    // The path holds one step per enclosing group plus one for the row, so this span still sits
    // under all 60000 groups.
    EXPECT_EQ(d.sheets[0].row_spans[1].path.size(), std::size_t{DEPTH} + 1);
    // Deleting both rows in the groups empties them all, so every group goes and only the "last"
    // row remains.
    ASSERT_TRUE(d.restructure(0, op(DELETE_ROWS, 0, 2)).has_value());
    EXPECT_EQ(spreadsheet_text(d), "<office:spreadsheet>" + sheet("S", rows(" table:style-name=\"last\"", "")) +
                                       "</office:spreadsheet>");
}

// ---- merged cells

struct SpanCase {
    RestructureOp op;
    // Whether the restructure is expected to succeed; when false, merged_cell_in_the_way must also
    // report a block.
    bool allowed;
};

class MergedCell : public ::testing::TestWithParam<SpanCase> {};

// Rows 2-4 of column B are one cell; so are columns B-C of row 0.
TEST_P(MergedCell, AnInsertMayNotSplitASpanNorADeleteCutIt) {
    const SpanCase& c = GetParam();
    // Column B of rows 2-4 is spanned through a row run of repeat 2, so the span crosses a
    // repeated row element.
    Document d = document_of(sheet(
        "S", rows("", "<table:table-cell/><table:table-cell table:number-columns-spanned=\"2\"/><table:covered-table-cell/>") +
                 rows("", "") +
                 rows("", "<table:table-cell/><table:table-cell table:number-rows-spanned=\"3\"/>") +
                 rows(" table:number-rows-repeated=\"2\"", "<table:table-cell/><table:covered-table-cell/>") +
                 rows(" table:number-rows-repeated=\"3\"", "")));
    // The table read row by row, as without an index, comes to the same.
    const XmlElement& table = *table_element(d.content, d.sheets[0]);
    // Calls the check directly on the table, without the document's index. Its answer must match
    // whether restructure refuses the op.
    EXPECT_EQ(merged_cell_in_the_way(table, c.op.axis(), c.op.index, c.op.deletes(), c.op.count), !c.allowed);
    auto result = d.restructure(0, c.op);
    EXPECT_EQ(result.has_value(), c.allowed);
    if (!c.allowed) {
        EXPECT_EQ(result.error(), RestructureRefusal{RestructureRefusal::MergedCell});
    }
}

// Row inserts at 3 or 4 fall inside rows 2-4 and split the span, while inserts at 2 or 5 only move
// it. Deleting rows 2-4 or 1-6 takes the span whole, while rows 3-5 or 1-2 cut it. For the B-C
// span, a column insert at 2 splits it and deleting C alone or A-B cuts it, while deleting B-C
// removes it.
INSTANTIATE_TEST_SUITE_P(
    Table, MergedCell,
    ::testing::Values(SpanCase{op(INSERT_ROWS, 3, 1), false}, SpanCase{op(INSERT_ROWS, 4, 2), false},
                      SpanCase{op(INSERT_ROWS, 2, 1), true}, SpanCase{op(INSERT_ROWS, 5, 1), true},
                      SpanCase{op(DELETE_ROWS, 2, 3), true}, SpanCase{op(DELETE_ROWS, 1, 6), true},
                      SpanCase{op(DELETE_ROWS, 3, 3), false}, SpanCase{op(DELETE_ROWS, 1, 2), false},
                      SpanCase{op(INSERT_COLUMNS, 2, 1), false}, SpanCase{op(INSERT_COLUMNS, 1, 1), true},
                      SpanCase{op(INSERT_COLUMNS, 3, 1), true}, SpanCase{op(DELETE_COLUMNS, 2, 1), false},
                      SpanCase{op(DELETE_COLUMNS, 1, 2), true}, SpanCase{op(DELETE_COLUMNS, 0, 2), false}));

TEST(MergedCell, ASpanInARepeatedRowCountsFromTheRunsFirstRow) {
    // A span of 2 in a run of 4 rows counts only from the run's first row, covering rows 0-1. An
    // insert at 1 splits it; an insert at 3 does not, so the span is not repeated with the run.
    const std::string table = sheet("S", rows(" table:number-rows-repeated=\"4\"", "<table:table-cell table:number-rows-spanned=\"2\"/>"));
    EXPECT_TRUE(merged_cell_in_the_way(test::parse_fragment(table), Axis::Rows, 1, false, 1));
    EXPECT_FALSE(merged_cell_in_the_way(test::parse_fragment(table), Axis::Rows, 3, false, 1));
}

// ---- features whose addresses are not moved

struct FeatureCase {
    const char* name;
    // Features are siblings or descendants in the same spreadsheet; sheet index 0 is S in every
    // case.
    std::string spreadsheet;  // the sheet to restructure is S
    // When non-null, the expected payload of the DocumentHas refusal.
    const char* phrase;       // null: not refused
};

void PrintTo(const FeatureCase& c, std::ostream* os) { *os << c.name; }

class BlockingFeature : public ::testing::TestWithParam<FeatureCase> {};

// The deletes take away the row or the cell that holds the feature, which still refuses.
TEST_P(BlockingFeature, RefusesEveryRestructure) {
    const FeatureCase& c = GetParam();
    for (const RestructureOp& o :
         {op(INSERT_ROWS, 0, 1), op(INSERT_COLUMNS, 0, 1), op(DELETE_ROWS, 0, 1), op(DELETE_COLUMNS, 0, 1)}) {
        SCOPED_TRACE(int(o.kind));
        // A fresh document for each op, since a successful edit would otherwise change the input
        // of the next one.
        Document d = document_of(c.spreadsheet);
        auto result = d.restructure(0, o);
        if (c.phrase) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), (RestructureRefusal{RestructureRefusal::DocumentHas, c.phrase}));
        } else {
            EXPECT_TRUE(result.has_value());
        }
    }
}

// A one-cell sheet S; features are appended after it as further children of office:spreadsheet.
const std::string PLAIN_S = sheet("S", rows("", "<table:table-cell/>"));

// Places inside directly in S's only cell.
std::string in_cell(std::string_view inside) {
    return sheet("S", rows("", "<table:table-cell>" + std::string(inside) + "</table:table-cell>"));
}

// A consolidation refuses in any namespace, while an object counts only in the draw namespace. An
// empty database-ranges element is no feature. Print ranges on another sheet still refuse. When
// one element carries both an anchor and print ranges, print ranges is reported. Across elements,
// the one first in document order is reported: here the anchored shape inside S comes before the
// consolidation that follows it.
INSTANTIATE_TEST_SUITE_P(
    Table, BlockingFeature,
    ::testing::Values(
        FeatureCase{"Consolidation", PLAIN_S + "<table:consolidation table:function=\"sum\"/>", "consolidations"},
        FeatureCase{"AConsolidationInAnyNamespace", PLAIN_S + "<x:consolidation/>", "consolidations"},
        FeatureCase{"AnEmptyDatabaseRangesIsNoFeature", PLAIN_S + "<table:database-ranges/>", nullptr},
        FeatureCase{"DatabaseRanges", PLAIN_S + "<table:database-ranges><table:database-range/></table:database-ranges>",
                    "database ranges"},
        FeatureCase{"PivotTables", PLAIN_S + "<table:data-pilot-tables><table:data-pilot-table/></table:data-pilot-tables>",
                    "pivot tables"},
        FeatureCase{"ConditionalFormats",
                    sheet("S", "<calcext:conditional-formats><calcext:conditional-format/></calcext:conditional-formats>"),
                    "conditional formats"},
        FeatureCase{"Validations",
                    "<table:content-validations><table:content-validation/></table:content-validations>" + PLAIN_S,
                    "validations"},
        FeatureCase{"AChartInACell", in_cell("<draw:frame><draw:object/></draw:frame>"), "charts and objects"},
        FeatureCase{"AnOleObject", in_cell("<draw:frame><draw:object-ole/></draw:frame>"), "charts and objects"},
        FeatureCase{"AnObjectOutsideTheDrawNamespaceIsNone", in_cell("<x:object/>"), nullptr},
        FeatureCase{"PrintRangesOnAnotherSheet",
                    PLAIN_S + "<table:table table:name=\"T\" table:print-ranges=\"T.A1:T.B2\"/>", "print ranges"},
        FeatureCase{"AShapeAnchoredToACell", in_cell("<draw:rect table:end-cell-address=\"S.B2\"/>"),
                    "shapes anchored to cells"},
        FeatureCase{"PrintRangesBeforeAnchorsOnOneElement",
                    in_cell("<x:y table:end-cell-address=\"S.B2\" table:print-ranges=\"S.A1\"/>"), "print ranges"},
        FeatureCase{"TheFirstInDocumentOrderWins",
                    in_cell("<draw:rect table:end-cell-address=\"S.B2\"/>") + "<table:consolidation/>",
                    "shapes anchored to cells"}));

// ---- refusals leave everything as it was

struct RefusalCase {
    const char* name;
    std::string spreadsheet;
    // The index passed to restructure, which may lie past the last sheet.
    std::size_t sheet;
    RestructureOp op;
    RestructureRefusal refusal;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RestructureRefusals : public ::testing::TestWithParam<RefusalCase> {};

// Every refusal must leave the content equal to the snapshot in structure, in storage and in
// serialized text. The span count of sheet 0 must also be unchanged.
TEST_P(RestructureRefusals, LeaveTheDocumentAndItsIndexUnchanged) {
    const RefusalCase& c = GetParam();
    Document d = document_of(c.spreadsheet);
    const XmlElement before = xml::clone_element(d.content);
    const std::string before_text = xml_text(d.content);
    // Zero stands in when the document has no sheets, so an out-of-range sheet index can be tested
    // without indexing an empty vector.
    const auto spans = d.sheets.empty() ? 0 : d.sheets[0].row_spans.size();
    auto result = d.restructure(c.sheet, c.op);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.refusal) << int(result.error().kind) << " " << result.error().payload;
    EXPECT_TRUE(xml::elements_equal(d.content, before));
    EXPECT_TRUE(d.content.shares_storage_with(before));
    EXPECT_EQ(xml_text(d.content), before_text);
    if (!d.sheets.empty()) {
        EXPECT_EQ(d.sheets[0].row_spans.size(), spans);
    }
}

// Rows 0-4 are one run; the formula in row 5 reads A1 and A3.
const std::string WITH_FORMULAS =
    sheet("S", rows(" table:number-rows-repeated=\"5\"", "<table:table-cell/>") +
                   rows("", "<table:table-cell table:formula=\"of:=[.A1]+[.A3]\"/>"));

// Deleting rows 2-3 removes A3, and the payload is the reference as written. "[.A1" lacks its
// closing bracket, so it cannot be read and is reported as CannotMove. Sheet 1 does not exist and
// a count of zero edits nothing, so both give NothingThere. The last two cases fix the order of
// checks: features are reported before merged cells, and merged cells before references. Deleting
// row 1 both cuts the 3-row span and would delete A2, yet MergedCell is reported.
INSTANTIATE_TEST_SUITE_P(
    Table, RestructureRefusals,
    ::testing::Values(
        RefusalCase{"AReferenceWhoseTargetIsDeleted", WITH_FORMULAS, 0, op(DELETE_ROWS, 2, 2),
                    {RestructureRefusal::WouldDelete, ".A3"}},
        RefusalCase{"AReferenceThatCannotBeRead",
                    sheet("S", rows(" table:number-rows-repeated=\"3\"", "<table:table-cell table:formula=\"of:=[.A1\"/>")), 0,
                    op(INSERT_COLUMNS, 0, 1), {RestructureRefusal::CannotMove, ".A1"}},
        RefusalCase{"ASheetPastTheLast", WITH_FORMULAS, 1, op(INSERT_ROWS, 0, 1), {RestructureRefusal::NothingThere}},
        RefusalCase{"ACountOfZero", WITH_FORMULAS, 0, op(DELETE_ROWS, 0, 0), {RestructureRefusal::NothingThere}},
        RefusalCase{"AFeatureComesBeforeAMergedCell",
                    sheet("S", rows("", "<table:table-cell table:number-rows-spanned=\"2\"/>") + "<x:consolidation/>"), 0,
                    op(INSERT_ROWS, 1, 1), {RestructureRefusal::DocumentHas, "consolidations"}},
        RefusalCase{"AMergedCellComesBeforeReferences",
                    sheet("S", rows("", "<table:table-cell table:number-rows-spanned=\"3\" table:formula=\"of:=[.A2]\"/>")), 0,
                    op(DELETE_ROWS, 1, 1), {RestructureRefusal::MergedCell}}));

// The sheet index still describes a table, but the content has been replaced; restructure must see
// that the table is gone and report NothingThere.
TEST(RestructureRefusals, AStaleTableIndexIsNothingThere) {
    Document d = document_of(sheet("S", ""));
    d.content = test::parse_content("text where the table was");
    auto result = d.restructure(0, op(INSERT_ROWS, 0, 1));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), RestructureRefusal{RestructureRefusal::NothingThere});
}

// ---- what a restructure must not bend: array formulas, the sheet's end, addresses outside
// formulas and names relative to their base cell

struct BendCase {
    const char* name;
    std::string spreadsheet;  // the sheet to restructure is S
    RestructureOp op;
    // Empty means the edit must succeed; otherwise the exact refusal, with content left as it was.
    std::optional<RestructureRefusal> refusal;
    // Substrings, not whole texts, so one attribute can be checked without restating the whole
    // sheet.
    std::vector<std::string> holds;  // on success: texts that the rewritten spreadsheet holds
};

void PrintTo(const BendCase& c, std::ostream* os) { *os << c.name; }

class Bending : public ::testing::TestWithParam<BendCase> {};

// On success each text in holds must appear in the spreadsheet. On refusal the content must
// serialize as before.
TEST_P(Bending, RefusesOrMovesEveryPlaceWhole) {
    const BendCase& c = GetParam();
    Document d = document_of(c.spreadsheet);
    const std::string before = xml_text(d.content);
    auto result = d.restructure(0, c.op);
    if (c.refusal) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), *c.refusal) << int(result.error().kind) << " " << result.error().payload;
        EXPECT_EQ(xml_text(d.content), before);
        return;
    }
    ASSERT_TRUE(result.has_value()) << int(result.error().kind) << " " << result.error().payload;
    const std::string after = spreadsheet_text(d);
    for (const std::string& text : c.holds) EXPECT_NE(after.find(text), std::string::npos) << text << " in " << after;
}

// A float cell whose paragraph shows the same number, so a moved value can be traced by its text.
std::string value_cell(std::string_view v) {
    return "<table:table-cell office:value-type=\"float\" office:value=\"" + std::string(v) + "\"><text:p>" +
           std::string(v) + "</text:p></table:table-cell>";
}

// B2:C3 is one array formula: rows 1-2, columns 1-2.
const std::string ARRAY =
    sheet("S", rows("", value_cell("1")) +
                   rows("", value_cell("2") +
                                "<table:table-cell table:number-matrix-rows-spanned=\"2\" "
                                "table:number-matrix-columns-spanned=\"2\" table:formula=\"of:=[.A1:.A2]*2\" "
                                "office:value-type=\"float\" office:value=\"2\"/>" +
                                value_cell("4")) +
                   rows("", value_cell("3") + value_cell("4") + value_cell("8")) + rows("", value_cell("4")));

// Refusal for an edit that cuts or splits an array formula's block.
const RestructureRefusal ARRAY_CUT{RestructureRefusal::ArrayFormula};
// Refusal for an edit that would push content past the sheet's last row or column.
const RestructureRefusal PAST_THE_END{RestructureRefusal::PastTheEnd};

// Content in the last row, and in the last column of the first row.
const std::string LAST_ROW = sheet("S", rows(" table:number-rows-repeated=\"1048575\"", "<table:table-cell/>") +
                                            rows("", value_cell("1")));
// 16383 blank cells then a value, putting the value in column 16383, the last of 16384.
const std::string LAST_COLUMN =
    sheet("S", rows("", "<table:table-cell table:number-columns-repeated=\"16383\"/>" + value_cell("1")));

// Sheet S has 9 rows; the named-expressions element follows it as a sibling, outside any table.
std::string with_names(std::string_view names) {
    return sheet("S", rows(" table:number-rows-repeated=\"9\"", "<table:table-cell/>")) +
           "<table:named-expressions>" + std::string(names) + "</table:named-expressions>";
}

// Declares the xlink namespace on the text:a element itself, so href carries the string as given.
std::string with_link(std::string_view href) {
    return in_cell("<text:p><text:a xmlns:xlink=\"http://www.w3.org/1999/xlink\" xlink:href=\"" + std::string(href) +
                   "\">go</text:a></text:p>");
}

// Leading space because it is pasted straight after the element name.
const std::string FORM_NS = " xmlns:form=\"urn:oasis:names:tc:opendocument:xmlns:form:1.0\"";

// A listbox carrying the given attributes sits in office:forms inside S, ahead of S's 9 rows.
std::string with_control(std::string_view attributes) {
    return sheet("S", "<office:forms><form:form" + FORM_NS + "><form:listbox " + std::string(attributes) +
                          "/></form:form></office:forms>" + rows(" table:number-rows-repeated=\"9\"", "<table:table-cell/>"));
}

// S followed by its scenario table Scn, whose rows are `scenario_rows`.
std::string with_scenario(std::string_view ranges, std::string_view scenario_rows = "") {
    // With no scenario_rows, Scn gets one row holding one cell.
    return sheet("S", rows(" table:number-rows-repeated=\"9\"", "<table:table-cell/>")) +
           "<table:table table:name=\"Scn\"><table:scenario table:scenario-ranges=\"" + std::string(ranges) +
           "\" table:is-active=\"true\"/>" +
           (scenario_rows.empty() ? rows("", "<table:table-cell/>") : std::string(scenario_rows)) + "</table:table>";
}

// Expected whenever a scenario's ranges cannot be moved faithfully.
const RestructureRefusal SCENARIOS{RestructureRefusal::DocumentHas, "scenarios"};

// A scenario table of `name` whose ranges hold 7 and 8 in B2:B3.
std::string scenario_table(std::string_view name, std::string_view ranges) {
    // Row 0 is blank; rows 1 and 2 hold 7 and 8 in column B, which is B2:B3 in the ranges'
    // notation.
    return "<table:table table:name=\"" + std::string(name) + "\"><table:scenario table:scenario-ranges=\"" +
           std::string(ranges) + "\"/>" + rows("", "<table:table-cell/>") +
           rows("", "<table:table-cell/>" + value_cell("7")) + rows("", "<table:table-cell/>" + value_cell("8")) +
           "</table:table>";
}

// An empty CellValue when cell_at finds no element at that position, for example past the last
// written cell.
CellValue value_at(const Document& d, std::size_t sheet, std::uint64_t row, std::uint64_t column) {
    const CellAt at = cell_at(d.content, d.sheets.at(sheet), row, column);
    return at.element ? read_cell_value(*at.element) : CellValue{};
}

// Reads table:scenario-ranges from the sheet's table:scenario child, giving an empty string when
// the attribute is absent.
std::string scenario_ranges(const Document& d, std::size_t sheet) {
    const XmlElement* scenario = table_element(d.content, d.sheets.at(sheet))->find_child(xml::Namespace::Table, "scenario");
    return std::string(xml::attr_value(*scenario, xml::Namespace::Table, "scenario-ranges").value_or(""));
}

// Sheets are indexed S 0, Scn1 1, Scn2 2, T 3 and Scn3 4. Restructuring S must move Scn1 and Scn2
// by the same band, along with the ranges, both absolute and relative, and T's reference into
// Scn1. Scn3 belongs to T and must stay.
TEST(ScenarioTables, MoveTheSameBandAsTheirSheet) {
    // S with its scenarios Scn1 and Scn2; T, whose formula reads Scn1, with its scenario Scn3.
    const std::string tables =
        sheet("S", rows(" table:number-rows-repeated=\"9\"", "<table:table-cell/>")) +
        scenario_table("Scn1", "Scn1.B2:Scn1.B3") + scenario_table("Scn2", "Scn2.B2 $Scn2.$B$3") +
        sheet("T", rows("", "<table:table-cell table:formula=\"of:=[Scn1.B2]\" office:value-type=\"float\" "
                            "office:value=\"7\"/>")) +
        scenario_table("Scn3", "Scn3.B2:Scn3.B3");
    struct Case {
        RestructureOp op;
        // Zero-based position of the 7 that starts at row 1, column 1; the 8 is expected one row
        // below it.
        std::uint64_t row, column;  // where 7 lands
        const char* ranges1;
        const char* ranges2;
        const char* formula;
    };
    // Inserting a row at 0 moves 7 to row 2, so B2:B3 becomes B3:B4. Inserting 2 columns at 1
    // moves B to D. Deleting column 0 moves B to A. Inserting at row 5 is below the values and
    // changes nothing.
    const Case cases[] = {
        {op(INSERT_ROWS, 0, 1), 2, 1, "Scn1.B3:Scn1.B4", "Scn2.B3 $Scn2.$B$4", "of:=[Scn1.B3]"},
        {op(DELETE_ROWS, 0, 1), 0, 1, "Scn1.B1:Scn1.B2", "Scn2.B1 $Scn2.$B$2", "of:=[Scn1.B1]"},
        {op(INSERT_COLUMNS, 1, 2), 1, 3, "Scn1.D2:Scn1.D3", "Scn2.D2 $Scn2.$D$3", "of:=[Scn1.D2]"},
        {op(DELETE_COLUMNS, 0, 1), 1, 0, "Scn1.A2:Scn1.A3", "Scn2.A2 $Scn2.$A$3", "of:=[Scn1.A2]"},
        {op(INSERT_ROWS, 5, 1), 1, 1, "Scn1.B2:Scn1.B3", "Scn2.B2 $Scn2.$B$3", "of:=[Scn1.B2]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.op.kind) + " at " + std::to_string(c.op.index));
        Document d = document_of(tables);
        ASSERT_TRUE(d.restructure(0, c.op).has_value());
        // Both of S's scenario tables must shift exactly as the op does.
        for (const std::size_t scenario : {1u, 2u}) {
            EXPECT_EQ(value_at(d, scenario, c.row, c.column), CellValue(CellValue::Float{7}));
            EXPECT_EQ(value_at(d, scenario, c.row + 1, c.column), CellValue(CellValue::Float{8}));
        }
        EXPECT_EQ(scenario_ranges(d, 1), c.ranges1);
        EXPECT_EQ(scenario_ranges(d, 2), c.ranges2);
        // Sheet 3 is T, whose only cell reads Scn1.
        EXPECT_EQ(xml::attr_value(*cell_at(d.content, d.sheets[3], 0, 0).element, xml::Namespace::Table, "formula"),
                  c.formula);
        // Another sheet's scenario stays.
        EXPECT_EQ(value_at(d, 4, 1, 1), CellValue(CellValue::Float{7}));
        EXPECT_EQ(scenario_ranges(d, 4), "Scn3.B2:Scn3.B3");
    }
}

// Restructuring a scenario table itself is refused. So is restructuring S when a formula on T
// reads a scenario table name that two tables share. The same duplicate name with nothing reading
// it is allowed.
TEST(ScenarioTables, RefuseWhatCannotBeMovedFaithfully) {
    const std::string base = sheet("S", rows(" table:number-rows-repeated=\"9\"", "<table:table-cell/>"));
    const std::string reader =
        sheet("T", rows("", "<table:table-cell table:formula=\"of:=[Scn1.B2]\" office:value-type=\"float\" "
                            "office:value=\"7\"/>"));
    struct Case {
        const char* name;
        std::string tables;
        std::size_t sheet;
        bool refused;
    };
    const Case cases[] = {
        {"the scenario table itself", base + scenario_table("Scn1", "Scn1.B2"), 1, true},
        {"a name that another table shares, read by a formula",
         base + scenario_table("Scn1", "Scn1.B2") + reader + scenario_table("Scn1", "Scn1.B2"), 0, true},
        {"a shared name that nothing reads",
         base + scenario_table("Scn1", "Scn1.B2") + sheet("T", "") + scenario_table("Scn1", "Scn1.B2"), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document d = document_of(c.tables);
        const std::string before = xml_text(d.content);
        // One row inserted at 0 in each case; only the sheet index and tables differ.
        auto done = d.restructure(c.sheet, op(INSERT_ROWS, 0, 1));
        EXPECT_EQ(!done.has_value(), c.refused);
        if (!done) {
            EXPECT_EQ(done.error(), SCENARIOS);
            EXPECT_EQ(xml_text(d.content), before);
        }
    }
}

// ARRAY spans rows 1-2 and columns 1-2, so an edit touching only part of it refuses, one before it
// moves it, and one covering it deletes it. With the last row or column filled, pushing content
// further refuses, while 16382 blanks plus a value can take one more column. Scenario ranges move
// on Scn unless they name S, cannot be read, or would be cut. Controls and #Sheet.Cell links move,
// while sheet-only or outside links stay. A relative target keeps its offset from the base cell:
// with base B5 and target A3, deleting row 2 gives B4 and A2.
INSTANTIATE_TEST_SUITE_P(
    Table, Bending,
    ::testing::Values(
        BendCase{"AnArrayCutFromAbove", ARRAY, op(DELETE_ROWS, 0, 2), ARRAY_CUT, {}},
        BendCase{"AnArrayCutFromBelow", ARRAY, op(DELETE_ROWS, 2, 1), ARRAY_CUT, {}},
        BendCase{"ARowInsertedThroughAnArray", ARRAY, op(INSERT_ROWS, 2, 1), ARRAY_CUT, {}},
        BendCase{"AnArrayCutFromTheLeft", ARRAY, op(DELETE_COLUMNS, 0, 2), ARRAY_CUT, {}},
        BendCase{"AnArrayCutFromTheRight", ARRAY, op(DELETE_COLUMNS, 2, 2), ARRAY_CUT, {}},
        BendCase{"AColumnInsertedThroughAnArray", ARRAY, op(INSERT_COLUMNS, 2, 1), ARRAY_CUT, {}},
        BendCase{"ARowInsertedAboveMovesTheArray", ARRAY, op(INSERT_ROWS, 1, 1), std::nullopt,
                 {"table:number-matrix-rows-spanned=\"2\" table:number-matrix-columns-spanned=\"2\" "
                  "table:formula=\"of:=[.A1:.A3]*2\""}},
        BendCase{"ARowInsertedBelowLeavesTheArray", ARRAY, op(INSERT_ROWS, 3, 1), std::nullopt, {"of:=[.A1:.A2]*2"}},
        BendCase{"AColumnInsertedBeforeMovesTheArray", ARRAY, op(INSERT_COLUMNS, 1, 1), std::nullopt,
                 {"<table:table-cell/><table:table-cell table:number-matrix-rows-spanned=\"2\""}},
        BendCase{"AnArrayDeletedWholeGoes", ARRAY, op(DELETE_COLUMNS, 1, 2), std::nullopt, {}},

        BendCase{"ARowInsertPushingTheLastRowOff", LAST_ROW, op(INSERT_ROWS, 0, 1), PAST_THE_END, {}},
        BendCase{"ARowInsertAfterTheLastContent", LAST_ROW, op(INSERT_ROWS, 1048576, 1), std::nullopt, {}},
        BendCase{"AColumnInsertPushingTheLastColumnOff", LAST_COLUMN, op(INSERT_COLUMNS, 16382, 1), PAST_THE_END, {}},
        BendCase{"ARowEndingInTextCannotGrowPastTheLastColumn",
                 sheet("S", rows("", "<table:table-cell table:number-columns-repeated=\"16384\"><text:p>a</text:p></table:table-cell>")),
                 op(INSERT_COLUMNS, 1, 1), PAST_THE_END, {}},
        BendCase{"ContentThatStillFits",
                 sheet("S", rows("", "<table:table-cell table:number-columns-repeated=\"16382\"/>" + value_cell("1"))),
                 op(INSERT_COLUMNS, 0, 1), std::nullopt, {}},

        // A scenario's ranges are read on its own table, which moves with its sheet.
        BendCase{"ScenarioRangesMoveWithTheirTable", with_scenario("Scn.A2:Scn.B3 $Scn.$D$5"), op(INSERT_ROWS, 1, 2),
                 std::nullopt, {"table:scenario-ranges=\"Scn.A4:Scn.B5 $Scn.$D$7\""}},
        BendCase{"ScenarioRangesBeforeTheBandStay", with_scenario("Scn.A2:Scn.B3"), op(DELETE_COLUMNS, 3, 1),
                 std::nullopt, {"table:scenario-ranges=\"Scn.A2:Scn.B3\""}},
        BendCase{"AScenarioRangeNamingItsSheet", with_scenario("S.A2:S.B3"), op(INSERT_ROWS, 0, 1), SCENARIOS, {}},
        BendCase{"AScenarioRangeThatIsDeleted", with_scenario("Scn.A2:Scn.B3"), op(DELETE_ROWS, 1, 2), SCENARIOS, {}},
        BendCase{"ARowDeletedThroughAScenarioRange", with_scenario("Scn.A2:Scn.B3"), op(DELETE_ROWS, 2, 1), SCENARIOS,
                 {}},
        BendCase{"ARowInsertedIntoAScenarioRange", with_scenario("Scn.A2:Scn.B3"), op(INSERT_ROWS, 2, 1), SCENARIOS, {}},
        BendCase{"AColumnInsertedIntoAScenarioRange", with_scenario("Scn.A2 Scn.A3:Scn.B3"), op(INSERT_COLUMNS, 1, 1),
                 SCENARIOS, {}},
        BendCase{"AScenarioRangeThatCannotBeRead", with_scenario("Scn.A2:B3"), op(INSERT_ROWS, 0, 1), SCENARIOS, {}},
        BendCase{"AScenarioTableWithAMergedCellInTheBand",
                 with_scenario("Scn.A2", "<table:table-row><table:table-cell table:number-rows-spanned=\"2\"/>"
                                         "</table:table-row><table:table-row><table:covered-table-cell/></table:table-row>"),
                 op(INSERT_ROWS, 1, 1), SCENARIOS, {}},

        BendCase{"ALinkedControlMoves", with_control("form:linked-cell=\"S.B3\" form:source-cell-range=\"S.A1:S.A5\""),
                 op(INSERT_ROWS, 2, 1), std::nullopt,
                 {"form:linked-cell=\"S.B4\" form:source-cell-range=\"S.A1:S.A6\""}},
        BendCase{"ALinkedCellThatIsDeleted", with_control("form:linked-cell=\"S.B3\""), op(DELETE_ROWS, 2, 1),
                 RestructureRefusal{RestructureRefusal::WouldDelete, "S.B3"}, {}},
        BendCase{"ALinkedCellWithoutASheet", with_control("form:linked-cell=\"B3\""), op(INSERT_COLUMNS, 0, 1),
                 RestructureRefusal{RestructureRefusal::DocumentHas, "form controls linked to cells"}, {}},

        BendCase{"AnInternalLinkMoves", with_link("#S.C5"), op(INSERT_COLUMNS, 1, 1), std::nullopt,
                 {"xlink:href=\"#S.D5\""}},
        BendCase{"ALinkToASheetOrANameStays", with_link("#S"), op(INSERT_ROWS, 0, 1), std::nullopt, {"xlink:href=\"#S\""}},
        BendCase{"AnOutsideLinkStays", with_link("https://example.org/#S.A1"), op(INSERT_ROWS, 0, 1), std::nullopt,
                 {"xlink:href=\"https://example.org/#S.A1\""}},
        BendCase{"ALinkToACellWithoutASheet", with_link("#A1"), op(INSERT_ROWS, 0, 1),
                 RestructureRefusal{RestructureRefusal::DocumentHas, "links to cells"}, {}},
        BendCase{"ALinkWrittenWithEscapes", with_link("#S%2EA1"), op(INSERT_ROWS, 0, 1),
                 RestructureRefusal{RestructureRefusal::DocumentHas, "links to cells"}, {}},
        BendCase{"ALinkWhoseCellIsDeleted", with_link("#S.A2"), op(DELETE_ROWS, 1, 1),
                 RestructureRefusal{RestructureRefusal::WouldDelete, "S.A2"}, {}},
        BendCase{"ALinkToASheetNamedLikeAColumnStays", with_link("#Sheet1"), op(INSERT_ROWS, 0, 1), std::nullopt,
                 {"xlink:href=\"#Sheet1\""}},

        // A relative coordinate is an offset from the base cell.
        BendCase{"ARowBetweenABaseCellAndItsRelativeTarget",
                 with_names("<table:named-range table:name=\"below\" table:base-cell-address=\"$S.$B$2\" "
                            "table:cell-range-address=\"$S.A3\"/>"),
                 op(INSERT_ROWS, 2, 1), std::nullopt,
                 {"table:base-cell-address=\"$S.$B$2\" table:cell-range-address=\"$S.A3\""}},
        BendCase{"ARowAboveBoth",
                 with_names("<table:named-range table:name=\"below\" table:base-cell-address=\"$S.$B$2\" "
                            "table:cell-range-address=\"$S.A3:$S.A$4\"/>"),
                 op(INSERT_ROWS, 0, 2), std::nullopt,
                 {"table:base-cell-address=\"$S.$B$4\" table:cell-range-address=\"$S.A5:$S.A$6\""}},
        BendCase{"AnAbsoluteTargetFollowsTheBand",
                 with_names("<table:named-range table:name=\"fixed\" table:base-cell-address=\"$S.$B$2\" "
                            "table:cell-range-address=\"$S.$A$3\"/>"),
                 op(INSERT_ROWS, 2, 1), std::nullopt, {"table:cell-range-address=\"$S.$A$4\""}},
        BendCase{"ARelativeTargetOnAnotherSheetKeepsItsOffset",
                 with_names("<table:named-range table:name=\"other\" table:base-cell-address=\"$S.$B$5\" "
                            "table:cell-range-address=\"$T.A3\"/>"),
                 op(DELETE_ROWS, 0, 1), std::nullopt, {"table:cell-range-address=\"$T.A2\""}},
        BendCase{"ADeletedRelativeTargetKeepsItsOffset",
                 with_names("<table:named-range table:name=\"up\" table:base-cell-address=\"$S.$B$5\" "
                            "table:cell-range-address=\"$S.A3\"/>"),
                 op(DELETE_ROWS, 2, 1), std::nullopt,
                 {"table:base-cell-address=\"$S.$B$4\" table:cell-range-address=\"$S.A2\""}},
        BendCase{"ANamedExpressionKeepsItsOffsets",
                 with_names("<table:named-expression table:name=\"e\" table:base-cell-address=\"$S.$B$2\" "
                            "table:expression=\"of:=[.A3]+[.$A$3]\"/>"),
                 op(INSERT_ROWS, 2, 1), std::nullopt, {"table:expression=\"of:=[.A3]+[.$A$4]\""}}));

}  // namespace
}  // namespace zavu::core
