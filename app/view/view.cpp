// The sheet view's frame and the operations that change its state: the shell's operations,
// and the start and end of an in-cell edit.
#include "app/view/view.hpp"

#include <imgui.h>

#include <algorithm>
#include <limits>

#include "app/view/cell_texts.hpp"
#include "app/view/input.hpp"
#include "core/value.hpp"
#include "ui/gui/widgets.hpp"

namespace qelg {

using namespace zavu::core;
namespace gui = zavu::ui::gui;

namespace {

std::uint64_t plus_one(std::uint64_t n) { return n == std::numeric_limits<std::uint64_t>::max() ? n : n + 1; }

// The tab strip: one row of buttons and room for its horizontal scroll bar.
float tab_strip_height() { return ImGui::GetFrameHeight() + ImGui::GetStyle().ScrollbarSize; }

}  // namespace

// ---------------------------------------------------------------------------------------
// The shell's operations

std::optional<std::string_view> SheetView::title() const {
    if (!document || !document->metadata.title) return std::nullopt;
    return std::string_view(*document->metadata.title);
}

void SheetView::install(Document new_document) {
    current_sheet = 0;
    for (std::size_t i = 0; i < new_document.sheets.size(); ++i) {
        if (new_document.sheets[i].shown) {
            current_sheet = i;
            break;
        }
    }
    reset();
    document = std::move(new_document);
    ++document_number;
    cursor = anchor = CellPosition{};
    scroll_to_cursor = true;
}

void SheetView::reset() {
    document.reset();
    geometry.reset();
    edit.reset();
    message.reset();
    matches.clear();
    selected_match.reset();
    reveal_pending = false;
}

void SheetView::refresh_after_restore() {
    if (document) document->rebuild_sheets();
    geometry.reset();
    edit.reset();
}

void SheetView::reveal_match(std::size_t index) {
    if (index >= matches.size()) return;
    selected_match = index;
    reveal_pending = true;
    const zavu::ui::FindMatch m = matches[index];
    if (m.sheet != current_sheet) {
        current_sheet = m.sheet;
        geometry.reset();
        edit.reset();
    }
    if (m.path.size() == 2) {
        cursor = anchor = CellPosition{m.path[0], m.path[1]};
        scroll_to_cursor = true;
    }
    message.reset();
}

const Sheet* SheetView::current() const {
    if (!document || current_sheet >= document->sheets.size()) return nullptr;
    return &document->sheets[current_sheet];
}

CellPosition SheetView::selection_min() const {
    return {std::min(cursor.row, anchor.row), std::min(cursor.column, anchor.column)};
}

CellPosition SheetView::selection_max() const {
    return {std::max(cursor.row, anchor.row), std::max(cursor.column, anchor.column)};
}

// ---------------------------------------------------------------------------------------
// One frame

void SheetView::ui(zavu::ui::UndoHistory& history, bool modal_open, float zoom) {
    if (!document) return;
    if (const auto action = std::exchange(pending_action, std::nullopt)) run_sheet_action(*this, *action, history);

    // Top strip: one line, whatever the cursor cell holds, so that the grid below never moves
    // with the cell under the cursor.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::BeginChild("##reference_bar", ImVec2(0.0f, ImGui::GetFrameHeight()), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar();
    draw_reference_bar(*this);
    ImGui::EndChild();
    const ImVec2 below_top = ImGui::GetCursorPos();
    const float grid_height =
        std::max(0.0f, ImGui::GetContentRegionAvail().y - tab_strip_height() - ImGui::GetStyle().ItemSpacing.y);

    // Bottom strip, drawn before the grid so that a tab click shows in this frame.
    ImGui::SetCursorPos(ImVec2(below_top.x, below_top.y + grid_height + ImGui::GetStyle().ItemSpacing.y));
    draw_sheet_tabs(*this);
    ImGui::SetCursorPos(below_top);

    // Counts as open for the input step even when it ends before the grid is drawn.
    const bool edit_was_open = edit.has_value();
    if (edit && edit->focus_pending && !modal_open) take_waiting_edit_input(*this, history);

    const Sheet* sheet = current();
    if (sheet) {
        const bool changed = !history.is_clean();
        const GeometryKey key{current_sheet, zoom};
        if (!geometry || geometry_key != key) {
            geometry = GridGeometry::build(*document, *sheet, zoom);
            geometry_key = key;
        }
        const bool scroll = std::exchange(scroll_to_cursor, false);

        std::optional<FindHighlights> highlights;
        if (!matches.empty()) highlights = FindHighlights{&matches, selected_match, current_sheet, reveal_pending};

        const GridFrame frame{
            .geometry = *geometry,
            .row_header_width = ROW_HEADER_WIDTH * zoom,
            .column_header_height = COLUMN_HEADER_HEIGHT * zoom,
            .palette = GridPalette::for_theme(gui::visuals().dark),
            .document = *document,
            .sheet = *sheet,
            .sheet_index = current_sheet,
            .zoom = zoom,
            .highlights = highlights,
            .changed = changed,
            .selection_min = selection_min(),
            .selection_max = selection_max(),
            .cursor = cursor,
            .scroll_to_cursor = scroll,
        };
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
        ImGui::BeginChild("##grid", ImVec2(0.0f, grid_height), false, ImGuiWindowFlags_HorizontalScrollbar);
        ImGui::PopStyleVar();
        const GridResult result = draw_grid(frame, edit);
        ImGui::EndChild();

        if (result.outcome && edit) finish_cell_edit(*this, *result.outcome, history);
        handle_grid_input(*this, result.click, edit_was_open, history, modal_open, gui::current_frame());
    }
    reveal_pending = false;
}

// ---------------------------------------------------------------------------------------
// In-cell edits

void start_cell_edit(SheetView& view, std::optional<std::string> typed) {
    if (!view.document) return;
    const Document& document = *view.document;
    if (const auto refusal = document.cell_edit_block(view.current_sheet, view.cursor.row, view.cursor.column)) {
        view.message = cell_refusal_message(*refusal);
        return;
    }
    std::string start_text;
    if (const Sheet* sheet = view.current()) {
        const CellAt at = cell_at(document.content, *sheet, view.cursor.row, view.cursor.column);
        if (at.element) start_text = cell_edit_text(*at.element);
    }
    std::string text = typed ? std::move(*typed) : start_text;
    view.message.reset();
    view.edit = CellEdit{std::move(text), std::move(start_text), view.cursor.row, view.cursor.column, true};
    // A cursor cell scrolled out of view is brought back; the edit waits for it there.
    view.scroll_to_cursor = true;
}

std::optional<EditorOutcome> commit_by_key(const gui::Frame& input) {
    const auto press_of = [&input](gui::Key key) -> std::optional<gui::Modifiers> {
        for (const gui::Event& event : input.events())
            if (const auto* press = std::get_if<gui::KeyPress>(&event); press && press->key == key) return press->modifiers;
        return std::nullopt;
    };
    if (const auto enter = press_of(gui::Key::Enter))
        return enter->shift ? EditorOutcome::CommitUp : EditorOutcome::CommitDown;
    if (const auto tab = press_of(gui::Key::Tab)) return tab->shift ? EditorOutcome::CommitLeft : EditorOutcome::CommitRight;
    return std::nullopt;
}

void end_edit_by_key(SheetView& view, const gui::Frame& input, zavu::ui::UndoHistory& history) {
    if (!view.edit) return;
    // The frame ends at such a key, so no text of this frame comes after it.
    if (input.key_pressed(gui::Key::Escape)) finish_cell_edit(view, EditorOutcome::Cancel, history);
    else if (const auto commit = commit_by_key(input)) finish_cell_edit(view, *commit, history);
}

namespace {

// The byte at which the `characters`-th character of a UTF-8 text starts; the end when it has fewer.
std::size_t byte_of_character(std::string_view text, std::size_t characters) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (characters == 0) return i;
        --characters;
    }
    return text.size();
}

std::size_t character_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

void take_waiting_edit_input(SheetView& view, zavu::ui::UndoHistory& history) {
    const gui::Frame* input = gui::current_frame();
    if (!view.edit || !input) return;
    CellEdit& edit = *view.edit;
    const std::string typed = gui::take_typed_text();
    if (edit.caret) {
        // An editor that waits to take the focus back goes on where its text cursor was.
        edit.text.insert(byte_of_character(edit.text, *edit.caret), typed);
        *edit.caret += character_count(typed);
    } else {
        edit.text += typed;
    }
    end_edit_by_key(view, *input, history);
}

bool SheetView::commit_edit(zavu::ui::UndoHistory& history) {
    if (!edit) return true;
    CellEdit kept = *edit;
    if (finish_cell_edit(*this, EditorOutcome::Commit, history)) return true;
    kept.focus_pending = true;
    edit = std::move(kept);
    return false;
}

void SheetView::resume_edit() {
    if (edit) edit->focus_pending = true;
}

std::optional<std::size_t> SheetView::edit_start_event(const gui::Frame& input) const {
    if (!document || edit) return std::nullopt;
    const auto events = input.events();
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < events.size() && !first; ++i) {
        if (std::holds_alternative<gui::TextInput>(events[i])) first = i;
        else if (const auto* press = std::get_if<gui::KeyPress>(&events[i]);
                 press && (press->key == gui::Key::Enter || press->key == gui::Key::F2))
            first = i;
    }
    // Delete outweighs typing, and a cell that refuses edits opens none.
    if (!first || input.key_pressed(gui::Key::Delete)) return std::nullopt;
    if (document->cell_edit_block(current_sheet, cursor.row, cursor.column)) return std::nullopt;
    return first;
}

bool finish_cell_edit(SheetView& view, EditorOutcome outcome, zavu::ui::UndoHistory& history) {
    if (!view.edit) return true;
    const CellEdit edit = std::move(*view.edit);
    view.edit.reset();
    if (outcome == EditorOutcome::Cancel) return true;

    bool refused = false;
    if (edit.text != edit.start_text && view.document) {
        Document& document = *view.document;
        const CellValue value = CellValue::parse_input(edit.text);
        if (const auto refusal = document.cell_edit_block(view.current_sheet, edit.row, edit.column)) {
            view.message = cell_refusal_message(*refusal);
            refused = true;
        } else {
            // The copy is taken before the tree is touched; it becomes an undo step only when
            // the cell was written, so that a refusal leaves the history as it was.
            zavu::ui::UndoSnapshot snapshot{zavu::core::xml::clone_element(document.content)};
            if (const auto written = document.set_cell(view.current_sheet, edit.row, edit.column, value)) {
                history.push(std::move(snapshot));
                view.geometry.reset();
            } else {
                view.message = cell_refusal_message(written.error());
                refused = true;
            }
        }
    }

    // The move stops at the format's last row and column.
    CellPosition to{edit.row, edit.column};
    if (outcome == EditorOutcome::CommitDown) to.row = std::min(plus_one(to.row), MAX_GRID_ROWS - 1);
    if (outcome == EditorOutcome::CommitRight) to.column = std::min(plus_one(to.column), MAX_GRID_COLUMNS - 1);
    if (outcome == EditorOutcome::CommitUp && to.row > 0) --to.row;
    if (outcome == EditorOutcome::CommitLeft && to.column > 0) --to.column;
    view.cursor = view.anchor = to;
    view.scroll_to_cursor = true;
    if (!refused) view.message.reset();
    return !refused;
}

}  // namespace qelg
