// ui/menus.hpp: the zoom steps and the status at the right end of the menu row. The menus
// themselves are ShellApp's (ui/shell_commands.hpp), rebuilt every frame from the state.
#pragma once


namespace zavu::ui {

// One zoom step, in 32-bit arithmetic, clamped after every step.
float zoom_in(float zoom);
float zoom_out(float zoom);
// zoom × 100 in 32-bit arithmetic, rounded to the nearest integer with halves away from zero.
unsigned zoom_percent(float zoom);

// The status at the right end of the menu row: "{percent}%" at the right edge and, when
// `show_editing`, a separator and "Editing" in strong text to its left.
void draw_status(float zoom, bool show_editing);

}  // namespace zavu::ui
