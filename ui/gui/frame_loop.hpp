// ui/gui/frame_loop.hpp: the steps every runner takes around a frame. Not for applications.
#pragma once

#include "ui/gui/app.hpp"
#include "ui/gui/state.hpp"

namespace zavu::ui::gui {

// Installs a waiting font change and applies a changed theme preference; true when the font atlas
// was rebuilt (a renderer then uploads the texture anew).
bool begin_frame(GuiState& state, GuiContext& context);

// The app's update of one frame, with the frame reachable through current_frame() meanwhile.
void update_app(App& app, GuiState& state, GuiContext& context, Frame& frame);

// ImGui settings both runners share: no files written, no blinking cursor (an idle window draws
// nothing), our key indices.
void configure_imgui(GuiState& state);

}  // namespace zavu::ui::gui
