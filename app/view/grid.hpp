// app/view/grid.hpp: the grid painter of the sheet view: the track layout of a sheet at a zoom,
// the colours and text format cells are drawn with, and the drawing of the visible part of the
// grid with its headers, selection, cursor, find highlights and in-cell editor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/view/view_types.hpp"
#include "core/document.hpp"
#include "core/style_props.hpp"
#include "ui/find_match.hpp"

namespace qelg {

// Sizes at zoom 1, in pixels; the grid multiplies them by the zoom.
inline constexpr float ROW_HEADER_WIDTH = 46.0f;
inline constexpr float COLUMN_HEADER_HEIGHT = 18.0f;
inline constexpr float HEADER_FONT_SIZE = 11.0f;
inline constexpr float CELL_PADDING = 3.0f;  // horizontal text inset
inline constexpr float EDITOR_MIN_WIDTH = 120.0f;
// Not scaled.
inline constexpr float MIN_TRACK_SIZE = 4.0f;
inline constexpr float CURSOR_OUTLINE_WIDTH = 2.0f;

// Points.
inline constexpr float DEFAULT_ROW_HEIGHT = 13.0f;
inline constexpr float DEFAULT_COLUMN_WIDTH = 64.0f;
inline constexpr float DEFAULT_FONT_SIZE = 12.0f;
inline constexpr float SCRIPT_SCALE = 0.58f;  // superscript and subscript

// Empty rows and columns shown past the used area, reachable with the keys and the pointer.
inline constexpr std::uint64_t EXTRA_GRID_LINES = 40;
// The file format's last row and column end the grid: other programs drop cells beyond them.
// A hostile file can also claim a used cell repeated a billion times; one offset per track would
// then not fit in memory.
inline constexpr std::uint64_t MAX_GRID_ROWS = 1048576;
inline constexpr std::uint64_t MAX_GRID_COLUMNS = 16384;

inline constexpr float GRID_LINE_OPACITY = 0.18f;
inline constexpr float SELECTION_FILL_OPACITY = 0.35f;
inline constexpr float FORMULA_FADE = 0.45f;

// A colour with straight (not premultiplied) alpha, as the toolkit blends it. Scaling the
// opacity of a premultiplied colour scales all four channels; here only alpha changes, which
// blends the same.
struct Color {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;

    bool operator==(const Color&) const = default;
};

inline constexpr Color HIGHLIGHT_CURRENT_MATCH{255, 150, 40, 255};
inline constexpr Color HIGHLIGHT_MATCH{250, 220, 90, 255};

// The colour at `factor` of its opacity: alpha × factor + 0.5, cut to a whole number in 0..255.
Color with_opacity(Color color, float factor);
Color opaque(const zavu::core::Rgb& rgb);

struct GridPalette {
    Color background;
    Color text;
    Color grid_line;  // the text colour at GRID_LINE_OPACITY

    static GridPalette for_theme(bool dark);
};

// What a cell's text is drawn with.
struct CellTextFormat {
    float size = 0;                     // pixels
    std::optional<std::string> family;  // a face name; none for the toolkit's proportional family
    Color color;

    bool operator==(const CellTextFormat&) const = default;
};

CellTextFormat cell_text_format(const zavu::core::ResolvedStyle& style, Color default_color, float zoom);

// The colour of text whose style names none: the theme's on the grid's own background, and on
// a cell's fill black or white, whichever stands out more, so a light fill stays readable in
// the dark theme and a dark one in the light theme.
Color automatic_text_color(const std::optional<zavu::core::Rgb>& fill, Color theme_text);

// Below this contrast text cannot be read against what lies beneath it.
inline constexpr double MIN_TEXT_CONTRAST = 1.5;

// The colour a cell's text is drawn in. On a fill of the document's own, the document's colours
// stand as they are. On the grid's background, which is the theme's and not the document's, a
// colour that all but vanishes into it (the black that documents set for a white page, on the
// dark theme) gives way to the theme's text colour.
Color text_color_on_grid(Color text, const std::optional<zavu::core::Rgb>& fill, const GridPalette& palette);

// The colour a cell's border is drawn in, by the same rule: a border that a white page shows
// but that all but vanishes into the grid's background (black lines on the dark theme) gives way
// to the theme's text colour. A border that vanishes into white as well (white lines that hide
// the grid on a page) stays as the document set it; so does one beside a fill of its own.
Color border_color_on_grid(Color line, const std::optional<zavu::core::Rgb>& fill, const GridPalette& palette);

// The pixel layout of one sheet at one zoom: the top edge of every row and then the bottom
// edge of the last, and likewise the columns' left edges.
struct GridGeometry {
    std::vector<float> row_offsets;
    std::vector<float> col_offsets;

    // grid_rows and grid_columns of the sheet.
    static GridGeometry build(const zavu::core::Document& document, const zavu::core::Sheet& sheet, float zoom);

    std::size_t rows() const { return row_offsets.empty() ? 0 : row_offsets.size() - 1; }
    std::size_t columns() const { return col_offsets.empty() ? 0 : col_offsets.size() - 1; }
};

// The grid's extent: the sheet's used rows + 40 and max(used columns, 1) + 40, each at most the
// format's limit.
std::uint64_t grid_rows(const zavu::core::Sheet& sheet);
std::uint64_t grid_columns(const zavu::core::Sheet& sheet);

// Tracks first .. end (exclusive).
struct TrackRange {
    std::size_t first = 0;
    std::size_t end = 0;

    bool contains(std::uint64_t track) const { return track >= first && track < end; }
    bool operator==(const TrackRange&) const = default;
};

// The number of offsets that are at most `position`, by bisection.
std::size_t offsets_at_most(std::span<const float> offsets, float position);

// The tracks that the visible span [near_edge, far_edge] of the grid (in the grid's own
// coordinates, the header included) shows, with `header` the size of the header strip.
TrackRange visible_tracks(std::span<const float> offsets, float near_edge, float far_edge, float header);

// The track under `position`, measured from the start of the tracks; for positions > 0.
std::size_t track_at(std::span<const float> offsets, float position);

// The find hits handed to the grid; `matches` is ordered by sheet, row, column and start.
struct FindHighlights {
    const zavu::ui::MatchList* matches = nullptr;  // not null
    std::optional<std::size_t> selected;
    std::size_t sheet = 0;
    bool reveal = false;
};

// The hits of cell (row, column) of `sheet`: a range of indices into `matches`.
TrackRange matches_of_cell(const zavu::ui::MatchList& matches, std::size_t sheet, std::uint64_t row,
                           std::uint64_t column);

// Everything draw_grid reads besides the edit.
struct GridFrame {
    const GridGeometry& geometry;
    float row_header_width = 0;
    float column_header_height = 0;
    GridPalette palette;
    const zavu::core::Document& document;
    const zavu::core::Sheet& sheet;
    std::size_t sheet_index = 0;
    float zoom = 1.0f;
    std::optional<FindHighlights> highlights;
    bool changed = false;  // the document has unsaved changes: formula text is faded
    CellPosition selection_min;
    CellPosition selection_max;
    CellPosition cursor;
    bool scroll_to_cursor = false;
};

struct GridResult {
    std::optional<EditorOutcome> outcome;
    std::optional<GridClick> click;
};

// Draws the grid into the current window, which must be a scroll area without padding: its
// scroll position and inner rectangle give the visible part. `edit` is edited in place.
GridResult draw_grid(const GridFrame& frame, std::optional<CellEdit>& edit);

// The style name a place is drawn with: the cell element's table:style-name, else the column's
// default cell style, else "Default".
std::string_view cell_style_name(const zavu::core::xml::XmlElement* element, const zavu::core::Sheet& sheet,
                                 std::uint64_t column);

}  // namespace qelg
