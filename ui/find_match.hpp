// ui/find_match.hpp: one hit of a search, as the shell finds it and the view highlights it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zavu::ui {

struct FindMatch {
    std::size_t sheet = 0;
    // Where the hit lies in the sheet; for the sheet view the row, then the column.
    std::vector<std::uint64_t> path;
    std::size_t start = 0;  // character offsets in the cell's text, end excluded
    std::size_t end = 0;

    bool operator==(const FindMatch&) const = default;
};

// What a replacement did, counted in matches: those written over, and those in cells that keep
// their text (formulas, values other than text).
struct ReplaceCounts {
    std::size_t replaced = 0;
    std::size_t left = 0;

    bool operator==(const ReplaceCounts&) const = default;
};

}  // namespace zavu::ui
