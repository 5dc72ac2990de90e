/*
 * Connects the sheet view to the menus. The Sheet menu records a pending restructure, and the View
 * menu copies the whole used area as tab-separated text.
 */
#include "app/view/clipboard.hpp"
#include "app/view/view.hpp"
#include "ui/gui/menu_widgets.hpp"
#include "ui/i18n.hpp"

#include <imgui.h>

#include <string>

namespace qelg {

void SheetView::menu(bool enabled) { draw_sheet_menu(enabled, pending_action); }

void SheetView::view_menu_items() {
    const zavu::core::Sheet* sheet = current();
    if (!sheet) return;
    zavu::ui::gui::menu_separator();
    // copy_range takes end-exclusive bounds, so used_rows and used_columns copy every used cell
    // from A1.
    if (zavu::ui::gui::menu_item(zavu::ui::tr("Copy the sheet as tab-separated text")))
        copy_range(*sheet, 0, sheet->used_rows, 0, sheet->used_columns);
}

}  // namespace qelg
