// The sheet view's copy, cut, paste and clear, over the tab-separated text and block writes of
// clipboard.cpp.
#include <imgui.h>

#include <algorithm>
#include <limits>
#include <new>

#include "app/view/cell_texts.hpp"
#include "app/view/clipboard.hpp"
#include "app/view/view.hpp"
#include "core/xml/utf8.hpp"
#include "ui/i18n.hpp"

namespace qelg {

using namespace zavu::core;

namespace {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > U64_MAX - a ? U64_MAX : a + b; }

constexpr const char* PASTE_OUT_OF_MEMORY = "There is not enough memory for this paste, so nothing was pasted.";
constexpr const char* PASTE_PAST_SHEET_END =
    "A sheet ends at row 1048576 and column XFD: the pasted cells would reach past it, so nothing was pasted.";

// A refusal goes to the message line; a write drops the geometry, which the new cells change.
bool show_block_write(SheetView& view, const std::expected<bool, EditRefusal>& written) {
    if (!written) {
        view.message = cell_refusal_message(written.error());
        return false;
    }
    if (*written) {
        view.geometry.reset();
        view.message.reset();
    }
    return *written;
}

}  // namespace

bool SheetView::copy_range(const Sheet& sheet, std::uint64_t r0, std::uint64_t r1, std::uint64_t c0, std::uint64_t c1) {
    try {
        CopiedCells cells = copy_cells(*document, sheet, r0, r1, c0, c1);
        cells.document = document_number;
        ImGui::SetClipboardText(cells.text.c_str());
        copied = std::move(cells);
        return true;
    } catch (const std::bad_alloc&) {
        // Repeated rows and columns are written out one by one, so a small sheet can copy huge.
        message = std::string(zavu::ui::tr("There is not enough memory to copy these cells, so nothing was copied."));
        return false;
    }
}

bool SheetView::copy_selection() {
    const Sheet* sheet = current();
    if (!sheet) return true;
    const CellPosition top_left = selection_min();
    const CellPosition bottom_right = selection_max();
    return copy_range(*sheet, top_left.row, saturating_add(bottom_right.row, 1), top_left.column,
                      saturating_add(bottom_right.column, 1));
}

void SheetView::clear_selection(zavu::ui::UndoHistory& history) {
    if (!document) return;
    const CellPosition top_left = selection_min();
    const CellPosition bottom_right = selection_max();
    try {
        show_block_write(*this, clear_cell_range(*document, current_sheet, top_left.row, top_left.column,
                                                 bottom_right.row, bottom_right.column, history));
    } catch (const std::bad_alloc&) {
        message = std::string(zavu::ui::tr("There is not enough memory for this change, so nothing was changed."));
    }
}

void SheetView::paste_text(std::string_view text, zavu::ui::UndoHistory& history) {
    try {
        paste_block(text, history);
    } catch (const std::bad_alloc&) {
        // The block is read whole before any cell is written, and a write cut short is undone.
        message = std::string(zavu::ui::tr(PASTE_OUT_OF_MEMORY));
    }
}

void SheetView::paste_block(std::string_view text, zavu::ui::UndoHistory& history) {
    // An empty clipboard has nothing to paste; it must not empty the cell under the cursor.
    if (text.empty()) return;
    // Text that is not UTF-8 could only be written bent or into a file that no reader takes.
    if (!zavu::core::xml::utf8_error(text).empty()) {
        message = std::string(zavu::ui::tr("The clipboard's text is not valid UTF-8, so nothing was pasted."));
        return;
    }
    const CellBlock block = pasted_block(text, copied, document_number);
    const CellPosition top_left = selection_min();
    std::size_t widest = 0;
    for (const auto& row : block.rows) widest = std::max(widest, row.size());
    // Cells past the format's last row or column would be dropped by every other program.
    if (saturating_add(top_left.row, block.rows.size()) > MAX_GRID_ROWS ||
        saturating_add(top_left.column, widest) > MAX_GRID_COLUMNS) {
        message = std::string(zavu::ui::tr(PASTE_PAST_SHEET_END));
        return;
    }
    if (!write_block(top_left.row, top_left.column, block, false, history)) return;
    // Every pasted row holds at least one field, so the block is never empty.
    anchor = top_left;
    cursor = CellPosition{saturating_add(top_left.row, block.rows.size() - 1),
                          saturating_add(top_left.column, widest - 1)};
    scroll_to_cursor = true;
    message.reset();
}

bool SheetView::write_block(std::uint64_t top, std::uint64_t left, const CellBlock& block, bool clear,
                            zavu::ui::UndoHistory& history) {
    if (!document) return false;
    return show_block_write(*this, write_cell_block(*document, current_sheet, top, left, block, clear, history));
}

}  // namespace qelg
