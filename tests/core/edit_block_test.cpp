// Document::set_cells: a block written in one call, with the index rebuilt once, gives the
// tree and the index that writing its places one by one gives; a refusal anywhere writes
// nothing.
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

}  // namespace
}  // namespace zavu::core
