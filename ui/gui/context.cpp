/*
 * Keeps what other threads hand the GUI runner behind one mutex: theme, repaint request, waker,
 * fallback search and wanted fonts. The runner's take_ methods read a flag and clear it in one
 * locked step, so requests made twice before a take are seen once.
 */
#include "ui/gui/context.hpp"

#include <utility>

namespace zavu::ui::gui {

GuiContext::GuiContext() : wanted_fonts_(FontDefinitions::defaults()) {}

ThemePreference GuiContext::theme_preference() const {
    std::lock_guard lock(mutex_);
    return theme_;
}

void GuiContext::set_theme_preference(ThemePreference preference) {
    std::lock_guard lock(mutex_);
    theme_ = preference;
}

void GuiContext::request_repaint() {
    // The waker runs under the lock so that a runner shutting down (which clears it) never races it.
    std::lock_guard lock(mutex_);
    repaint_ = true;
    if (waker_) waker_();
}

void GuiContext::set_fonts(FontDefinitions definitions) {
    std::lock_guard lock(mutex_);
    // Equal definitions leave the pending flag untouched, so repeating the wanted fonts starts no
    // rebuild.
    if (definitions == wanted_fonts_) return;
    wanted_fonts_ = std::move(definitions);
    fonts_changed_ = true;
}

void GuiContext::set_fallback_search(FallbackSearch search) {
    std::lock_guard lock(mutex_);
    fallback_search_ = std::move(search);
}

FallbackSearch GuiContext::fallback_search() const {
    std::lock_guard lock(mutex_);
    return fallback_search_;
}

void GuiContext::set_waker(std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
}

bool GuiContext::take_repaint_request() {
    std::lock_guard lock(mutex_);
    return std::exchange(repaint_, false);
}

std::optional<FontDefinitions> GuiContext::take_font_change() {
    std::lock_guard lock(mutex_);
    // The flag starts set, so the first take returns the defaults from the constructor.
    if (!std::exchange(fonts_changed_, false)) return std::nullopt;
    return wanted_fonts_;
}

}  // namespace zavu::ui::gui
