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

// Whether the toolkit is part way through a timed transition after the frame just rendered (a
// modal's backdrop dimming in): frames must go on until it ends.
bool toolkit_animating();

// When the reactive loop draws without waiting for input. Both runners keep one, so that the
// headless runner draws exactly the frames that a window draws.
class FrameSchedule {
public:
    // After each rendered frame: it had user input; it asked for another (a stale layout or a
    // change after the widgets that show it were drawn).
    void frame_drawn(bool had_input, bool redraw);
    // The next frame comes without input: to settle after input or a redraw request, or because
    // an animation runs.
    bool frame_due() const { return settle_frames_ > 0 || animating_; }
    // An animation runs: its frames come at the display's pace, not as fast as they can be drawn.
    bool animating() const { return animating_; }

private:
    int settle_frames_ = 2;  // windows that appear need a frame to measure themselves
    bool animating_ = false;
};

}  // namespace zavu::ui::gui
