// The strips around the grid: the reference bar with the cell content line above it, and
// the sheet tabs below it.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cstdint>

#include "app/view/cell_texts.hpp"
#include "app/view/view.hpp"
#include "core/value.hpp"
#include "ui/gui/fonts.hpp"
#include "ui/gui/frame.hpp"
#include "ui/gui/text_bound.hpp"
#include "ui/gui/text_layout.hpp"
#include "ui/gui/widgets.hpp"
#include "ui/i18n.hpp"

namespace qelg {

using namespace zavu::core;
namespace gui = zavu::ui::gui;

namespace {

std::string cell_name(CellPosition p) {
    std::string name = column_letters(p.column);
    char digits[24];
    // The last unsigned row, which only a saturated move reaches, is named by its own number.
    const std::uint64_t number = p.row == UINT64_MAX ? p.row : p.row + 1;
    const auto written = std::to_chars(digits, digits + sizeof digits, number);
    name.append(digits, written.ptr);
    return name;
}

// At most `width` of the text, cut with "…".
void monospace_label(std::string_view text, float width = FLT_MAX) {
    ImGui::PushFont(gui::font(gui::MONOSPACE));
    gui::label(gui::fitted_text(text, width));
    ImGui::PopFont();
}

void separator() {
    ImGui::SameLine();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
}

}  // namespace

std::string first_line(std::string_view text) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::string(text);
    std::string line(text.substr(0, end));
    line += "\u2026";
    return line;
}

std::string selection_reference(CellPosition cursor, CellPosition anchor) {
    if (cursor == anchor) return cell_name(cursor);
    const CellPosition min{std::min(cursor.row, anchor.row), std::min(cursor.column, anchor.column)};
    const CellPosition max{std::max(cursor.row, anchor.row), std::max(cursor.column, anchor.column)};
    return cell_name(min) + ":" + cell_name(max);
}

void draw_reference_bar(SheetView& view) {
    if (!view.current()) return;
    ImGui::AlignTextToFramePadding();
    monospace_label(selection_reference(view.cursor, view.anchor));
    separator();
    // A long cell text leaves the message at least half the row, or what it needs.
    std::string message;
    float message_room = 0.0f;
    if (view.message) {
        message = first_line(*view.message);
        const ImGuiStyle& style = ImGui::GetStyle();
        const float whole = gui::drawn_width(gui::bounded_text(message)) + 2 * style.ItemSpacing.x + 1.0f;
        message_room = std::min(whole, ImGui::GetContentRegionAvail().x / 2);
    }
    draw_cell_content_line(view, message_room);
    if (view.message) {
        separator();
        gui::colored_label(gui::visuals().warning_text, gui::fitted_text(message, ImGui::GetContentRegionAvail().x));
    }
}

void draw_cell_content_line(const SheetView& view, float keep_free) {
    const Sheet* sheet = view.current();
    if (!sheet) return;
    const CellAt at = cell_at(view.document->content, *sheet, view.cursor.row, view.cursor.column);
    if (!at.element) {
        gui::label("");
        return;
    }
    const auto room = [keep_free] { return std::max(0.0f, ImGui::GetContentRegionAvail().x - keep_free); };
    const std::string line = first_line(cell_shown_text(*at.element));
    if (const auto formula = xml::attr_value(*at.element, xml::Namespace::Table, "formula")) {
        monospace_label(first_line(formula_text(*formula)), room());
        ImGui::SameLine();
        const std::string result =
            uncalculated_formula(*at.element) ? std::string(zavu::ui::tr("(not calculated)")) : line;
        gui::colored_label(ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled), gui::fitted_visual_line(result, room()));
        return;
    }
    gui::label(gui::fitted_visual_line(line, room()));
}

std::vector<SheetTab> sheet_tabs(const Document& document) {
    std::vector<SheetTab> tabs;
    for (std::size_t i = 0; i < document.sheets.size(); ++i)
        if (document.sheets[i].shown) tabs.push_back(SheetTab{i, document.sheets[i].name});
    return tabs;
}

std::optional<std::size_t> draw_sheet_tab_buttons(std::span<const SheetTab> tabs, std::size_t current_sheet) {
    // A tab is never wider than the strip shows; its name as the content line draws a text.
    const float most = std::max(0.0f, ImGui::GetCurrentWindow()->InnerRect.GetWidth() - 2 * ImGui::GetStyle().ItemSpacing.x);
    std::optional<std::size_t> clicked;
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        if (i > 0) ImGui::SameLine();
        ImGui::PushID(static_cast<int>(tabs[i].index));
        if (gui::selectable(gui::fitted_visual_line(tabs[i].name, most), tabs[i].index == current_sheet))
            clicked = tabs[i].index;
        ImGui::PopID();
    }
    return clicked;
}

std::optional<std::size_t> draw_sheet_tab_row(std::span<const SheetTab> tabs, std::size_t current_sheet) {
    ImGui::BeginGroup();
    const auto clicked = draw_sheet_tab_buttons(tabs, current_sheet);
    ImGui::EndGroup();
    return clicked;
}

void draw_sheet_tabs(SheetView& view) {
    const std::vector<SheetTab> tabs = sheet_tabs(*view.document);
    const float height = ImGui::GetFrameHeight() + ImGui::GetStyle().ScrollbarSize;
    ImGui::BeginChild("##sheet_tabs", ImVec2(0.0f, height), false, ImGuiWindowFlags_HorizontalScrollbar);
    const auto clicked = draw_sheet_tab_row(tabs, view.current_sheet);
    ImGui::EndChild();
    if (!clicked) return;
    // Also on the current sheet's tab: back to A1, an open edit dropped unwritten.
    view.current_sheet = *clicked;
    view.cursor = view.anchor = CellPosition{};
    view.scroll_to_cursor = true;
    view.message.reset();
    view.geometry.reset();
    view.edit.reset();
    // The content line and the tabs above were drawn for the sheet before.
    gui::request_redraw();
}

}  // namespace qelg
