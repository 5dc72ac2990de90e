// ui/settings.hpp: the user's settings and the one-line file under the XDG configuration
// directory that keeps them.
#pragma once

#include "ui/i18n.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zavu::ui {

inline constexpr std::string_view OPEN_IN_EDIT_MODE_KEY = "open-in-edit-mode";
// The save's reason when neither the environment nor the user database names a home.
inline constexpr std::string_view NO_CONFIGURATION_DIRECTORY = "no configuration directory";

// Why a save failed: "no configuration directory", or the failing call's system text followed by
// " (os error N)". Shown to the user inside "The setting could not be saved: {reason}".
struct SettingsError {
    std::string reason;
};

struct Settings {
    bool open_in_edit_mode = false;

    // Reads the settings file once; every failure (no path, no file, unreadable, not UTF-8) gives
    // the defaults.
    static Settings load();
    // Replaces the whole file with the one line of these settings, creating its directories.
    static std::expected<void, SettingsError> save(const Settings& settings);

    bool operator==(const Settings&) const = default;
};

// For the menu item that changes a setting: saves `settings` at once; none on success, else the
// error banner's text, "The setting could not be saved: {reason}" (translated). The in-memory
// settings keep their new value either way.
std::optional<std::string> save_changed_settings(const Settings& settings);

// Where the settings live: $XDG_CONFIG_HOME/zavu/settings.toml (the value taken as it is, so a
// relative one stays relative), else HOME's (or, with HOME unset or empty, the user database's)
// ".config/zavu/settings.toml". None when no home is known.
std::optional<std::filesystem::path> settings_path();

// The parts of settings_path and the file's reading and writing, with the environment and the
// file named by the caller (tests).
using UserHomeLookup = std::function<std::optional<std::string>()>;
std::optional<std::filesystem::path> settings_path(const EnvLookup& env, const UserHomeLookup& user_home);
// The home directory of the current user's entry in the user database, when it names one.
std::optional<std::string> user_database_home();
// The settings that a file's text gives.
Settings parse_settings(std::string_view text);
Settings load_settings_from(const std::optional<std::filesystem::path>& path);
std::expected<void, SettingsError> save_settings_to(const std::optional<std::filesystem::path>& path,
                                                    const Settings& settings);

}  // namespace zavu::ui
