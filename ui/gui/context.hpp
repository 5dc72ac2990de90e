// ui/gui/context.hpp: the GUI context handle shared with other threads.
#pragma once

#include "ui/gui/fonts.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace zavu::ui::gui {

// System: the toolkit's own default look (dark), since the windowing layer reports no desktop scheme.
enum class ThemePreference { System, Dark, Light };

// Shared by reference counting (std::shared_ptr); every member may be called from any thread.
class GuiContext {
public:
    GuiContext();

    ThemePreference theme_preference() const;
    // Takes effect when the next frame begins; asks for no repaint by itself.
    void set_theme_preference(ThemePreference preference);

    // Asks for another frame even when no input arrives; wakes a sleeping event loop.
    void request_repaint();

    // Installs `definitions` when the next frame begins, unless they equal the fonts in use (or
    // those already waiting to be installed).
    void set_fonts(FontDefinitions definitions);

    // Finds faces for characters that the installed fonts cannot draw (typed, pasted or
    // otherwise new); without one such characters stay missing.
    void set_fallback_search(FallbackSearch search);
    FallbackSearch fallback_search() const;

    // For the runners.
    void set_waker(std::function<void()> waker);
    bool take_repaint_request();
    std::optional<FontDefinitions> take_font_change();

private:
    mutable std::mutex mutex_;
    ThemePreference theme_ = ThemePreference::System;
    bool repaint_ = false;
    std::function<void()> waker_;
    FallbackSearch fallback_search_;
    FontDefinitions wanted_fonts_;
    bool fonts_changed_ = true;  // the defaults still have to be installed
};

}  // namespace zavu::ui::gui
