// ui/gui/state.hpp: what the gui layer keeps per ImGui context (in ImGuiIO::UserData), set up by
// the runners. Not for applications.
#pragma once

#include "ui/gui/context.hpp"
#include "ui/gui/fonts.hpp"
#include "ui/gui/frame.hpp"
#include "ui/gui/widgets.hpp"

#include <set>
#include <vector>

namespace zavu::ui::gui {

struct GuiState {
    InstalledFonts fonts;
    ThemePreference applied_theme = ThemePreference::System;
    Visuals visuals;
    std::vector<WidgetRecord>* trace = nullptr;  // set by the headless runner only
    // Something drawn this frame is already out of date (a panel changed size, a font size is
    // missing, or a change came after the widgets that show it): draw another frame.
    bool layout_changed = false;
    Frame* frame = nullptr;                      // while the app's update runs
    // Sizes asked of sized_font since the atlas was last built: the next build keeps them, so a
    // size unused for a whole build cycle falls out of the atlas.
    FontSizes font_sizes_used;
    bool font_size_missing = false;  // one of them is not in the atlas yet
    // Characters drawn with each face beyond its defaults; kept while the face is, so that a
    // rebuild keeps what the atlas had.
    FontChars font_chars;
    bool font_chars_added = false;  // since the atlas was last built
    // Characters that no installed face draws and that the fallback search was asked for since
    // the definitions were last replaced; never asked again.
    std::set<char32_t> fallbacks_searched;
    // The codes under which characters beyond ImGui's 16 bits are drawn, for the whole run.
    BorrowedCodes codes;
};

// Installs a waiting font change, or rebuilds the atlas for sizes and characters that frames
// asked for and it lacks; characters no face draws are handed to the context's fallback search
// first. True when the atlas was rebuilt (a renderer then uploads the texture anew).
bool update_fonts(GuiState& state, GuiContext& context);

// The state of the current ImGui context; null outside a runner.
GuiState* current_state();

// Applies the theme preference to ImGui's style and the visuals.
void apply_theme(GuiState& state, ThemePreference preference);

}  // namespace zavu::ui::gui
