// ui/gui/native.hpp: the native runner: an SDL2 window with OpenGL 3.3 and Dear ImGui.
#pragma once

#include "ui/gui/app.hpp"

#include <expected>
#include <string_view>

namespace zavu::ui::gui {

// Opens the window, creates the application and calls its update once per frame until the window
// closes. Frames are drawn only for input, a repaint request or a layout that is still settling;
// between them the loop sleeps. An error when the window or the GPU context cannot be had.
std::expected<void, RunError> run_native(std::string_view app_name, const WindowOptions& options,
                                         const AppCreator& create);

}  // namespace zavu::ui::gui
