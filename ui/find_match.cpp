/*
 * Stores the hits of a search compactly: a hit repeated over many places is held once. MatchList
 * keeps blocks of rows, each block a range of cell runs in cells_, and each cell run a range of
 * character ranges in hits_ shared by all of its places. begin_rows and add_cells append in sheet,
 * row and column order, and push_back feeds single hits through them. Each Block's first_index and
 * per_row and each Cells' first_in_row let operator[] and hits_of turn an index into a place, and
 * a place into indices, by binary search, division and multiplication.
 */
#include "ui/find_match.hpp"

#include <algorithm>
#include <limits>

namespace zavu::ui {

namespace {

constexpr std::size_t SIZE_LIMIT = std::numeric_limits<std::size_t>::max();

// Sums and products of counts clamp to SIZE_LIMIT instead of wrapping, so a list that repeats a
// cell over billions of places reports the largest size_t rather than a small wrong count.
std::size_t add_sat(std::size_t a, std::size_t b) {
    std::size_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? SIZE_LIMIT : r;
}

// b is 64-bit even where size_t is narrower; the builtin reports overflow whenever the exact
// product does not fit in r's type.
std::size_t mul_sat(std::size_t a, std::uint64_t b) {
    std::size_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? SIZE_LIMIT : r;
}

}  // namespace

// Example: 2 hits over 3 rows and 4 columns give 24.
std::size_t MatchRun::count() const { return mul_sat(mul_sat(hits.size(), rows), columns); }

MatchList::MatchList(std::initializer_list<FindMatch> hits) : MatchList(std::span<const FindMatch>(hits)) {}

MatchList::MatchList(std::span<const FindMatch> hits) {
    for (const FindMatch& hit : hits) push_back(hit);
}

void MatchList::begin_rows(std::size_t sheet, std::uint64_t first_row, std::uint64_t rows) {
    // Rows that were begun but given no cells hold no hits and leave no block.
    if (!blocks_.empty() && blocks_.back().first_cells == blocks_.back().cells_end) blocks_.pop_back();
    // The new block's first_index is the current size_, where its hits start in the list; its
    // cells range starts empty and add_cells extends it.
    blocks_.push_back(Block{sheet, first_row, rows, cells_.size(), cells_.size(), 0, size_});
}

void MatchList::add_cells(std::uint64_t first_column, std::uint64_t columns, std::span<const CharRange> hits) {
    // Nothing is recorded without a begun block of at least one row, a hit and a column, so every
    // stored Cells has at least one hit per place and every block with cells has per_row of at
    // least 1, which operator[] divides by.
    if (blocks_.empty() || blocks_.back().rows == 0 || hits.empty() || columns == 0) return;
    Block& block = blocks_.back();
    // first_in_row is the block's per_row before this run, so within a row the runs' hits follow
    // one another from left to right.
    cells_.push_back(Cells{first_column, columns, hits_.size(), hits_.size() + hits.size(), block.per_row});
    hits_.insert(hits_.end(), hits.begin(), hits.end());
    block.cells_end = cells_.size();
    const std::size_t added = mul_sat(hits.size(), columns);
    block.per_row = add_sat(block.per_row, added);
    // Example: 2 hits over 3 columns in a block of 4 rows add 6 to per_row and 24 to size_.
    size_ = add_sat(size_, mul_sat(added, block.rows));
}

void MatchList::push_back(const FindMatch& hit) {
    if (hit.path.size() != 2) return;
    const std::uint64_t row = hit.path[0];
    const std::uint64_t column = hit.path[1];
    const CharRange range{hit.start, hit.end};
    // A hit joins the last block only when that block is a single row on the same sheet and row
    // and already has cells; a block of several rows begun by begin_rows is never extended by
    // single hits.
    const bool same_row = !blocks_.empty() && blocks_.back().sheet == hit.sheet && blocks_.back().rows == 1 &&
                          blocks_.back().first_row == row && blocks_.back().cells_end > blocks_.back().first_cells;
    if (same_row) {
        Cells& last = cells_.back();
        // A different column, or a run of several columns, gets a new one-column Cells run in the
        // same block instead.
        if (last.columns == 1 && last.first_column == column) {
            // Another hit in the cell added last, whose hits end the hit list.
            hits_.push_back(range);
            last.hits_end = hits_.size();
            blocks_.back().per_row = add_sat(blocks_.back().per_row, 1);
            size_ = add_sat(size_, 1);
            return;
        }
    } else {
        // A different row or sheet starts a one-row block; this also drops the previous block if
        // it got no cells.
        begin_rows(hit.sheet, row, 1);
    }
    add_cells(column, 1, std::span<const CharRange>(&range, 1));
}

void MatchList::clear() {
    blocks_.clear();
    cells_.clear();
    hits_.clear();
    size_ = 0;
}

FindMatch MatchList::operator[](std::size_t index) const {
    // upper_bound finds the first block starting after index, and the block before it holds the
    // hit; index must be below size(), so that block exists.
    const auto block = std::prev(std::upper_bound(blocks_.begin(), blocks_.end(), index,
                                                  [](std::size_t i, const Block& b) { return i < b.first_index; }));
    const std::size_t in_block = index - block->first_index;
    // Example: a block of rows from 10 with 3 columns of 2 hits (first_in_row 0), then 1 column of
    // 1 hit (first_in_row 6), has per_row 7; in_block 9 gives row 11 and in_row 2.
    const std::uint64_t row = block->first_row + in_block / block->per_row;
    const std::size_t in_row = in_block % block->per_row;
    const auto first = cells_.begin() + static_cast<std::ptrdiff_t>(block->first_cells);
    const auto end = cells_.begin() + static_cast<std::ptrdiff_t>(block->cells_end);
    const auto cells = std::prev(
        std::upper_bound(first, end, in_row, [](std::size_t i, const Cells& c) { return i < c.first_in_row; }));
    // Continuing the example, in_row 2 falls in the first run: per_place 2 and in_cells 2 give
    // column first_column + 1 and that run's hit 0.
    const std::size_t per_place = cells->hits_end - cells->first_hit;
    const std::size_t in_cells = in_row - cells->first_in_row;
    const CharRange& hit = hits_[cells->first_hit + in_cells % per_place];
    return FindMatch{block->sheet, {row, cells->first_column + in_cells / per_place}, hit.first, hit.second};
}

std::pair<std::size_t, std::size_t> MatchList::hits_of(std::size_t sheet, std::uint64_t row,
                                                       std::uint64_t column) const {
    // Blocks are ordered by (sheet, first_row), so the last block starting at or before (sheet,
    // row) is the only one that can contain the row.
    const auto after = std::upper_bound(blocks_.begin(), blocks_.end(), std::pair(sheet, row),
                                        [](const std::pair<std::size_t, std::uint64_t>& place, const Block& b) {
                                            return place < std::pair(b.sheet, b.first_row);
                                        });
    if (after == blocks_.begin()) return {0, 0};
    const Block& block = *std::prev(after);
    // The unsigned subtraction cannot wrap, since the search leaves first_row at or below row on
    // the same sheet; the same holds for the column check below.
    if (block.sheet != sheet || row - block.first_row >= block.rows) return {0, 0};
    const auto first = cells_.begin() + static_cast<std::ptrdiff_t>(block.first_cells);
    const auto end = cells_.begin() + static_cast<std::ptrdiff_t>(block.cells_end);
    const auto right = std::upper_bound(first, end, column,
                                        [](std::uint64_t c, const Cells& cells) { return c < cells.first_column; });
    if (right == first) return {0, 0};
    const Cells& cells = *std::prev(right);
    if (column - cells.first_column >= cells.columns) return {0, 0};
    const std::size_t per_place = cells.hits_end - cells.first_hit;
    // The index is the block's start, plus the whole rows above this one, plus the run's offset
    // within the row, plus the whole places left of this column within the run; each step
    // saturates.
    const std::size_t at = add_sat(add_sat(block.first_index, mul_sat(block.per_row, row - block.first_row)),
                                   add_sat(cells.first_in_row, mul_sat(per_place, column - cells.first_column)));
    return {at, add_sat(at, per_place)};
}

std::vector<MatchRun> MatchList::runs() const {
    std::vector<MatchRun> out;
    // One MatchRun per Cells; their spans point into hits_, so they stay valid only until hits_
    // next grows or is cleared.
    out.reserve(cells_.size());
    for (const Block& block : blocks_) {
        for (std::size_t i = block.first_cells; i < block.cells_end; ++i) {
            const Cells& cells = cells_[i];
            out.push_back(MatchRun{block.sheet, block.first_row, block.rows, cells.first_column, cells.columns,
                                   std::span<const CharRange>(hits_).subspan(cells.first_hit,
                                                                              cells.hits_end - cells.first_hit)});
        }
    }
    return out;
}

std::vector<FindMatch> MatchList::to_vector() const {
    std::vector<FindMatch> out;
    out.reserve(size_);
    // Builds every hit through operator[], so the result holds size() records.
    for (std::size_t i = 0; i < size_; ++i) out.push_back((*this)[i]);
    return out;
}

}  // namespace zavu::ui
