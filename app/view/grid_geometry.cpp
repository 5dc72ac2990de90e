// The track layout of a sheet, and the bisections over it that find what is visible and what
// lies under the pointer.
#include <algorithm>
#include <optional>
#include <span>

#include "app/view/grid.hpp"

namespace qelg {

using namespace zavu::core;

namespace {

// Scales a track from points to pixels; the result is never below MIN_TRACK_SIZE.
float track_pixels(float points, float zoom) { return std::max(points * zoom, MIN_TRACK_SIZE); }

// Stops at zero instead of wrapping; it turns the count from offsets_at_most into the index of the
// track that starts at or before a position.
std::size_t minus_one(std::size_t k) { return k == 0 ? 0 : k - 1; }

}  // namespace

// Used rows plus EXTRA_GRID_LINES blank rows, capped so the total never exceeds MAX_GRID_ROWS.
std::uint64_t grid_rows(const Sheet& sheet) {
    return std::min(sheet.used_rows, MAX_GRID_ROWS - EXTRA_GRID_LINES) + EXTRA_GRID_LINES;
}

std::uint64_t grid_columns(const Sheet& sheet) {
    // Even an empty sheet counts one used column.
    return std::min(std::max<std::uint64_t>(sheet.used_columns, 1), MAX_GRID_COLUMNS - EXTRA_GRID_LINES) +
           EXTRA_GRID_LINES;
}

GridGeometry GridGeometry::build(const Document&, const Sheet& sheet, float zoom) {
    GridGeometry g;
    const std::uint64_t rows = grid_rows(sheet);
    const std::uint64_t columns = grid_columns(sheet);

    // Rows: one height per row span, as the sheet index read it from the row's style, so the
    // row elements themselves, scattered over the tree's memory, are not visited.
    g.row_offsets.resize(rows + 1);
    const float default_height = track_pixels(DEFAULT_ROW_HEIGHT, zoom);
    float y = 0.0f;
    std::uint64_t r = 0;
    // The lambda shares the index r, so each call continues where the previous one stopped. A span
    // that starts below r fills nothing.
    const auto fill_to = [&](std::uint64_t end, float height) {
        for (; r < end; ++r) {
            g.row_offsets[r] = y;
            y += height;
        }
    };
    std::optional<float> last_points;
    float last_height = default_height;
    for (const RowSpan& span : sheet.row_spans) {
        if (span.first_row >= rows) break;
        fill_to(span.first_row, default_height);
        // The pixel height is recomputed only when a span's stored height differs from the
        // previous span's.
        if (span.height_pt != last_points) {
            last_points = span.height_pt;
            last_height = span.height_pt ? track_pixels(*span.height_pt, zoom) : default_height;
        }
        // A span that runs past the grid is cut at its last row.
        fill_to(std::min(rows, span.first_row + span.repeat), last_height);
    }
    fill_to(rows, default_height);
    g.row_offsets[rows] = y;

    g.col_offsets.resize(columns + 1);
    float x = 0.0f;
    for (std::uint64_t c = 0; c < columns; ++c) {
        g.col_offsets[c] = x;
        const bool listed = c < sheet.columns.size() && sheet.columns[c].width_pt;
        x += track_pixels(listed ? *sheet.columns[c].width_pt : DEFAULT_COLUMN_WIDTH, zoom);
    }
    g.col_offsets[columns] = x;
    return g;
}

// Returns how many offsets are at or before the position; {0,20,40} at 20 gives 2.
std::size_t offsets_at_most(std::span<const float> offsets, float position) {
    return static_cast<std::size_t>(std::upper_bound(offsets.begin(), offsets.end(), position) - offsets.begin());
}

// Returns tracks [first, end). With offsets {0,20,40,60}, header 10 and edges 15 and 45, the
// positions are 5 and 35, so tracks 0 and 1 are visible.
TrackRange visible_tracks(std::span<const float> offsets, float near_edge, float far_edge, float header) {
    const std::size_t n = offsets.size();
    if (n < 2) return {};
    const float a0 = std::max(near_edge - header, 0.0f);
    const float a1 = std::max(far_edge - header, 0.0f);
    const std::size_t first = std::min(minus_one(offsets_at_most(offsets, a0)), n - 2);
    const std::size_t end = std::min(std::min(minus_one(offsets_at_most(offsets, a1)), n - 2) + 1, n - 1);
    return {first, end};
}

std::size_t track_at(std::span<const float> offsets, float position) {
    // Positions before the first offset give track 0, and positions past the last give the last
    // track.
    if (offsets.size() < 2) return 0;
    return std::min(minus_one(offsets_at_most(offsets, position)), offsets.size() - 2);
}

TrackRange matches_of_cell(const zavu::ui::MatchList& matches, std::size_t sheet, std::uint64_t row,
                           std::uint64_t column) {
    const auto [first, end] = matches.hits_of(sheet, row, column);
    return {first, end};
}

}  // namespace qelg
