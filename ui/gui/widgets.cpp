#include "ui/gui/widgets.hpp"

#include "ui/gui/state.hpp"

#include <imgui_internal.h>

#include <algorithm>

namespace zavu::ui::gui {

namespace {

const Visuals DARK_VISUALS{true, {1.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 0.56f, 0.0f, 1.0f}};
const Visuals LIGHT_VISUALS{false, {0.78f, 0.0f, 0.0f, 1.0f}, {0.85f, 0.35f, 0.0f, 1.0f}};

void record(WidgetRecord::Kind kind, std::string_view text) {
    GuiState* state = current_state();
    if (!state || !state->trace) return;
    state->trace->push_back(WidgetRecord{kind, std::string(text), ImGui::GetItemRectMin(), ImGui::GetItemRectMax()});
}

const char* end_of(std::string_view text) { return text.data() + text.size(); }

}  // namespace

GuiState* current_state() {
    if (!ImGui::GetCurrentContext()) return nullptr;
    return static_cast<GuiState*>(ImGui::GetIO().UserData);
}

void apply_theme(GuiState& state, ThemePreference preference) {
    if (preference == ThemePreference::Light) {
        ImGui::StyleColorsLight();
        state.visuals = LIGHT_VISUALS;
    } else {
        ImGui::StyleColorsDark();
        state.visuals = DARK_VISUALS;
    }
    state.applied_theme = preference;
}

const Visuals& visuals() {
    const GuiState* state = current_state();
    return state ? state->visuals : DARK_VISUALS;
}

void label(std::string_view text) {
    ImGui::TextUnformatted(text.data(), end_of(text));
    record(WidgetRecord::Kind::Label, text);
}

void colored_label(const ImVec4& color, std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    label(text);
    ImGui::PopStyleColor();
}

void wrapped_label(std::string_view text) {
    ImGui::PushTextWrapPos(0.0f);
    label(text);
    ImGui::PopTextWrapPos();
}

void heading(std::string_view text) {
    ImGui::PushFont(heading_font());
    ImGui::TextUnformatted(text.data(), end_of(text));
    ImGui::PopFont();
    record(WidgetRecord::Kind::Heading, text);
}

bool button(std::string_view text) {
    // The text is the widget's id too; the shell never draws two buttons of one text in a window.
    const std::string label_text(text);
    const bool clicked = ImGui::Button(label_text.c_str());
    record(WidgetRecord::Kind::Button, text);
    return clicked;
}

bool selectable(std::string_view text, bool selected) {
    const std::string label_text(text);
    const bool clicked = ImGui::Selectable(label_text.c_str(), selected, ImGuiSelectableFlags_SelectOnClick, ImVec2(label_width(text), 0.0f));
    record(WidgetRecord::Kind::Button, text);
    return clicked;
}

float label_width(std::string_view text) { return ImGui::CalcTextSize(text.data(), end_of(text)).x; }

float heading_width(std::string_view text) {
    ImFont* font = heading_font();
    return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, text.data(), end_of(text)).x;
}

float button_width(std::string_view text) { return label_width(text) + ImGui::GetStyle().FramePadding.x * 2; }

void center_next(float width) {
    const float available = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (available - width) / 2));
}

}  // namespace zavu::ui::gui
