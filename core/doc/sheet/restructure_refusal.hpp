// core/doc/sheet/restructure_refusal.hpp: why a row or column restructure was not carried out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zavu::core {

struct RestructureRefusal {
    // The values are the codes by which the view picks its message.
    enum Kind : std::uint8_t {
        NothingThere = 0,  // no such sheet, count 0, no body/spreadsheet, or no table at the index
        MergedCell = 1,    // the band would cut a spanned cell
        CannotMove = 2,    // payload: the reference text
        WouldDelete = 3,   // payload: the reference text as written
        DocumentHas = 4,   // payload: one of the feature phrases below
        ArrayFormula = 5,  // the band would cut an array formula's range
        PastTheEnd = 6,    // an insert would push content past the last row or column
        Protected = 7,     // the sheet is protected
    };

    Kind kind = NothingThere;
    std::string payload;  // empty for NothingThere and MergedCell

    bool operator==(const RestructureRefusal&) const = default;
};

// The untranslated payloads of RestructureRefusal::DocumentHas.
inline constexpr std::string_view FEATURE_CONSOLIDATIONS = "consolidations";
inline constexpr std::string_view FEATURE_PIVOT_TABLES = "pivot tables";
inline constexpr std::string_view FEATURE_DATABASE_RANGES = "database ranges";
inline constexpr std::string_view FEATURE_CONDITIONAL_FORMATS = "conditional formats";
inline constexpr std::string_view FEATURE_VALIDATIONS = "validations";
inline constexpr std::string_view FEATURE_CHARTS_AND_OBJECTS = "charts and objects";
inline constexpr std::string_view FEATURE_PRINT_RANGES = "print ranges";
inline constexpr std::string_view FEATURE_SHAPES_ANCHORED = "shapes anchored to cells";
// Places holding addresses that are moved like references, when they can be read.
inline constexpr std::string_view FEATURE_SCENARIOS = "scenarios";
inline constexpr std::string_view FEATURE_LINKED_CONTROLS = "form controls linked to cells";
inline constexpr std::string_view FEATURE_CELL_LINKS = "links to cells";

}  // namespace zavu::core
