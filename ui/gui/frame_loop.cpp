#include "ui/gui/frame_loop.hpp"

#include "ui/gui/input.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace zavu::ui::gui {

bool begin_frame(GuiState& state, GuiContext& context) {
    const ThemePreference theme = context.theme_preference();
    if (theme != state.applied_theme) apply_theme(state, theme);
    state.layout_changed = false;
    return update_fonts(state, context);
}

void update_app(App& app, GuiState& state, GuiContext& context, Frame& frame) {
    state.frame = &frame;
    app.update(context, frame);
    state.frame = nullptr;
}

const Frame* current_frame() {
    const GuiState* state = current_state();
    return state ? state->frame : nullptr;
}

std::string take_typed_text() {
    GuiState* state = current_state();
    return state && state->frame ? state->frame->take_text() : std::string();
}

void request_redraw() {
    if (GuiState* state = current_state()) state->layout_changed = true;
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

bool toolkit_animating() {
    const ImGuiContext* g = ImGui::GetCurrentContext();
    if (!g) return false;
    // The backdrop behind a modal darkens over a few frames, by the time between them; it is
    // drawn only while the modal is open, so its fading out needs no frames.
    return ImGui::GetTopMostPopupModal() && g->DimBgRatio < 1.0f;
}

void FrameSchedule::frame_drawn(bool had_input, bool redraw) {
    if (had_input || redraw) settle_frames_ = 1;
    else if (settle_frames_ > 0) --settle_frames_;
    animating_ = toolkit_animating();
}

}  // namespace zavu::ui::gui
