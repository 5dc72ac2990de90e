// The sheet view's pointer, keyboard and clipboard input.
#include "app/view/input.hpp"

#include "app/view/cell_texts.hpp"

#include "ui/shortcuts.hpp"

#include <algorithm>
#include <limits>

namespace qelg {

namespace gui = zavu::ui::gui;
using gui::Key;

namespace {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

void select(SheetView& view, CellPosition cursor, bool keep_anchor) {
    view.cursor = cursor;
    if (!keep_anchor) view.anchor = cursor;
    view.scroll_to_cursor = true;
    view.message.reset();
}

void handle_click(SheetView& view, const GridClick& click) {
    const CellPosition at{click.row, click.column};
    if (click.kind == GridClickKind::Select) {
        if (at != view.cursor || at != view.anchor) select(view, at, false);
    } else if (at != view.cursor) {
        select(view, at, true);
    }
}

void handle_clipboard_events(SheetView& view, const gui::Frame& input, zavu::ui::UndoHistory& history) {
    ClipboardEvents events{input.events()};
    while (const auto event = next_clipboard_event(events)) {
        if (std::holds_alternative<gui::Copy>(*event)) {
            view.copy_selection();
        } else if (std::holds_alternative<gui::Cut>(*event)) {
            // Locked cells are not even copied, so that the cut is refused as a whole; cells
            // that did not reach the clipboard are not emptied.
            const CellPosition min = view.selection_min(), max = view.selection_max();
            if (view.document && view.document->block_locked(view.current_sheet, min.row, min.column, max.row, max.column))
                view.message = cell_refusal_message(zavu::core::EditRefusal::Protected);
            else if (view.copy_selection())
                view.clear_selection(history);
        } else if (const auto& paste = std::get<gui::Paste>(*event); paste.failure) {
            view.message = paste_failure_message(*paste.failure);
        } else {
            view.paste_text(paste.text, history);
        }
    }
}

// Typing, Enter and F2 start an edit; Delete clears and outweighs them.
void handle_editing_keys(SheetView& view, const gui::Frame& input, zavu::ui::UndoHistory& history) {
    if (!view.document) return;
    // Every text event of the frame counts: fast typing can put several characters in one
    // frame, and keeping only the first would drop the rest.
    std::optional<std::string> typed;
    for (const gui::Event& event : input.events()) {
        if (const auto* text = std::get_if<gui::TextInput>(&event)) {
            if (!typed) typed.emplace();
            *typed += text->text;
        }
    }
    if (input.key_pressed(Key::Delete)) {
        view.clear_selection(history);
    } else if (typed) {
        start_cell_edit(view, std::move(typed));
        // The Enter, Tab or Escape that follows the text in the same frame ends the new edit.
        end_edit_by_key(view, input, history);
    } else if (input.key_pressed(Key::Enter) || input.key_pressed(Key::F2)) {
        start_cell_edit(view, std::nullopt);
    }
}

// One step per direction however many presses the frame holds, kept within the grid.
void handle_navigation(SheetView& view, const gui::Frame& input) {
    const zavu::core::Sheet* sheet = view.current();
    if (!sheet) return;
    std::uint64_t row = view.cursor.row;
    if (input.key_pressed(Key::ArrowDown) && row < U64_MAX) ++row;
    if (input.key_pressed(Key::ArrowUp) && row > 0) --row;
    std::uint64_t column = view.cursor.column;
    if (input.key_pressed(Key::ArrowRight) && column < U64_MAX) ++column;
    if (input.key_pressed(Key::ArrowLeft) && column > 0) --column;
    if (input.key_pressed(Key::Home)) column = 0;
    if (input.key_pressed(Key::End)) column = sheet->used_columns > 0 ? sheet->used_columns - 1 : 0;

    // The grid's extent, also in the frame in which a write dropped the geometry: the cursor that
    // Enter or Tab moved just past the used area stays there.
    row = std::min(row, grid_rows(*sheet) - 1);
    column = std::min(column, grid_columns(*sheet) - 1);

    const CellPosition to{row, column};
    if (to != view.cursor) select(view, to, input.modifiers().shift);
}

}  // namespace

std::optional<ClipboardEvent> next_clipboard_event(ClipboardEvents& events) {
    for (; events.next < events.events.size(); ++events.next) {
        const gui::Event& event = events.events[events.next];
        std::optional<ClipboardEvent> found;
        if (std::holds_alternative<gui::Copy>(event)) found = gui::Copy{};
        else if (std::holds_alternative<gui::Cut>(event)) found = gui::Cut{};
        else if (const auto* paste = std::get_if<gui::Paste>(&event)) found = *paste;
        if (found) {
            ++events.next;
            return found;
        }
    }
    return std::nullopt;
}

void handle_grid_input(SheetView& view, std::optional<GridClick> click, bool edit_was_open,
                       zavu::ui::UndoHistory& history, bool modal_open, const gui::Frame* input) {
    // A click counts even while an edit is open; if it ended the edit, that has happened already.
    if (click) handle_click(view, *click);
    if (!input || view.edit || modal_open) return;

    // In the frame in which an edit ends, the key that ended it only moves the selection. A
    // widget that holds the keyboard (a text field, the cell editor) keeps typing and clipboard.
    if (!edit_was_open) {
        if (!zavu::ui::keyboard_focus_held()) handle_clipboard_events(view, *input, history);
        if (!zavu::ui::keyboard_focus_held()) handle_editing_keys(view, *input, history);
        if (view.edit) return;
    }
    // The find field keeps its text cursor keys and the grid cursor moves with them.
    handle_navigation(view, *input);
}

}  // namespace qelg
