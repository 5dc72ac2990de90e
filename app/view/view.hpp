// app/view/view.hpp: the sheet view: its state, which owns the open Document, the operations
// through which the shell reaches it, and the pieces of its frame (the Sheet menu, in-cell
// edits, the reference bar and the sheet tabs).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/view/clipboard.hpp"
#include "app/view/grid.hpp"
#include "app/view/view_types.hpp"
#include "core/doc/sheet/restructure_refusal.hpp"
#include "core/document.hpp"
#include "ui/edit.hpp"
#include "ui/find_match.hpp"
#include "ui/gui/frame.hpp"

namespace qelg {

// What the cached geometry was built for; the zoom is compared exactly.
struct GeometryKey {
    std::size_t sheet = 0;
    float zoom = 0.0f;

    bool operator==(const GeometryKey&) const = default;
};

// Created once, with the application, and never replaced. The selection is the rectangle
// spanned by cursor and anchor, both ends included.
struct SheetView {
    std::optional<std::size_t> selected_match;  // the find bar's current hit
    zavu::ui::MatchList matches;                // ascending by sheet, row, column, start
    bool reveal_pending = false;                // the selected hit is brought to the centre
    std::optional<zavu::core::Document> document;
    std::optional<GridGeometry> geometry;       // of the current sheet at geometry_key's zoom
    std::optional<CellEdit> edit;
    std::optional<std::string> message;         // the last refusal, translated
    std::size_t current_sheet = 0;              // not guaranteed to be in range
    CellPosition cursor;
    CellPosition anchor;
    GeometryKey geometry_key;
    bool scroll_to_cursor = false;              // one-shot, for the next frame's grid
    std::optional<SheetAction> pending_action;  // run at the start of the next frame
    // What this program last put on the clipboard, kept for the life of the program (also
    // across documents), so that a paste of that text writes the values it was made from.
    std::optional<CopiedCells> copied;
    std::uint64_t document_number = 0;  // counts the documents installed: which one is open

    // --- the operations the shell calls
    bool is_loaded() const { return document.has_value(); }
    // The document's metadata title, when it has one.
    std::optional<std::string_view> title() const;
    // Draws nothing: the sheet view has no side-panel content.
    bool side_panel() { return false; }
    // One frame of the view in the current (central) window. Every change it makes to the
    // document is pushed on `history` first.
    void ui(zavu::ui::UndoHistory& history, bool modal_open, float zoom);
    // The view's part of a successful open: the document replaces the old one, the first shown
    // sheet becomes current, the cursor goes to A1 and every cached state is dropped.
    void install(zavu::core::Document new_document);
    // Forgets the document; selection coordinates, the geometry key, the scroll request and a
    // waiting Sheet action stay.
    void reset();
    // After undo or redo replaced the content tree: the sheet index is rebuilt, the geometry
    // and an open edit dropped.
    void refresh_after_restore();
    // Makes match `index` the selected one and moves the cursor onto it.
    void reveal_match(std::size_t index);

    // --- find and replace (view_find.cpp)
    // Every hit of `needle` in the shown text of the places of the used area of the shown
    // sheets that the grid can show, row by row; covered places are not searched. A formula
    // cell is searched in its stored result text.
    std::expected<zavu::ui::MatchList, zavu::ui::FindFailure> find(std::string_view needle) const;
    // The selected match stays when it is still in the list, else goes to the first one.
    void set_matches(zavu::ui::MatchList list);
    // Writes `replacement` over the matches in cells of plain text, as one undo step; matches in
    // formula or other value cells are left and counted so. Out of memory, nothing is written.
    std::expected<zavu::ui::ReplaceCounts, zavu::ui::FindFailure> replace(const zavu::ui::MatchList& targets,
                                                                          std::string_view replacement,
                                                                          zavu::ui::UndoHistory& history);

    // --- the clipboard and block writes (view_clipboard.cpp)
    // The selection as tab-separated text onto the clipboard; nothing without a current sheet.
    // False, with the message line telling why, when the text does not fit into memory.
    bool copy_selection();
    // Rows r0..r1 and columns c0..c1 (ends excluded) of `sheet` onto the clipboard, as above.
    bool copy_range(const zavu::core::Sheet& sheet, std::uint64_t r0, std::uint64_t r1, std::uint64_t c0,
                    std::uint64_t c1);
    // Empties the selection's cells as one undo step; covered cells are passed over. A change
    // that does not fit into memory is not made, and the message line tells so.
    void clear_selection(zavu::ui::UndoHistory& history);
    // Writes the pasted rows at the selection's top-left corner and selects them; an empty text
    // pastes nothing, and one that is not UTF-8, or too large for the memory, only shows why.
    void paste_text(std::string_view text, zavu::ui::UndoHistory& history);
    // paste_text, up to a failed allocation, which it passes on.
    void paste_block(std::string_view text, zavu::ui::UndoHistory& history);
    // Writes the block at (top, left) as one undo step, or shows why not; true when it wrote.
    bool write_block(std::uint64_t top, std::uint64_t left, const CellBlock& block, bool clear,
                     zavu::ui::UndoHistory& history);

    // --- the view's part of the shell's menu row
    std::string_view menu_label() const { return "Sheet"; }
    // The Sheet menu's items; a chosen one runs at the start of the view's next frame.
    void menu(bool enabled);
    bool is_editing() const { return edit.has_value(); }
    // An open edit whose text differs from the one it started from: unsaved, like a change.
    bool edit_changed() const { return edit && edit->text != edit->start_text; }
    // Ends an open edit as a commit that stays on its cell. False when the cell refuses it: the
    // edit then stays open with its text, its editor takes the focus again and the message line
    // tells why.
    bool commit_edit(zavu::ui::UndoHistory& history);
    void discard_edit() { edit.reset(); }
    // The open edit's editor takes the keyboard focus again, its text cursor where it was.
    void resume_edit();
    // The event of this frame that starts an edit (typed text, Enter or F2 on a cell that can be
    // edited) while none is open; none when the frame starts no edit.
    std::optional<std::size_t> edit_start_event(const zavu::ui::gui::Frame& input) const;
    // While the current sheet exists: a separator and "Copy the sheet as tab-separated text",
    // which puts the sheet's used area on the clipboard.
    void view_menu_items();

    // --- for the view's own pieces
    const zavu::core::Sheet* current() const;
    CellPosition selection_min() const;  // top-left corner
    CellPosition selection_max() const;  // bottom-right corner
};

// The message id of a Sheet menu item.
std::string_view sheet_action_label(SheetAction action);

// The items of the Sheet menu, into the open menu; a click stores its action in the slot.
void draw_sheet_menu(bool enabled, std::optional<SheetAction>& pending_action);

// Runs a Sheet action on the current sheet: refused with a message, or one undo step.
void run_sheet_action(SheetView& view, SheetAction action, zavu::ui::UndoHistory& history);

// The translated message line of a refused restructure.
std::string restructure_refusal_message(const zavu::core::RestructureRefusal& refusal);

// Begins an edit on the cursor cell: with the typed text, or (none) with the cell's own text.
void start_cell_edit(SheetView& view, std::optional<std::string> typed);

// While the editor has not taken the keyboard focus yet: the frame's text goes to the edit, and
// Escape, Enter or Tab end it as they end it in the editor (end_edit_by_key).
void take_waiting_edit_input(SheetView& view, zavu::ui::UndoHistory& history);
void end_edit_by_key(SheetView& view, const zavu::ui::gui::Frame& input, zavu::ui::UndoHistory& history);

// Ends the open edit: Cancel drops it; otherwise a changed text is written as one undo step and
// the selection moves. False when the cell refused the text (the message line tells why).
bool finish_cell_edit(SheetView& view, EditorOutcome outcome, zavu::ui::UndoHistory& history);

// The commit that Enter or Tab pressed in this frame asks for: down or right, with Shift up or
// left; none without either key.
std::optional<EditorOutcome> commit_by_key(const zavu::ui::gui::Frame& input);

// "A1" for a single cell, else "B2:D7" from the top-left to the bottom-right corner.
std::string selection_reference(CellPosition cursor, CellPosition anchor);

// The first line of a text, with "…" when more lines follow: the top strip is one line high.
std::string first_line(std::string_view text);

// The strips around the grid, for SheetView::ui.
void draw_reference_bar(SheetView& view);
// The cursor cell's content, cut to the rest of the row less `keep_free`.
void draw_cell_content_line(const SheetView& view, float keep_free = 0.0f);
void draw_sheet_tabs(SheetView& view);

// One tab: a sheet's index and name.
struct SheetTab {
    std::size_t index = 0;
    std::string_view name;
};
// The tabs of the shown sheets, in sheet-list order.
std::vector<SheetTab> sheet_tabs(const zavu::core::Document& document);
// The row of tabs; the index of the one clicked, if any.
std::optional<std::size_t> draw_sheet_tab_row(std::span<const SheetTab> tabs, std::size_t current_sheet);
std::optional<std::size_t> draw_sheet_tab_buttons(std::span<const SheetTab> tabs, std::size_t current_sheet);

}  // namespace qelg
