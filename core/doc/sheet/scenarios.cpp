// core/doc/sheet/scenarios.cpp: scenario tables under a row or column restructure.
#include "core/doc/sheet/scenarios.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

namespace zavu::core {

using xml::Namespace;
using xml::XmlElement;

namespace {

// Gives the table's table:scenario child, or null; having that child is what makes a table a
// scenario table here.
const XmlElement* scenario_of(const XmlElement& table) { return table.find_child(Namespace::Table, "scenario"); }

std::optional<std::string_view> table_name(const XmlElement& table) {
    return xml::attr_value(table, Namespace::Table, "name");
}

// The ranges are read against the table's own name, so a missing name, a missing table:scenario
// child or a missing table:scenario-ranges attribute all give nullopt, which both callers below
// treat as a band that cannot be moved.
std::optional<std::vector<CellRange>> ranges_of(const XmlElement& table) {
    const XmlElement* scenario = scenario_of(table);
    const auto name = table_name(table);
    const auto value = scenario ? xml::attr_value(*scenario, Namespace::Table, "scenario-ranges") : std::nullopt;
    if (!name || !value) return std::nullopt;
    return read_scenario_ranges(*value, *name);
}

}  // namespace

bool is_scenario_table(const XmlElement& table) {
    return table.name().matches(Namespace::Table, "table") && scenario_of(table);
}

// Walks the siblings after the table, skipping non-element nodes and stopping at the first element
// that is not a scenario table. For children [T0, text, S1, text, S2, T3] and `table_index` 0 this
// gives {2, 4}.
std::vector<std::size_t> scenario_tables_of(const XmlElement& spreadsheet, std::size_t table_index) {
    std::vector<std::size_t> found;
    const auto children = spreadsheet.children();
    for (std::size_t i = table_index + 1; i < children.size(); ++i) {
        const XmlElement* element = children[i].as_element();
        if (!element) continue;  // white space between the tables
        if (!is_scenario_table(*element)) break;
        found.push_back(i);
    }
    return found;
}

bool scenario_band_refused(const XmlElement& table, const Sheet* sheet, const RestructureOp& op) {
    const auto ranges = ranges_of(table);
    if (!ranges) return true;
    const bool rows = op.axis() == Axis::Rows;
    // The band ends one past its last coordinate; the sum is capped at UINT64_MAX so that a huge
    // count cannot wrap round to a small end.
    const std::uint64_t band_end = op.count > UINT64_MAX - op.index ? UINT64_MAX : op.index + op.count;
    for (const CellRange& range : *ranges) {
        const RefCoord& a = rows ? *range.first.row : *range.first.column;
        // A single-cell range has no second corner and stands for itself, so lo == hi for it.
        const RefCoord& b = range.second ? (rows ? *range.second->row : *range.second->column) : a;
        const std::uint64_t lo = std::min(a.index, b.index), hi = std::max(a.index, b.index);
        // On delete, a range must lie wholly before the band or start at or after its end. On
        // insert, only a range with the insertion point strictly inside it (lo < index <= hi) is
        // cut. Inserting 3 rows at 5: range 3..7 is refused, but range 5..7 just moves down.
        const bool apart = op.deletes() ? hi < op.index || lo >= band_end : !(lo < op.index && op.index <= hi);
        if (!apart) return true;
    }
    if (merged_cell_in_the_way(table, op.axis(), op.index, op.deletes(), op.count) ||
        array_formula_in_the_way(table, op.axis(), op.index, op.deletes(), op.count))
        return true;
    // An insert pushes the sheet's used rows or columns outward, so it needs the sheet's extent;
    // without a sheet it is refused.
    if (!op.deletes()) {
        if (!sheet) return true;
        const std::uint64_t used = rows ? sheet->used_rows : sheet->used_columns;
        const std::uint64_t limit = rows ? SHEET_ROWS : SHEET_COLUMNS;
        // Content at or past the insertion point must still fit. With used 90, limit 100 and count
        // 20, 20 > 100 - 90, so the band is refused. An insert past the used extent pushes nothing
        // and passes.
        if (op.index < used && (used > limit || op.count > limit - used)) return true;
    }
    return false;
}

// Every range is shifted with the table's own name as its sheet. If any range does not come out
// Moved, this returns false before anything is written, so the attribute is never left half
// rewritten.
bool move_scenario_ranges(XmlElement& table, const RestructureOp& op) {
    auto ranges = ranges_of(table);
    const auto name = table_name(table);
    if (!ranges || !name) return false;
    const ReferenceShift shift{std::string(*name), op.axis(), op.index, op.count, op.deletes()};
    std::string moved;
    for (CellRange& range : *ranges) {
        if (shift_reference_coords(range, shift) != CoordShift::Moved) return false;
        // Ranges are written back space-separated, in their original order.
        if (!moved.empty()) moved.push_back(' ');
        moved += join_reference_parts(range);
    }
    XmlElement* scenario = table.find_child_mut(Namespace::Table, "scenario");
    const auto attributes = scenario->attributes();
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        if (!attributes[i].name().matches(Namespace::Table, "scenario-ranges")) continue;
        // Ranges the band leaves where they are keep their text as written.
        const auto before = read_scenario_ranges(attributes[i].value(), *name);
        // Comparing the parsed ranges, not the text, keeps the attribute's original spelling when
        // nothing moved.
        if (before && *before == *ranges) return true;
        scenario->set_attribute_value(i, moved);
        return true;
    }
    return false;
}

}  // namespace zavu::core
