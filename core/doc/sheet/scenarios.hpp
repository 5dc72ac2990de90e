// core/doc/sheet/scenarios.hpp: the scenario tables of a sheet, which a row or column
// restructure of the sheet moves with it.
//
// A sheet's scenarios are the tables right after it that hold table:scenario. Each keeps,
// at the places of its table:scenario-ranges, the values that applying it writes into the
// same places of the sheet; office suites read those ranges on the scenario's own table.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/doc/sheet/restructure.hpp"

namespace zavu::core {

bool is_scenario_table(const xml::XmlElement& table);

// The child indices, in office:spreadsheet, of the scenario tables of the table at
// `table_index`.
std::vector<std::size_t> scenario_tables_of(const xml::XmlElement& spreadsheet, std::size_t table_index);

// Why the band cannot be moved in the scenario table as in its sheet: a range it would cut
// (or land inside), ranges that cannot be read on the table itself, a spanned cell or array
// in the way, content pushed past the end. `sheet`: the table's index, when there is one.
bool scenario_band_refused(const xml::XmlElement& table, const Sheet* sheet, const RestructureOp& op);

// Rewrites the table's scenario ranges for the band; false when they cannot be moved.
bool move_scenario_ranges(xml::XmlElement& table, const RestructureOp& op);

}  // namespace zavu::core
