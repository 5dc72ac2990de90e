// Document::set_cells: a block written in one call, with the index rebuilt once, gives the
// tree and the index that writing its places one by one gives; a refusal anywhere writes
// nothing. Document::set_cell_runs: a block of repeated places written as one run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/document.hpp"
#include "core/support/edit_fixture.hpp"
#include "core/value.hpp"

namespace zavu::core {
namespace {

using test::xml_text;

// A run of rows in a header container, a run of rows and of cells to split, a covered cell
// and a formula; then the table ends at row 13.
const std::string TABLE =
    "<table:table table:name=\"S\">"
    "<table:table-header-rows><table:table-row table:number-rows-repeated=\"2\">"
    "<table:table-cell table:number-columns-repeated=\"4\"/></table:table-row></table:table-header-rows>"
    "<table:table-row table:number-rows-repeated=\"5\"><table:table-cell table:number-columns-repeated=\"3\"/>"
    "</table:table-row>"
    "<table:table-row><table:table-cell table:number-rows-spanned=\"2\"><text:p>m</text:p></table:table-cell>"
    "<table:table-cell table:formula=\"of:=1\"/></table:table-row>"
    "<table:table-row><table:covered-table-cell/></table:table-row>"
    "<table:table-row table:number-rows-repeated=\"4\"><table:table-cell/></table:table-row>"
    "</table:table>";

struct Place {
    std::uint64_t row;
    std::uint64_t column;
    const char* text;  // empty: CellValue::Empty
};

CellValue value_of(const Place& p) {
    if (*p.text == '\0') return CellValue::Empty{};
    return CellValue::Text{p.text};
}

TEST(SetCells, ABlockWritesWhatItsPlacesWrittenOneByOneWrite) {
    const std::vector<std::vector<Place>> blocks = {
        {{0, 0, "a"}, {0, 1, "b"}, {1, 0, "c"}, {1, 1, "d"}},        // both rows of the header run
        {{3, 1, "x"}, {4, 1, "y"}, {5, 2, "z"}, {2, 0, "w"}},        // the run of five, out of order
        {{12, 0, "end"}, {13, 0, "past"}, {20, 3, "far"}, {16, 1, "gap"}},  // past the end, back into the gap
        {{10, 0, "p"}, {11, 0, "q"}, {9, 1, ""}, {2, 2, "r"}, {1, 3, "s"}},
        {{30, 0, "1"}, {30, 1, "2"}, {31, 0, "3"}, {31, 1, "4"}},
    };
    for (const auto& block : blocks) {
        Document one_by_one = test::document_of(TABLE);
        Document at_once = test::document_of(TABLE);
        std::vector<CellValue> values;
        for (const Place& p : block) values.push_back(value_of(p));
        std::vector<CellWrite> writes;
        for (std::size_t i = 0; i < block.size(); ++i) {
            writes.push_back({block[i].row, block[i].column, &values[i]});
            ASSERT_TRUE(one_by_one.set_cell(0, block[i].row, block[i].column, values[i]).has_value());
        }
        ASSERT_TRUE(at_once.set_cells(0, writes).has_value()) << block[0].text;
        EXPECT_EQ(xml_text(at_once.content), xml_text(one_by_one.content)) << block[0].text;
        ASSERT_EQ(at_once.sheets.size(), 1u);
        EXPECT_TRUE(same_index(at_once.sheets[0], one_by_one.sheets[0])) << block[0].text;
    }
}

TEST(SetCells, ARefusedPlaceAnywhereWritesNothing) {
    struct Case {
        std::vector<Place> block;
        EditRefusal refusal;
    };
    const std::vector<Case> cases = {
        {{{0, 0, "a"}, {8, 0, "b"}}, EditRefusal::Covered},
        {{{7, 1, "f"}, {0, 0, "a"}}, EditRefusal::Formula},
        {{{20, 0, "a"}, {3, 3, "b"}, {7, 1, ""}}, EditRefusal::Formula},
    };
    for (const Case& c : cases) {
        Document d = test::document_of(TABLE);
        const std::string before = xml_text(d.content);
        std::vector<CellValue> values;
        for (const Place& p : c.block) values.push_back(value_of(p));
        std::vector<CellWrite> writes;
        for (std::size_t i = 0; i < c.block.size(); ++i) writes.push_back({c.block[i].row, c.block[i].column, &values[i]});
        auto written = d.set_cells(0, writes);
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error(), c.refusal);
        EXPECT_EQ(xml_text(d.content), before);
    }
    Document d = test::document_of(TABLE);
    const CellValue v = CellValue::Text{"x"};
    const CellWrite write{0, 0, &v};
    EXPECT_EQ(d.set_cells(1, std::span<const CellWrite>(&write, 1)).error(), EditRefusal::NoSuchCell);
}

// A block written as one keeps its rows and cells repeated: the runs are split only where the
// block begins and ends, and every place inside reads the new value.
TEST(SetCellRuns, ABlockStaysOneRepeatedRowAndCell) {
    Document d = test::document_of(TABLE);
    Document one_by_one = test::document_of(TABLE);
    const CellValue x = CellValue::Text{"x"};
    // Rows 3..5 of the run of five (2..6), columns 1..2 of its run of three cells.
    const CellRunWrite block{3, 3, 1, 2, &x};
    ASSERT_TRUE(d.set_cell_runs(0, std::span(&block, 1)).has_value());
    EXPECT_EQ(test::table_text(d),
              "<table:table table:name=\"S\">"
              "<table:table-header-rows><table:table-row table:number-rows-repeated=\"2\">"
              "<table:table-cell table:number-columns-repeated=\"4\"/></table:table-row></table:table-header-rows>"
              "<table:table-row><table:table-cell table:number-columns-repeated=\"3\"/></table:table-row>"
              "<table:table-row table:number-rows-repeated=\"3\"><table:table-cell/>"
              "<table:table-cell table:number-columns-repeated=\"2\" office:value-type=\"string\" "
              "calcext:value-type=\"string\"><text:p>x</text:p></table:table-cell></table:table-row>"
              "<table:table-row><table:table-cell table:number-columns-repeated=\"3\"/></table:table-row>"
              "<table:table-row><table:table-cell table:number-rows-spanned=\"2\"><text:p>m</text:p></table:table-cell>"
              "<table:table-cell table:formula=\"of:=1\"/></table:table-row>"
              "<table:table-row><table:covered-table-cell/></table:table-row>"
              "<table:table-row table:number-rows-repeated=\"4\"><table:table-cell/></table:table-row>"
              "</table:table>");
    for (std::uint64_t r = 3; r < 6; ++r)
        for (std::uint64_t c = 1; c < 3; ++c) ASSERT_TRUE(one_by_one.set_cell(0, r, c, x).has_value());
    for (std::uint64_t r = 0; r < 14; ++r) {
        for (std::uint64_t c = 0; c < 4; ++c) {
            const CellAt a = cell_at(d.content, d.sheets[0], r, c);
            const CellAt b = cell_at(one_by_one.content, one_by_one.sheets[0], r, c);
            ASSERT_EQ(a.kind, b.kind) << r << "," << c;
            if (a.kind == CellKind::Cell) EXPECT_EQ(read_cell_value(*a.element), read_cell_value(*b.element)) << r << "," << c;
        }
    }
    EXPECT_EQ(d.sheets[0].used_rows, one_by_one.sheets[0].used_rows);
    EXPECT_EQ(d.sheets[0].used_columns, one_by_one.sheets[0].used_columns);

    // A whole run is written without a split, and blocks after a split still find their rows.
    Document whole = test::document_of(TABLE);
    const CellRunWrite blocks[] = {{2, 5, 0, 3, &x}, {0, 2, 0, 4, &x}, {10, 1, 0, 1, &x}};
    ASSERT_TRUE(whole.set_cell_runs(0, blocks).has_value());
    EXPECT_EQ(table_element(whole.content, whole.sheets[0])->descendant(whole.sheets[0].row_spans[0].path.indices())->child_count(), 1u);
    for (std::uint64_t r : {0u, 1u, 2u, 6u, 10u}) {
        const CellAt at = cell_at(whole.content, whole.sheets[0], r, 0);
        ASSERT_EQ(at.kind, CellKind::Cell) << r;
        EXPECT_EQ(read_cell_value(*at.element), x) << r;
    }
}

TEST(SetCellRuns, ABlockThatNoOneRunHoldsIsRefusedAndWritesNothing) {
    struct Case {
        CellRunWrite block;
        EditRefusal refusal;
    };
    const CellValue x = CellValue::Text{"x"};
    const std::vector<Case> cases = {
        {{5, 3, 0, 1, &x}, EditRefusal::NoSuchCell},  // past the run of rows
        {{2, 1, 2, 2, &x}, EditRefusal::NoSuchCell},  // past the run of cells
        {{2, 0, 0, 1, &x}, EditRefusal::NoSuchCell},  // no rows
        {{20, 2, 0, 1, &x}, EditRefusal::NoSuchCell}, // no row element there
        {{7, 1, 1, 1, &x}, EditRefusal::Formula},
        {{8, 1, 0, 1, &x}, EditRefusal::Covered},
    };
    for (const Case& c : cases) {
        Document d = test::document_of(TABLE);
        const std::string before = xml_text(d.content);
        const CellRunWrite writes[] = {{0, 1, 0, 1, &x}, c.block};
        auto written = d.set_cell_runs(0, writes);
        ASSERT_FALSE(written.has_value()) << c.block.row << "," << c.block.column;
        EXPECT_EQ(written.error(), c.refusal) << c.block.row << "," << c.block.column;
        EXPECT_EQ(xml_text(d.content), before);
    }
}

}  // namespace
}  // namespace zavu::core
