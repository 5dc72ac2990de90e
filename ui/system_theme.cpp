/*
 * Follows the desktop's colour scheme through the portal's Settings interface. start_system_theme
 * reads the setting once with a blocking call and applies it. It then hands shared context handles
 * to a detached pthread, which subscribes to SettingChanged and applies each matching change
 * followed by a repaint request. The parsing functions turn message bodies into a ColorScheme, and
 * unusable input becomes Unknown or none, which leaves the theme untouched.
 */
#include "ui/system_theme.hpp"

#include <pthread.h>

#include <utility>

namespace zavu::ui {

std::optional<std::uint32_t> variant_number(const dbus::Value& variant) {
    const dbus::Value* inner = variant.variant_value();
    // `nested` counts the levels opened below the outer VARIANT. For VARIANT(VARIANT(UINT32)), the
    // first pass sees a VARIANT at level 0 and opens it; the second sees the UINT32 and returns
    // it. A number deeper than level 3 is never reached.
    for (int nested = 0; inner; ++nested) {
        if (inner->type() == dbus::Value::Type::UInt32) return inner->as_uint32();
        if (inner->type() != dbus::Value::Type::Variant || nested == MAX_NESTED_VARIANTS) return std::nullopt;
        inner = inner->variant_value();
    }
    // Reached when variant_value gives null, for example when the outer value is not a VARIANT.
    return std::nullopt;
}

ColorScheme color_scheme_from_number(std::optional<std::uint32_t> number) {
    if (!number) return ColorScheme::Unknown;
    return *number == 1 ? ColorScheme::Dark : ColorScheme::Light;
}

ColorScheme color_scheme_from_reply(std::span<const dbus::Value> body) {
    // A reply with any other number of arguments is Unknown.
    if (body.size() != 1) return ColorScheme::Unknown;
    return color_scheme_from_number(variant_number(body.front()));
}

std::optional<ColorScheme> color_scheme_change(std::span<const dbus::Value> body) {
    if (body.size() != 3) return std::nullopt;
    // The type is checked before as_string, so a non-string argument gives null and rejects the
    // body.
    const std::string* name_space = body[0].type() == dbus::Value::Type::String ? body[0].as_string() : nullptr;
    const std::string* key = body[1].type() == dbus::Value::Type::String ? body[1].as_string() : nullptr;
    if (!name_space || !key || *name_space != APPEARANCE_NAMESPACE || *key != COLOR_SCHEME_KEY) return std::nullopt;
    const ColorScheme scheme = color_scheme_from_number(variant_number(body[2]));
    // Unknown becomes none here, so follow_color_scheme_changes skips it without asking for a
    // repaint.
    if (scheme == ColorScheme::Unknown) return std::nullopt;
    return scheme;
}

void apply_color_scheme(gui::GuiContext& context, ColorScheme scheme) {
    switch (scheme) {
    case ColorScheme::Dark: context.set_theme_preference(gui::ThemePreference::Dark); break;
    case ColorScheme::Light: context.set_theme_preference(gui::ThemePreference::Light); break;
    case ColorScheme::Unknown: break;
    }
}

dbus::Proxy settings_portal_proxy(dbus::Connection& connection) {
    return dbus::Proxy(connection, std::string(PORTAL_DESTINATION), std::string(PORTAL_PATH),
                       std::string(PORTAL_SETTINGS_INTERFACE));
}

ColorScheme read_system_color_scheme() {
    auto connection = dbus::Connection::session();
    if (!connection) return ColorScheme::Unknown;
    const dbus::Proxy proxy = settings_portal_proxy(*connection);
    const dbus::Value arguments[] = {dbus::Value::string(std::string(APPEARANCE_NAMESPACE)),
                                     dbus::Value::string(std::string(COLOR_SCHEME_KEY))};
    // No time limit: the first frame waits for the portal's answer.
    const auto body = proxy.call("Read", arguments, dbus::NO_TIMEOUT);
    if (!body) return ColorScheme::Unknown;
    return color_scheme_from_reply(*body);
}

void follow_color_scheme_changes(const std::function<std::optional<std::vector<dbus::Value>>()>& next_body,
                                 gui::GuiContext& theme, gui::GuiContext& repaint) {
    // The loop ends only when next_body yields none; bodies for other settings are skipped by
    // `continue`.
    while (const auto body = next_body()) {
        const auto scheme = color_scheme_change(*body);
        if (!scheme) continue;
        // apply_color_scheme holds the lock only for the write; the repaint takes it again.
        apply_color_scheme(theme, *scheme);
        repaint.request_repaint();
    }
}

std::expected<void, dbus::Error> watch_system_color_scheme(std::shared_ptr<gui::GuiContext> theme,
                                                           std::shared_ptr<gui::GuiContext> repaint) {
    auto connection = dbus::Connection::session();
    if (!connection) return std::unexpected(connection.error());
    const dbus::Proxy proxy = settings_portal_proxy(*connection);
    auto changes = proxy.subscribe("SettingChanged");
    if (!changes) return std::unexpected(changes.error());
    follow_color_scheme_changes(
        [&changes]() -> std::optional<std::vector<dbus::Value>> {
            auto message = changes->next();
            // A missing message ends the loop, and the function then returns success.
            if (!message) return std::nullopt;
            return message->body();
        },
        *theme, *repaint);
    return {};
}

void* theme_watcher_thread_main(void* handles) {
    // The unique_ptr frees the handles when the thread function returns, whichever way the watch
    // ended.
    std::unique_ptr<WatcherHandles> owned(static_cast<WatcherHandles*>(handles));
    // Named from inside: a detached thread may already be gone when its creator gets to it.
    ::pthread_setname_np(::pthread_self(), THEME_THREAD_NAME);
    // The outcome is dropped: the thread is detached and nobody would read it.
    (void)watch_system_color_scheme(std::move(owned->theme), std::move(owned->repaint));
    return nullptr;
}

ColorScheme start_system_theme(const std::shared_ptr<gui::GuiContext>& context) {
    const ColorScheme scheme = read_system_color_scheme();
    apply_color_scheme(*context, scheme);

    // Both handles point at the one context, which they keep alive for as long as the thread runs.
    auto handles = std::make_unique<WatcherHandles>(WatcherHandles{context, context});
    pthread_attr_t attributes;
    // If the attributes cannot be set up, no watcher starts and `handles` frees itself.
    if (::pthread_attr_init(&attributes) != 0) return scheme;
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    // Only the raw pointer is passed; the unique_ptr keeps ownership until creation is known to
    // have succeeded, so exactly one side frees the handles.
    const int started = ::pthread_create(&thread, &attributes, theme_watcher_thread_main, handles.get());
    ::pthread_attr_destroy(&attributes);
    if (started != 0) return scheme;  // the handles are released with `handles`
    handles.release();                // the thread owns them now
    return scheme;
}

}  // namespace zavu::ui
