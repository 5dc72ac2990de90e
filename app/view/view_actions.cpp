// The Sheet menu and the row and column restructures it starts.
#include <imgui.h>

#include "app/view/cell_texts.hpp"
#include "app/view/view.hpp"
#include "core/doc/sheet/restructure.hpp"
#include "ui/gui/widgets.hpp"
#include "ui/i18n.hpp"

namespace qelg {

using namespace zavu::core;
namespace gui = zavu::ui::gui;

namespace {

// The order here is the order of the Sheet menu's buttons.
constexpr SheetAction ALL_ACTIONS[] = {
    SheetAction::InsertRowAbove, SheetAction::InsertRowBelow, SheetAction::InsertColumnLeft,
    SheetAction::InsertColumnRight, SheetAction::DeleteRow, SheetAction::DeleteColumn,
};

}  // namespace

// The menu passes this label through tr, so the English text is also the translation key.
std::string_view sheet_action_label(SheetAction action) {
    switch (action) {
        case SheetAction::InsertRowAbove: return "Insert row above";
        case SheetAction::InsertRowBelow: return "Insert row below";
        case SheetAction::InsertColumnLeft: return "Insert column left";
        case SheetAction::InsertColumnRight: return "Insert column right";
        case SheetAction::DeleteRow: return "Delete row";
        case SheetAction::DeleteColumn: return "Delete column";
    }
    return "";
}

// Nothing is restructured here. A click only records the action in pending_action and closes the
// popup. The `enabled` test means a click never records anything while the menu is disabled.
void draw_sheet_menu(bool enabled, std::optional<SheetAction>& pending_action) {
    ImGui::BeginDisabled(!enabled);
    for (SheetAction action : ALL_ACTIONS) {
        if (gui::button(zavu::ui::tr(sheet_action_label(action))) && enabled) {
            pending_action = action;
            ImGui::CloseCurrentPopup();
        }
    }
    ImGui::EndDisabled();
}

// For CannotMove and WouldDelete the payload is a cell reference put in as it is. For DocumentHas
// the payload is itself translated before it goes into the sentence.
std::string restructure_refusal_message(const RestructureRefusal& refusal) {
    using zavu::ui::tr;
    switch (refusal.kind) {
        case RestructureRefusal::NothingThere: return std::string(tr("There is nothing there to change."));
        case RestructureRefusal::MergedCell:
            return std::string(tr("A merged cell is in the way: this would cut through it."));
        case RestructureRefusal::CannotMove:
            return tr("A formula holds [{reference}], which this version cannot move.", {{"reference", refusal.payload}});
        case RestructureRefusal::WouldDelete:
            return tr("A formula points at [{reference}], which would be deleted.", {{"reference", refusal.payload}});
        case RestructureRefusal::DocumentHas:
            return tr("This document has {what}, which this version cannot move.", {{"what", tr(refusal.payload)}});
        case RestructureRefusal::ArrayFormula:
            return std::string(tr("An array formula is in the way: this would cut through it."));
        case RestructureRefusal::PastTheEnd:
            return std::string(tr("This would push content past the end of the sheet."));
        case RestructureRefusal::Protected: return std::string(tr(SHEET_PROTECTED));
    }
    return {};
}

// Each insert adds as many rows or columns as the selection spans. With rows 2 to 4 selected,
// InsertRowBelow inserts 3 rows at row 5 and then selects rows 5 to 7, the new ones.
void run_sheet_action(SheetView& view, SheetAction action, zavu::ui::UndoHistory& history) {
    if (!view.document) return;
    const CellPosition min = view.selection_min(), max = view.selection_max();
    // Both bounds are inclusive, hence the +1: a single cell gives 1 row and 1 column.
    const std::uint64_t rows = max.row - min.row + 1, columns = max.column - min.column + 1;
    RestructureOp op;
    switch (action) {
        case SheetAction::InsertRowAbove: op = {RestructureOp::InsertRows, min.row, rows}; break;
        case SheetAction::InsertRowBelow: op = {RestructureOp::InsertRows, max.row + 1, rows}; break;
        case SheetAction::InsertColumnLeft: op = {RestructureOp::InsertColumns, min.column, columns}; break;
        case SheetAction::InsertColumnRight: op = {RestructureOp::InsertColumns, max.column + 1, columns}; break;
        case SheetAction::DeleteRow: op = {RestructureOp::DeleteRows, min.row, rows}; break;
        case SheetAction::DeleteColumn: op = {RestructureOp::DeleteColumns, min.column, columns}; break;
    }

    // Taken before anything else; pushed only when the restructure succeeded.
    zavu::ui::UndoSnapshot snapshot{xml::clone_element(view.document->content)};
    // With no current sheet, the action takes the same path as a document refusal, so the user
    // sees a message rather than nothing.
    const std::expected<void, RestructureRefusal> done =
        view.current() ? view.document->restructure(view.current_sheet, op)
                       : std::unexpected(RestructureRefusal{RestructureRefusal::NothingThere, {}});
    // A refusal shows its message and drops the snapshot, so no undo step is added.
    if (!done) {
        view.message = restructure_refusal_message(done.error());
        return;
    }
    history.push(std::move(snapshot));
    // Rows or columns have moved, so the measured geometry and any open cell edit no longer match
    // the grid.
    view.geometry.reset();
    view.edit.reset();
    switch (action) {
        case SheetAction::InsertRowAbove:
        case SheetAction::InsertColumnLeft:
            // The inserted rows or columns take the old selection's place, so the same coordinates
            // now select them.
            view.anchor = min;
            view.cursor = max;
            break;
        case SheetAction::InsertRowBelow:
            view.anchor = {max.row + 1, min.column};
            view.cursor = {max.row + rows, max.column};
            break;
        case SheetAction::InsertColumnRight:
            view.anchor = {min.row, max.column + 1};
            view.cursor = {max.row, max.column + columns};
            break;
        case SheetAction::DeleteRow:
        case SheetAction::DeleteColumn:
            // After a delete the selection collapses to the top-left cell of the removed block.
            view.anchor = view.cursor = min;
            break;
    }
    view.scroll_to_cursor = true;
    view.message.reset();
}

}  // namespace qelg
