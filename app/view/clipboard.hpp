// app/view/clipboard.hpp: cells as tab-separated text, the reading of pasted text, and the
// writing of a rectangular block of values into a sheet as one undo step.
//
// The SheetView operations built on these (copy_selection, clear_selection, paste_text,
// write_block) are declared with SheetView and defined in view_clipboard.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document.hpp"
#include "core/value.hpp"
#include "ui/edit.hpp"
#include "ui/gui/frame.hpp"

namespace qelg {

// Values to write: row i goes to sheet row top + i, its value j to column left + j. Rows may
// be shorter than the widest one; their missing places are not written.
struct CellBlock {
    std::vector<std::vector<zavu::core::CellValue>> rows;
    // When not empty, of the shape of `rows`: the cell style each place takes (none: no style).
    std::vector<std::vector<std::optional<std::string>>> styles;

    bool operator==(const CellBlock&) const = default;
};

// What a copy put on the clipboard: its text, and the cells it was made from, so that pasting
// that same text writes what the cells held rather than what they showed. The rows are kept
// as copies that share the document's storage (one for each run of rows alike), and their
// values are read when they are pasted: a copy costs what it did without them.
struct CopiedCells {
    struct RowRun {
        std::uint64_t rows = 0;
        std::optional<zavu::core::xml::XmlElement> element;  // none: rows without an element
    };
    std::string text;
    std::vector<RowRun> rows;
    std::uint64_t first_column = 0;
    std::uint64_t end_column = 0;  // excluded
    std::uint64_t document = 0;  // which opened document the cells are of (SheetView::document_number)

    // The values as a block of the shape the text reads back as: each cell's stored value with
    // its own type, a formula's stored result; where a cell has none that can be read, its
    // shown text as text. With `styles`, each place also takes its cell's style.
    CellBlock block(bool styles) const;
};

// Rows r0 <= r < r1 and columns c0 <= c < c1 as text: one line per row, each ending with LF
// (the last too), fields joined by TAB. A field is the paragraph text of the cell or covered
// cell at that place, with TAB and LF replaced by a space; empty where there is no element.
std::string range_as_tsv(const zavu::core::Document& document, const zavu::core::Sheet& sheet, std::uint64_t r0,
                         std::uint64_t r1, std::uint64_t c0, std::uint64_t c1);

// The same text, with the cells it was made from.
CopiedCells copy_cells(const zavu::core::Document& document, const zavu::core::Sheet& sheet, std::uint64_t r0,
                       std::uint64_t r1, std::uint64_t c0, std::uint64_t c1);

// The lines of pasted text: CR LF pairs read as LF and one final LF dropped, so that text
// copied from here or from another spreadsheet reads back with as many rows as it was made of.
class PastedLines {
public:
    explicit PastedLines(std::string_view pasted);

    // The next line, none after the last; an empty text is one empty line.
    std::optional<std::string_view> next();

private:
    std::string text_;
    std::size_t position_ = 0;
    bool done_ = false;
};

// The next line as a row: its TAB-separated fields, each read as typed input.
std::optional<std::vector<zavu::core::CellValue>> next_pasted_row(PastedLines& lines);

// Every row of the pasted text.
CellBlock read_pasted_block(std::string_view pasted);

// What a paste of `pasted` into document `document` writes: the copied values when it is the
// text of `copied` (line ends aside, which some clipboards change and which make no other rows
// or fields), with their cell styles when it is the document they were copied from (the styles
// of another mean other things or nothing); else the text read as typed input. Keyed on the
// text alone, so every clipboard transport serves it.
CellBlock pasted_block(std::string_view pasted, const std::optional<CopiedCells>& copied, std::uint64_t document);

// The message line's text for a paste whose clipboard text could not be read, translated.
std::string paste_failure_message(zavu::ui::gui::ClipboardFailure failure);

// Writes `block` at (top, left) of the document's sheet: every place is checked first, so a
// refusal (the first refused place's reason) writes nothing; otherwise the whole block is one
// undo step. True when something was written, false when no place needed writing. Empty values
// skip places without a cell element, and in clear mode covered places too.
std::expected<bool, zavu::core::EditRefusal> write_cell_block(zavu::core::Document& document, std::size_t sheet,
                                                              std::uint64_t top, std::uint64_t left,
                                                              const CellBlock& block, bool clear,
                                                              zavu::ui::UndoHistory& history);

// What write_cell_block does in clear mode with empty values over rows top..bottom and columns
// left..right (both ends included), without building that block: a selection may reach a
// million rows, and only the places that hold a cell element are visited.
std::expected<bool, zavu::core::EditRefusal> clear_cell_range(zavu::core::Document& document, std::size_t sheet,
                                                              std::uint64_t top, std::uint64_t left,
                                                              std::uint64_t bottom, std::uint64_t right,
                                                              zavu::ui::UndoHistory& history);

}  // namespace qelg
