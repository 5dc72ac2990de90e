// shift_references over content trees: which attributes it rewrites, with which default
// sheet, and that it leaves what it does not change alone.
#include "core/doc/refs.hpp"

#include <gtest/gtest.h>

#include "core/support/edit_fixture.hpp"

#include <string>

#include "core/xml/reader.hpp"
#include "core/xml/tree.hpp"
#include "core/xml/writer.hpp"

namespace zavu::core {
namespace {

using xml::Namespace;
using xml::XmlElement;

// A content root whose spreadsheet holds `body`; the table prefix is "tbl" to show that
// names are matched by namespace.
std::string content(std::string_view body) {
    // The foreign "x" namespace supplies elements and attributes that are not ODF, so the walk's
    // handling of unknown markup can be checked.
    return std::string(
               "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
               "xmlns:tbl=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
               "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
               "xmlns:x=\"urn:example:other\">"
               "<office:body><office:spreadsheet>") +
           std::string(body) + "</office:spreadsheet></office:body></office:document-content>";
}

const auto parse = zavu::test::parse_document;

XmlElement& spreadsheet(XmlElement& root) {
    // Both parsed roots come from content(), so the body and the spreadsheet are there to
    // dereference.
    return *root.find_child_mut(Namespace::Office, "body")->find_child_mut(Namespace::Office, "spreadsheet");
}

std::string write(const XmlElement& e) { return zavu::test::xml_text(e); }

// Index 4 is row 5 as written, so rows 5 and later move down by two. DELETE_2_TO_4 removes indices
// 2 to 4, which are rows 3 to 5 as written.
const ReferenceShift INSERT_2_AT_4{"Sheet1", Axis::Rows, 4, 2, false};
const ReferenceShift DELETE_2_TO_4{"Sheet1", Axis::Rows, 2, 3, true};

// One walk over a spreadsheet body: the expected body after the shift, or null together with the
// refusal it must give. refusal is left empty where after is set.
struct WalkCase {
    const char* name;
    const char* before;
    ReferenceShift shift;
    const char* after;  // null: refused with `refusal`
    RestructureRefusal refusal;
};

// Names each parameterized case by its name field in test output.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class ShiftReferences : public ::testing::TestWithParam<WalkCase> {};

TEST_P(ShiftReferences, RewritesTheNamedAttributes) {
    const WalkCase& c = GetParam();
    XmlElement root = parse(content(c.before));
    // No default sheet is passed in. Each table supplies its own name to the formulas inside it,
    // and named expressions take theirs from their base cell.
    auto result = shift_references(spreadsheet(root), std::nullopt, c.shift);
    if (c.after) {
        ASSERT_TRUE(result.has_value()) << result.error().payload;
        XmlElement expected = parse(content(c.after));
        // Both sides go through the same parse and write, so any difference comes from the walk.
        EXPECT_EQ(write(spreadsheet(root)), write(spreadsheet(expected)));
    } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.refusal) << int(result.error().kind) << " " << result.error().payload;
    }
}

// Formulas are found on any element at any depth in a table, but only in the table namespace. A
// sheetless reference with no named table, base cell or range sheet refuses as CannotMove. The
// first refusal in document order is reported, and on a named range its formula is checked before
// its address even when written after it.
INSTANTIATE_TEST_SUITE_P(
    Table, ShiftReferences,
    ::testing::Values(
        WalkCase{"EachTableIsTheDefaultSheetOfItsCells",
                 "<tbl:table tbl:name=\"Sheet1\"><tbl:table-row><tbl:table-cell tbl:formula=\"of:=[.A5]+[Sheet2.A5]\"/>"
                 "</tbl:table-row></tbl:table><tbl:table tbl:name=\"Sheet2\"><tbl:table-row>"
                 "<tbl:table-cell tbl:formula=\"of:=[Sheet1.A5]+[.A5]\"/></tbl:table-row></tbl:table>",
                 INSERT_2_AT_4,
                 "<tbl:table tbl:name=\"Sheet1\"><tbl:table-row><tbl:table-cell tbl:formula=\"of:=[.A7]+[Sheet2.A5]\"/>"
                 "</tbl:table-row></tbl:table><tbl:table tbl:name=\"Sheet2\"><tbl:table-row>"
                 "<tbl:table-cell tbl:formula=\"of:=[Sheet1.A7]+[.A5]\"/></tbl:table-row></tbl:table>",
                 {}},
        WalkCase{"RowsInsideGroupsAndFormulasOnAnyElement",
                 "<tbl:table tbl:name=\"Sheet1\"><tbl:table-row-group><tbl:table-row><tbl:table-cell>"
                 "<x:thing tbl:formula=\"of:=[.B9]\"/></tbl:table-cell></tbl:table-row></tbl:table-row-group></tbl:table>",
                 INSERT_2_AT_4,
                 "<tbl:table tbl:name=\"Sheet1\"><tbl:table-row-group><tbl:table-row><tbl:table-cell>"
                 "<x:thing tbl:formula=\"of:=[.B11]\"/></tbl:table-cell></tbl:table-row></tbl:table-row-group></tbl:table>",
                 {}},
        WalkCase{"AFormulaAttributeInAnotherNamespaceIsNotAFormula",
                 "<tbl:table tbl:name=\"Sheet1\"><tbl:table-row><tbl:table-cell x:formula=\"of:=[.A5]\"/>"
                 "</tbl:table-row></tbl:table>",
                 INSERT_2_AT_4,
                 "<tbl:table tbl:name=\"Sheet1\"><tbl:table-row><tbl:table-cell x:formula=\"of:=[.A5]\"/>"
                 "</tbl:table-row></tbl:table>",
                 {}},
        WalkCase{"NamedRangesHaveNoDefaultSheet",
                 "<tbl:named-expressions><tbl:named-range tbl:name=\"r\" tbl:base-cell-address=\"$Sheet1.$A$5\" "
                 "tbl:cell-range-address=\"$Sheet1.$A$1:.$B$5\"/></tbl:named-expressions>",
                 INSERT_2_AT_4,
                 "<tbl:named-expressions><tbl:named-range tbl:name=\"r\" tbl:base-cell-address=\"$Sheet1.$A$7\" "
                 "tbl:cell-range-address=\"$Sheet1.$A$1:.$B$7\"/></tbl:named-expressions>",
                 {}},
        WalkCase{"ANamedRangeWithoutASheetRefuses",
                 "<tbl:named-expressions><tbl:named-range tbl:name=\"r\" tbl:cell-range-address=\".A1\"/>"
                 "</tbl:named-expressions>",
                 INSERT_2_AT_4, nullptr, {RestructureRefusal::CannotMove, ".A1"}},
        WalkCase{"NamedExpressionsTakeTheSheetOfTheirBaseCell",
                 "<tbl:named-expressions>"
                 "<tbl:named-expression tbl:name=\"a\" tbl:base-cell-address=\"$Sheet1.$A$1\" tbl:expression=\"of:=[.A$5]\"/>"
                 "<tbl:named-expression tbl:name=\"b\" tbl:base-cell-address=\"$Sheet2.$A$5\" tbl:expression=\"of:=[.A$5]\"/>"
                 "<tbl:named-expression tbl:name=\"c\" tbl:expression=\"of:=1+2\"/>"
                 "</tbl:named-expressions>",
                 INSERT_2_AT_4,
                 "<tbl:named-expressions>"
                 "<tbl:named-expression tbl:name=\"a\" tbl:base-cell-address=\"$Sheet1.$A$1\" tbl:expression=\"of:=[.A$7]\"/>"
                 "<tbl:named-expression tbl:name=\"b\" tbl:base-cell-address=\"$Sheet2.$A$5\" tbl:expression=\"of:=[.A$5]\"/>"
                 "<tbl:named-expression tbl:name=\"c\" tbl:expression=\"of:=1+2\"/>"
                 "</tbl:named-expressions>",
                 {}},
        WalkCase{"ANamedExpressionWithoutABaseSheetRefusesSheetlessReferences",
                 "<tbl:named-expressions><tbl:named-expression tbl:name=\"a\" tbl:expression=\"of:=[.A5]\" "
                 "tbl:base-cell-address=\".A1\"/></tbl:named-expressions>",
                 INSERT_2_AT_4, nullptr, {RestructureRefusal::CannotMove, ".A5"}},
        WalkCase{"AFormulaOutsideAnyTableHasNoDefaultSheet",
                 "<x:thing tbl:formula=\"of:=[.A1]\"/>", INSERT_2_AT_4, nullptr,
                 {RestructureRefusal::CannotMove, ".A1"}},
        WalkCase{"ATableWithoutANameGivesNoDefaultSheet",
                 "<tbl:table><tbl:table-row><tbl:table-cell tbl:formula=\"of:=[.A1]\"/></tbl:table-row></tbl:table>",
                 INSERT_2_AT_4, nullptr, {RestructureRefusal::CannotMove, ".A1"}},
        WalkCase{"TheFirstRefusalInDocumentOrderWins",
                 "<tbl:table tbl:name=\"Sheet1\"><tbl:table-row><tbl:table-cell tbl:formula=\"of:=[.A4]\"/>"
                 "<tbl:table-cell tbl:formula=\"of:=[.A3]\"/></tbl:table-row></tbl:table>",
                 DELETE_2_TO_4, nullptr, {RestructureRefusal::WouldDelete, ".A4"}},
        WalkCase{"OnANamedRangeItsFormulaComesBeforeItsAddresses",
                 "<tbl:named-expressions><tbl:named-range tbl:name=\"r\" tbl:cell-range-address=\"$Sheet1.A3\" "
                 "tbl:formula=\"of:=[$Sheet1.A4]\"/></tbl:named-expressions>",
                 DELETE_2_TO_4, nullptr, {RestructureRefusal::WouldDelete, "$Sheet1.A4"}}));

TEST(ShiftReferencesCopyOnWrite, AWalkOverACopyLeavesTheOriginalAndSharesWhatItDidNotChange) {
    XmlElement original = parse(content(
        "<tbl:table tbl:name=\"Sheet1\">"
        "<tbl:table-row><tbl:table-cell tbl:formula=\"of:=[.A1]\"/></tbl:table-row>"
        "<tbl:table-row><tbl:table-cell tbl:formula=\"of:=[.A9]\"/></tbl:table-row>"
        "</tbl:table>"));
    // Keeps the original's text before the walk, to show that the walk over the copy never changes
    // it.
    const std::string before = write(original);
    XmlElement copy = xml::clone_element(original);

    ASSERT_TRUE(shift_references(spreadsheet(copy), std::nullopt, INSERT_2_AT_4).has_value());

    EXPECT_EQ(write(original), before);
    // find_child gives each spreadsheet's table. child(1) is its second row and that row's
    // child(0) is its cell.
    const XmlElement* table = spreadsheet(copy).find_child(Namespace::Table, "table");
    const XmlElement* original_table = spreadsheet(original).find_child(Namespace::Table, "table");
    // Row 2 held [.A9], past the insertion point, so the copy's cell now reads A11.
    EXPECT_EQ(xml::attr_value(table->child(1).element().child(0).element(), Namespace::Table, "formula"),
              "of:=[.A11]");
    // Row 1's [.A1] lies before the band and is not rewritten, so the copy's first row still
    // shares the original's storage.
    EXPECT_TRUE(table->child(0).element().shares_storage_with(original_table->child(0).element()))
        << "an unchanged row must not be copied";
}

TEST(ShiftReferencesDepth, ADeeplyNestedFormulaIsReachedWithoutRecursion) {
    // The formula sits 60001 elements below the table, so parsing, walking and writing must all
    // reach that depth.
    constexpr int DEPTH = 60000;
    std::string body = "<tbl:table tbl:name=\"Sheet1\">";
    for (int i = 0; i < DEPTH; ++i) body += "<x:a>";
    body += "<x:a tbl:formula=\"of:=[.A5]\"/>";
    for (int i = 0; i < DEPTH; ++i) body += "</x:a>";
    body += "</tbl:table>";
    XmlElement root = parse(content(body));

    ASSERT_TRUE(shift_references(spreadsheet(root), std::nullopt, INSERT_2_AT_4).has_value());
    // The walk rewrote [.A5] on the innermost element, so the written text holds the moved
    // reference.
    EXPECT_NE(write(root).find("of:=[.A7]"), std::string::npos);
}

}  // namespace
}  // namespace zavu::core
