// The walk costs no allocation per formula whose references keep their text, so its
// allocations do not grow with the number of such formulas.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "core/doc/refs.hpp"
#include "core/xml/reader.hpp"
#include "core/xml/tree.hpp"

namespace {

std::size_t allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace zavu::core {
namespace {

// `rows` rows on Sheet2 whose formulas point at Sheet2 and at Sheet1 rows before the band.
xml::XmlElement sheet_with_formulas(int rows) {
    std::string text =
        "<office:spreadsheet xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\"><table:table table:name=\"Sheet2\">";
    for (int r = 0; r < rows; ++r) {
        text += "<table:table-row><table:table-cell table:formula=\"of:=[.A" + std::to_string(r + 1) +
                "]+[$'Long name of a sheet'.B" + std::to_string(r + 1) + "]+['Sheet1'.$C$2]*SUM([$Sheet1.$AB$1:$Sheet1.$AC$4])\"/>"
                "</table:table-row>";
    }
    text += "</table:table></office:spreadsheet>";
    return *xml::parse_xml(text, "content.xml");
}

std::size_t walk_allocations(int rows) {
    xml::XmlElement root = sheet_with_formulas(rows);
    const ReferenceShift shift{"Sheet1", Axis::Rows, 5, 10, false};
    const std::size_t before = allocations;
    auto result = shift_references(root, std::nullopt, shift);
    const std::size_t used = allocations - before;
    EXPECT_TRUE(result.has_value());
    return used;
}

TEST(ShiftReferencesAllocations, DoNotGrowWithFormulasWhoseTextStays) {
    EXPECT_EQ(walk_allocations(1000), walk_allocations(1));
}

}  // namespace
}  // namespace zavu::core
