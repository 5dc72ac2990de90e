// app/view/view_types.hpp: the small records that the sheet view's pieces hand each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace qelg {

// Zero-based: row 0 is the sheet's first row, column 0 is column A.
struct CellPosition {
    std::uint64_t row = 0;
    std::uint64_t column = 0;

    bool operator==(const CellPosition&) const = default;
};

// The Sheet menu's commands, in menu order.
enum class SheetAction : std::uint8_t {
    InsertRowAbove = 0,
    InsertRowBelow = 1,
    InsertColumnLeft = 2,
    InsertColumnRight = 3,
    DeleteRow = 4,
    DeleteColumn = 5,
};

// One in-cell edit.
struct CellEdit {
    std::string text;        // what the editor holds now
    std::string start_text;  // the cell's text when the edit began; empty without a cell element
    std::uint64_t row = 0;
    std::uint64_t column = 0;
    bool focus_pending = true;  // until the editor has taken keyboard focus
    // Characters before the text cursor, as the editor last held it; none puts it at the end.
    // An editor that takes the focus again (after the unsaved-changes prompt) keeps its place.
    std::optional<std::size_t> caret;
};

// How the in-cell editor ended in a frame.
enum class EditorOutcome : std::uint8_t {
    Commit = 0,       // focus lost otherwise, or the cell scrolled out of view
    CommitDown = 1,   // Enter
    CommitRight = 2,  // Tab
    CommitUp = 3,     // Shift+Enter
    CommitLeft = 4,   // Shift+Tab
    Cancel = 255,     // Escape
};

enum class GridClickKind : std::uint8_t {
    Select = 0,  // a plain press or click
    Extend = 1,  // with Shift held, or a drag
};

// A pointer selection on the grid, at the cell under the pointer.
struct GridClick {
    std::uint64_t row = 0;
    std::uint64_t column = 0;
    GridClickKind kind = GridClickKind::Select;

    bool operator==(const GridClick&) const = default;
};

}  // namespace qelg
