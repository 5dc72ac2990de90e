// ui/system_theme.hpp: the desktop's preferred colour scheme, read from the XDG portal's Settings
// interface before the first frame and followed live by the detached thread "zavu-theme".
//
// Nothing here reports anything: without a bus, a portal or the setting, the window keeps the
// toolkit's own theme.
#pragma once

#include "ui/dbus.hpp"
#include "ui/gui/context.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zavu::ui {

enum class ColorScheme : std::uint8_t { Dark, Light, Unknown };

inline constexpr std::string_view PORTAL_DESTINATION = "org.freedesktop.portal.Desktop";
inline constexpr std::string_view PORTAL_PATH = "/org/freedesktop/portal/desktop";
inline constexpr std::string_view PORTAL_SETTINGS_INTERFACE = "org.freedesktop.portal.Settings";
inline constexpr std::string_view APPEARANCE_NAMESPACE = "org.freedesktop.appearance";
inline constexpr std::string_view COLOR_SCHEME_KEY = "color-scheme";
inline constexpr const char* THEME_THREAD_NAME = "zavu-theme";
// How many VARIANTs below the outer one are opened to find the number.
inline constexpr int MAX_NESTED_VARIANTS = 3;

// The UINT32 inside `variant` (a VARIANT, possibly holding up to three more around the number);
// none for any other value.
std::optional<std::uint32_t> variant_number(const dbus::Value& variant);
// 1 is dark; every other number light (the portal's 0, "no preference", included); none unknown.
ColorScheme color_scheme_from_number(std::optional<std::uint32_t> number);
// The scheme that a "Read" reply's body (one VARIANT) gives.
ColorScheme color_scheme_from_reply(std::span<const dbus::Value> body);
// What a "SettingChanged" body (namespace, key, value) asks to apply: none for another setting,
// a body of another shape, or a value that holds no number.
std::optional<ColorScheme> color_scheme_change(std::span<const dbus::Value> body);

// Sets the context's theme preference under its lock; Unknown leaves it as it is.
void apply_color_scheme(gui::GuiContext& context, ColorScheme scheme);

// The Settings interface of the portal, on `connection`.
dbus::Proxy settings_portal_proxy(dbus::Connection& connection);

// One blocking "Read" over a connection of its own, which is closed again; every failure is Unknown.
ColorScheme read_system_color_scheme();

// Applies every colour-scheme change that `next_body` yields (each followed by a repaint request
// through `repaint`, made after the theme's lock is released) until it yields none.
void follow_color_scheme_changes(const std::function<std::optional<std::vector<dbus::Value>>()>& next_body,
                                 gui::GuiContext& theme, gui::GuiContext& repaint);

// The watcher's body: its own connection, the proxy, the subscription to "SettingChanged", then
// follow_color_scheme_changes. Returns the error that ended it early, or success when the signal
// stream ended (the bus is gone).
std::expected<void, dbus::Error> watch_system_color_scheme(std::shared_ptr<gui::GuiContext> theme,
                                                           std::shared_ptr<gui::GuiContext> repaint);

// The pthread start routine of "zavu-theme"; `handles` is a heap-allocated WatcherHandles that it
// takes over. Nobody joins the thread, so its result is always null.
struct WatcherHandles {
    std::shared_ptr<gui::GuiContext> theme;
    std::shared_ptr<gui::GuiContext> repaint;
};
void* theme_watcher_thread_main(void* handles);

// The start-up steps of the application creator: read and apply the scheme (no repaint: no frame
// has been drawn), then start the detached watcher. A watcher that cannot start is dropped
// silently. Returns the scheme that was read.
ColorScheme start_system_theme(const std::shared_ptr<gui::GuiContext>& context);

}  // namespace zavu::ui
