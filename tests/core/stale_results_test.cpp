// Edits drop the stored results of the formulas they may have changed, and only those: a
// formula that reads a written cell, through a range, a name, another sheet or another
// formula, loses its value type, value and paragraph and keeps everything else; a formula
// that reads nothing changed stays byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/doc/sheet/restructure.hpp"
#include "core/doc/stale_results.hpp"
#include "core/document.hpp"
#include "core/support/edit_fixture.hpp"
#include "core/value.hpp"
#include "core/xml/tree.hpp"

namespace zavu::core {
namespace {

using test::document_of;
using test::xml_text;

// A float cell with the shortest number text both as office:value and as its paragraph.
std::string number(double v) {
    const std::string t = shortest_number(v);
    return "<table:table-cell office:value-type=\"float\" office:value=\"" + t +
           "\" calcext:value-type=\"float\"><text:p>" + t + "</text:p></table:table-cell>";
}

// A formula with a style and a cached result, so that dropping the result shows what stays.
std::string formula(std::string_view text, double cached) {
    const std::string t = shortest_number(cached);
    return "<table:table-cell table:style-name=\"ce1\" table:formula=\"" + std::string(text) +
           "\" office:value-type=\"float\" office:value=\"" + t + "\" calcext:value-type=\"float\"><text:p>" + t +
           "</text:p></table:table-cell>";
}

std::string row(std::string_view cells) { return "<table:table-row>" + std::string(cells) + "</table:table-row>"; }

// Any `inside` markup is placed before the four-column declaration.
std::string table(std::string_view name, std::string_view rows, std::string_view inside = "") {
    return "<table:table table:name=\"" + std::string(name) + "\">" + std::string(inside) +
           "<table:table-column table:number-columns-repeated=\"4\"/>" + std::string(rows) + "</table:table>";
}

// Zero-based sheet, row and column. {0, 0, 2} is C1 of the first sheet.
struct Place {
    std::size_t sheet;
    std::uint64_t row;
    std::uint64_t column;
};

// A missing cell fails the expectation and returns a static empty element instead, so the
// comparison that follows fails rather than dereferencing null.
const xml::XmlElement& cell(const Document& d, Place p) {
    const CellAt at = cell_at(d.content, d.sheets.at(p.sheet), p.row, p.column);
    EXPECT_NE(at.element, nullptr) << p.sheet << ":" << p.row << ":" << p.column;
    static const xml::XmlElement none;
    return at.element ? *at.element : none;
}

// The cell as it should read once its result is dropped.
std::string without_result(std::string_view text) {
    // Only the style and the formula stay. The value type, value, calcext value type and paragraph
    // are gone, which leaves an empty element.
    return "<table:table-cell table:style-name=\"ce1\" table:formula=\"" + std::string(text) + "\"/>";
}

// A formula that must read byte for byte as before. The two places differ when inserted or deleted
// rows have moved it.
struct Kept {
    Place before;
    Place after;
};

struct Stale {
    Place after;
    std::string formula;  // as it reads after the edit
};

// An edit returns false when the document refuses it, which stops the case through ASSERT_TRUE.
struct Case {
    const char* name;
    std::string tables;
    std::function<bool(Document&)> edit;
    std::vector<Stale> stale;
    std::vector<Kept> kept;
};

bool set(Document& d, std::size_t sheet, std::uint64_t r, std::uint64_t c, double v) {
    return d.set_cell(sheet, r, c, CellValue::Float{v}).has_value();
}

// LeftOf names [.A2] relative to base B2, so it reads the cell one column to its left. In C1 it
// reads B1, and in B2 it reads A2. Setting B1 therefore makes C1 stale but leaves B2 kept.
const std::string NAMES =
    "<table:named-expressions>"
    "<table:named-range table:name=\"Amounts\" table:base-cell-address=\"$Sheet1.$A$1\" "
    "table:cell-range-address=\"$Sheet1.$A$1:.$B$1\"/>"
    "<table:named-expression table:name=\"LeftOf\" table:base-cell-address=\"$Sheet1.$B$2\" "
    "table:expression=\"of:[.A2]\"/>"
    "</table:named-expressions>";

std::vector<Case> cases() {
    // A1=1, B1=2, C1=A1*2 and D1=B3, so D1 reads an empty cell. Writing A1 drops only C1; writing
    // B1 drops neither.
    const std::string one_row = row(number(1) + number(2) + formula("of:=[.A1]*2", 2) + formula("of:=[.B3]", 0));
    // In the chain case, C1 drops through B1, while A2 reads only D1 and stays. On Sheet2, B1
    // reads Sheet2.A1, which reads the edited cell, so both drop. INDIRECT and the unknown
    // MY_MACRO drop even when D6 (row 5, column 3) is written, while [.A1] and NOW() are kept.
    // Deleting row 1 moves the SUM from row 3 to row 2, rewrites it to A1:A2 and drops it.
    return {
        {"direct reference", table("Sheet1", one_row), [](Document& d) { return set(d, 0, 0, 0, 5); },
         {{{0, 0, 2}, "of:=[.A1]*2"}}, {{{0, 0, 3}, {0, 0, 3}}}},
        {"range", table("Sheet1", row(number(1) + number(2) + formula("of:=SUM([.A1:.B1])", 3))),
         [](Document& d) { return set(d, 0, 0, 1, 5); }, {{{0, 0, 2}, "of:=SUM([.A1:.B1])"}}, {}},
        {"chain of two formulas",
         table("Sheet1", row(number(1) + formula("of:=[.A1]+1", 2) + formula("of:=[.B1]*2", 4) + number(7)) +
                             row(formula("of:=[.D1]", 7))),
         [](Document& d) { return set(d, 0, 0, 0, 5); }, {{{0, 0, 1}, "of:=[.A1]+1"}, {{0, 0, 2}, "of:=[.B1]*2"}},
         {{{0, 1, 0}, {0, 1, 0}}}},
        {"reference from another sheet",
         table("Sheet1", row(number(1) + number(2))) +
             table("Sheet2", row(formula("of:=[$Sheet1.A1]", 1) + formula("of:=[.A1]", 1) + formula("of:=[$Sheet1.B1]", 2))),
         [](Document& d) { return set(d, 0, 0, 0, 5); }, {{{1, 0, 0}, "of:=[$Sheet1.A1]"}, {{1, 0, 1}, "of:=[.A1]"}},
         {{{1, 0, 2}, {1, 0, 2}}}},
        {"named range", table("Sheet1", row(number(1) + number(2) + formula("of:=SUM(Amounts)", 3))) + NAMES,
         [](Document& d) { return set(d, 0, 0, 1, 5); }, {{{0, 0, 2}, "of:=SUM(Amounts)"}}, {}},
        {"named expression read from the cell that uses it",
         table("Sheet1", row(number(1) + number(2) + formula("of:=LeftOf", 2)) + row(number(3) + formula("of:=LeftOf", 3))) +
             NAMES,
         [](Document& d) { return set(d, 0, 0, 1, 5); }, {{{0, 0, 2}, "of:=LeftOf"}}, {{{0, 1, 1}, {0, 1, 1}}}},
        {"INDIRECT reads every cell",
         table("Sheet1", row(number(1) + formula("of:=INDIRECT(&quot;A1&quot;)", 1) + formula("of:=[.A1]", 1))),
         [](Document& d) { return set(d, 0, 5, 3, 5); }, {{{0, 0, 1}, "of:=INDIRECT(&quot;A1&quot;)"}},
         {{{0, 0, 2}, {0, 0, 2}}}},
        {"a macro reads every cell", table("Sheet1", row(number(1) + formula("of:=MY_MACRO()", 1))),
         [](Document& d) { return set(d, 0, 5, 3, 5); }, {{{0, 0, 1}, "of:=MY_MACRO()"}}, {}},
        {"NOW reads nothing", table("Sheet1", row(number(1) + formula("of:=NOW()", 1))),
         [](Document& d) { return set(d, 0, 0, 0, 5); }, {}, {{{0, 0, 1}, {0, 0, 1}}}},
        {"a cleared cell, as Delete clears it", table("Sheet1", one_row),
         [](Document& d) {
             // A value-less CellValue written through set_cells clears A1, which must drop C1 just
             // as a number written there does.
             const CellValue empty;
             const CellWrite write{0, 0, &empty};
             return d.set_cells(0, std::span<const CellWrite>(&write, 1)).has_value();
         },
         {{{0, 0, 2}, "of:=[.A1]*2"}}, {{{0, 0, 3}, {0, 0, 3}}}},
        {"a block written as one run, as a paste writes it",
         table("Sheet1", row("<table:table-cell table:number-columns-repeated=\"3\" office:value-type=\"float\" "
                             "office:value=\"1\"><text:p>1</text:p></table:table-cell>" +
                             formula("of:=SUM([.A1:.C1])", 3))),
         [](Document& d) {
             // One run write of the value 2 over part of the three-cell repeated block. The SUM
             // over A1:C1 must drop.
             const CellValue two = CellValue::Float{2};
             const CellRunWrite run{0, 1, 0, 3, &two};
             return d.set_cell_runs(0, std::span<const CellRunWrite>(&run, 1)).has_value();
         },
         {{{0, 0, 3}, "of:=SUM([.A1:.C1])"}}, {}},
        {"a formula over other cells stays", table("Sheet1", one_row), [](Document& d) { return set(d, 0, 0, 1, 5); },
         {}, {{{0, 0, 2}, {0, 0, 2}}, {{0, 0, 3}, {0, 0, 3}}}},
        {"a deleted row inside a SUM's range",
         table("Sheet1", row(number(1)) + row(number(2)) + row(number(3)) + row(formula("of:=SUM([.A1:.A3])", 6)) +
                             row(formula("of:=[.A1]", 1))),
         [](Document& d) { return d.restructure(0, {RestructureOp::DeleteRows, 1, 1}).has_value(); },
         {{{0, 2, 0}, "of:=SUM([.A1:.A2])"}}, {{{0, 4, 0}, {0, 3, 0}}}},
        {"rows inserted across a SUM's range",
         table("Sheet1", row(number(1)) + row(number(2)) + row(formula("of:=SUM([.A1:.A2])", 3)) +
                             row(formula("of:=[.A1]", 1))),
         [](Document& d) { return d.restructure(0, {RestructureOp::InsertRows, 1, 2}).has_value(); },
         {{{0, 4, 0}, "of:=SUM([.A1:.A4])"}}, {{{0, 3, 0}, {0, 5, 0}}}},
        {"rows inserted after a SUM's range",
         table("Sheet1", row(number(1)) + row(number(2)) + row(formula("of:=SUM([.A1:.A2])", 3))),
         [](Document& d) { return d.restructure(0, {RestructureOp::InsertRows, 2, 1}).has_value(); }, {},
         {{{0, 2, 0}, {0, 3, 0}}}},
        {"ROW depends on where its cell stands",
         table("Sheet1", row(number(1)) + row(formula("of:=ROW()", 2))),
         [](Document& d) { return d.restructure(0, {RestructureOp::InsertRows, 0, 1}).has_value(); },
         {{{0, 2, 0}, "of:=ROW()"}}, {}},
    };
}

// For each case, compares the dropped and kept cells, then checks the row index. The sheet index
// kept after the edit must equal one rebuilt from scratch from the edited tree.
TEST(StaleResults, AnEditDropsTheResultsItMayHaveChangedAndOnlyThose) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Document d = document_of(c.tables);
        // Taken before the edit, so kept cells can be compared with their original text.
        const Document original = d;
        ASSERT_TRUE(c.edit(d));
        for (const Stale& s : c.stale) EXPECT_EQ(xml_text(cell(d, s.after)), without_result(s.formula));
        for (const Kept& k : c.kept) EXPECT_EQ(xml_text(cell(d, k.after)), xml_text(cell(original, k.before)));
        // The index is kept true to the tree.
        const std::vector<Sheet> kept_index = d.sheets;
        d.rebuild_sheets();
        for (std::size_t s = 0; s < d.sheets.size(); ++s) EXPECT_TRUE(same_index(d.sheets[s], kept_index[s]));
    }
}

// The view takes its undo snapshot before the edit, so putting the snapshot back restores
// every result exactly; redo gives the dropped results again.
TEST(StaleResults, TheTreeBeforeTheEditHoldsTheResults) {
    // Simulates undo and redo by swapping whole content trees. The undo clone is taken before
    // set() drops the SUM's result.
    Document d = document_of(table("Sheet1", row(number(1) + number(2) + formula("of:=SUM([.A1:.B1])", 3))));
    const xml::XmlElement saved = xml::clone_element(d.content);
    const std::string saved_text = xml_text(d.content);
    const std::string saved_formula = xml_text(cell(d, {0, 0, 2}));
    const xml::XmlElement undo = xml::clone_element(d.content);
    ASSERT_TRUE(set(d, 0, 0, 0, 10));
    const xml::XmlElement redo = xml::clone_element(d.content);
    EXPECT_EQ(xml_text(cell(d, {0, 0, 2})), without_result("of:=SUM([.A1:.B1])"));
    d.content = undo;
    d.rebuild_sheets();
    EXPECT_EQ(xml_text(d.content), saved_text);
    // Both the serialized text and the element structure must match the tree saved before the
    // edit.
    EXPECT_TRUE(xml::elements_equal(d.content, saved));
    // A later edit reads the formulas of the tree put back, not of the one it replaced.
    ASSERT_TRUE(set(d, 0, 0, 3, 4));
    EXPECT_EQ(xml_text(cell(d, {0, 0, 2})), saved_formula);
    d.content = redo;
    d.rebuild_sheets();
    EXPECT_EQ(xml_text(cell(d, {0, 0, 2})), without_result("of:=SUM([.A1:.B1])"));
}

// A repeated run of rows and cells holding one formula loses its result in one element,
// without being split or expanded.
TEST(StaleResults, ARepeatedFormulaLosesItsResultAsOneElement) {
    // One number row, then one element standing for a million rows, each holding a three-cell run
    // =A1.
    Document d = document_of(table(
        "Sheet1", row(number(1)) +
                      "<table:table-row table:number-rows-repeated=\"1000000\"><table:table-cell "
                      "table:number-columns-repeated=\"3\" table:formula=\"of:=[.A1]\" office:value-type=\"float\" "
                      "office:value=\"1\"><text:p>1</text:p></table:table-cell></table:table-row>"));
    ASSERT_TRUE(set(d, 0, 0, 0, 2));
    // Row 500000, column 1 lands in the middle of both repeated runs. It must come back as the
    // same single element, still repeated 3 times.
    const xml::XmlElement& run = cell(d, {0, 500000, 1});
    EXPECT_EQ(xml_text(run), "<table:table-cell table:number-columns-repeated=\"3\" table:formula=\"of:=[.A1]\"/>");
    // Two spans, the single row and the million-row run, show the run was neither split nor
    // expanded.
    EXPECT_EQ(d.sheets[0].row_spans.size(), 2u);
}

}  // namespace
}  // namespace zavu::core
