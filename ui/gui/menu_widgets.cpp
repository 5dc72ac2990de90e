#include "ui/gui/menu_widgets.hpp"

#include "ui/gui/state.hpp"
#include "ui/gui/text_bound.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

namespace zavu::ui::gui {

namespace {

void record(WidgetRecord::Kind kind, std::string_view text, bool enabled = true, bool checked = false) {
    note_text(text);
    GuiState* state = current_state();
    if (!state || !state->trace) return;
    state->trace->push_back(WidgetRecord{kind, std::string(text), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                         enabled, checked});
}

}  // namespace

void menu(std::string_view text, const std::function<void()>& items) {
    const std::string label = drawn_text(bounded_text(text));  // ImGui holds 16-bit characters
    // The button's rectangle, taken before an open menu makes its popup the current window.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 size(ImGui::CalcTextSize(label.c_str()).x + ImGui::GetStyle().ItemSpacing.x,
                      ImGui::GetTextLineHeight());
    const bool open = ImGui::BeginMenu(label.c_str());
    note_text(label);
    if (GuiState* state = current_state(); state && state->trace)
        state->trace->push_back(WidgetRecord{WidgetRecord::Kind::Menu, std::string(text), min, ImVec2(min.x + size.x, min.y + size.y)});
    if (!open) return;
    // Without keyboard navigation the toolkit leaves Escape to the application.
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true)) ImGui::CloseCurrentPopup();
    items();
    // A click inside the open menu closes it once its item has acted, also an item that leaves
    // the menu open when activated otherwise, a checkbox, a disabled item or a separator.
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Left) && ImGui::IsWindowHovered()) ImGui::CloseCurrentPopup();
    ImGui::EndMenu();
}

bool menu_item(std::string_view text, bool enabled, bool closes) {
    const std::string label = drawn_text(bounded_text(text));  // ImGui holds 16-bit characters
    if (!closes) ImGui::PushItemFlag(ImGuiItemFlags_SelectableDontClosePopup, true);
    const bool activated = ImGui::MenuItem(label.c_str(), nullptr, false, enabled);
    if (!closes) ImGui::PopItemFlag();
    record(WidgetRecord::Kind::MenuItem, text, enabled);
    return activated;
}

bool menu_checkbox(std::string_view text, bool& value) {
    const std::string label = drawn_text(bounded_text(text));  // ImGui holds 16-bit characters
    const bool changed = ImGui::Checkbox(label.c_str(), &value);
    record(WidgetRecord::Kind::Checkbox, text, true, value);
    return changed;
}

void menu_separator() {
    ImGui::Separator();
    record(WidgetRecord::Kind::Separator, "");
}

}  // namespace zavu::ui::gui
