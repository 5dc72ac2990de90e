// ui/find_match.hpp: the hits of a search, as the shell finds them and the view highlights them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>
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

// (start, end) character offsets of the hits in one cell's text.
using CharRange = std::pair<std::size_t, std::size_t>;

// Places of a sheet that hold the same hits: rows [first_row, first_row + rows) by columns
// [first_column, first_column + columns), every place with `hits`.
struct MatchRun {
    std::size_t sheet = 0;
    std::uint64_t first_row = 0;
    std::uint64_t rows = 0;
    std::uint64_t first_column = 0;
    std::uint64_t columns = 0;
    std::span<const CharRange> hits;

    // rows × columns × hits, saturating.
    std::size_t count() const;
};

// The hits of a search, ordered by sheet, row, column and start, never overlapping. A cell
// repeated over many places is held once however many places it covers: a file of a few
// hundred bytes can repeat one cell a billion times, and a hit for each place would not fit
// in memory. Each block of the list is a run of rows holding alike hits, and each of its
// cell runs a run of columns of those rows whose cells hold alike hits; an index into the list
// is taken apart into its place by arithmetic.
class MatchList {
public:
    MatchList() = default;
    // One hit after the other, in the list's order; a hit whose path is not (row, column) is
    // no place of a sheet and left out.
    MatchList(std::initializer_list<FindMatch> hits);
    MatchList(std::span<const FindMatch> hits);
    MatchList(const std::vector<FindMatch>& hits) : MatchList(std::span<const FindMatch>(hits)) {}

    // Starts `rows` rows of `sheet` from `first_row`, after every row so far.
    void begin_rows(std::size_t sheet, std::uint64_t first_row, std::uint64_t rows);
    // Adds `columns` columns from `first_column` to the rows begun last, right of what they
    // hold so far, each place holding `hits` (not empty).
    void add_cells(std::uint64_t first_column, std::uint64_t columns, std::span<const CharRange> hits);
    void push_back(const FindMatch& hit);

    // The number of hits; saturates rather than wraps.
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear();

    // The hit at `index` (< size()).
    FindMatch operator[](std::size_t index) const;
    // The indices [first, end) of the hits at one place; first == end when it holds none.
    std::pair<std::size_t, std::size_t> hits_of(std::size_t sheet, std::uint64_t row, std::uint64_t column) const;
    // The list as runs of places, in its order.
    std::vector<MatchRun> runs() const;
    // Every hit, one record each: only for lists known to be small.
    std::vector<FindMatch> to_vector() const;

    // Hit by hit, through to_vector: for small lists too.
    bool operator==(const MatchList& other) const { return to_vector() == other.to_vector(); }

private:
    struct Block {
        std::size_t sheet = 0;
        std::uint64_t first_row = 0;
        std::uint64_t rows = 0;
        std::size_t first_cells = 0;  // into cells_
        std::size_t cells_end = 0;
        std::size_t per_row = 0;      // hits in one of its rows
        std::size_t first_index = 0;  // of its first hit in the list
    };
    struct Cells {
        std::uint64_t first_column = 0;
        std::uint64_t columns = 0;
        std::size_t first_hit = 0;  // into hits_
        std::size_t hits_end = 0;
        std::size_t first_in_row = 0;  // of its first hit, counted from the row's first
    };
    std::vector<Block> blocks_;
    std::vector<Cells> cells_;
    std::vector<CharRange> hits_;
    std::size_t size_ = 0;
};

// Why a search or a replacement could not be carried out.
enum class FindFailure : std::uint8_t {
    OutOfMemory,
};

// What a replacement did, counted in matches: those written over, and those in cells that keep
// their text (formulas, values other than text).
struct ReplaceCounts {
    std::size_t replaced = 0;
    std::size_t left = 0;

    bool operator==(const ReplaceCounts&) const = default;
};

}  // namespace zavu::ui
