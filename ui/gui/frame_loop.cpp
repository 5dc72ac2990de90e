#include "ui/gui/frame_loop.hpp"

#include "ui/gui/input.hpp"

#include <imgui.h>

namespace zavu::ui::gui {

bool begin_frame(GuiState& state, GuiContext& context) {
    const ThemePreference theme = context.theme_preference();
    if (theme != state.applied_theme) apply_theme(state, theme);
    state.layout_changed = false;
    auto fonts = context.take_font_change();
    if (!fonts) return false;
    state.fonts = install_fonts(*ImGui::GetIO().Fonts, *fonts);
    ImGui::GetIO().FontDefault = font(PROPORTIONAL);
    return true;
}

void configure_imgui(GuiState& state) {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigInputTextCursorBlink = false;
    io.UserData = &state;
    configure_imgui_keys(io);
    apply_theme(state, ThemePreference::System);
}

}  // namespace zavu::ui::gui
