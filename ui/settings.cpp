/*
 * Finds, reads and writes the settings file. settings_path picks its location from
 * XDG_CONFIG_HOME, HOME or the user database, with lookups the caller can replace. Loading reads
 * at most 1 MiB, turns any failure or non-UTF-8 text into the defaults and parses key = value
 * lines. Saving creates the missing directories and then writes the one line through a
 * non-blocking open. Settings::load and Settings::save bind these to the real environment, and
 * save_changed_settings turns a failed save into the banner's text.
 */
#include "ui/settings.hpp"

#include "core/value.hpp"
#include "core/xml/utf8.hpp"
#include "ui/disk_file.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zavu::ui {

namespace {

SettingsError os_error(int number) { return SettingsError{os_error_text(number)}; }

bool is_directory_at(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates `path` and every missing directory above it. The first mkdir's own error is the one
// reported, so a parent that is a regular file reads "Not a directory".
std::expected<void, SettingsError> make_directories(const std::filesystem::path& path) {
    // A bare file name has an empty parent, so there is nothing to create.
    if (path.empty()) return {};
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    int error = errno;
    // ENOENT means an ancestor is missing. For "a/b/c" the call makes "a/b" first, recursing to
    // "a" if needed, then retries "c". The recursion stops at the root, whose parent is itself.
    if (error == ENOENT && path.has_relative_path() && path.parent_path() != path) {
        if (auto made = make_directories(path.parent_path()); !made) return made;
        if (::mkdir(path.c_str(), 0777) == 0) return {};
        error = errno;
    }
    // An existing directory counts as success, so EEXIST on one is not an error.
    if (is_directory_at(path)) return {};
    return std::unexpected(os_error(error));
}

}  // namespace

std::optional<std::string> user_database_home() {
    // sysconf returns -1 when there is no fixed limit, hence the 1024-byte start.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 1024);
    passwd entry {};
    passwd* found = nullptr;
    for (;;) {
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the buffer is too small. It doubles from 1024 up to 1 MiB; past that, the
        // ERANGE falls through to the error check and gives none.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // An entry with an empty home directory is treated like no entry.
        if (error != 0 || !found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
        return std::string(found->pw_dir);
    }
}

std::optional<std::filesystem::path> settings_path(const EnvLookup& env, const UserHomeLookup& user_home) {
    std::filesystem::path base;
    // An empty XDG_CONFIG_HOME is treated as unset, as is an empty HOME below.
    if (const char* config = env("XDG_CONFIG_HOME"); config && *config) {
        base = config;
    } else {
        std::optional<std::string> home;
        if (const char* value = env("HOME"); value && *value) home = value;
        else home = user_home();
        if (!home) return std::nullopt;
        base = std::filesystem::path(*home) / ".config";
    }
    return base / "zavu" / "settings.toml";
}

std::optional<std::filesystem::path> settings_path() {
    return settings_path([](const char* name) -> const char* { return std::getenv(name); }, user_database_home);
}

Settings parse_settings(std::string_view text) {
    Settings settings;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack its newline and is taken whole. Only lines ended by '\n' lose a
        // '\r' here.
        if (end == std::string_view::npos) {
            text = {};
        } else {
            text.remove_prefix(end + 1);
            if (line.ends_with('\r')) line.remove_suffix(1);
        }
        const std::size_t equals = line.find('=');
        // Lines without '=' are ignored. A repeated key takes its last value, and any value but
        // exactly "true" gives false.
        if (equals == std::string_view::npos) continue;
        const std::string_view key = core::trim_white_space(line.substr(0, equals));
        const std::string_view value = core::trim_white_space(line.substr(equals + 1));
        if (key == OPEN_IN_EDIT_MODE_KEY) settings.open_in_edit_mode = value == "true";
    }
    return settings;
}

Settings load_settings_from(const std::optional<std::filesystem::path>& path) {
    if (!path) return Settings{};
    // The file holds one line; anything past this is no settings file of ours and is not read.
    constexpr std::uint64_t LONGEST_SETTINGS_FILE = 1 << 20;
    const auto bytes = read_file(*path, LONGEST_SETTINGS_FILE);
    if (!bytes) return Settings{};
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // Text that is not UTF-8 is not parsed at all and gives the defaults.
    if (!core::xml::utf8_error(text).empty()) return Settings{};
    return parse_settings(text);
}

std::expected<void, SettingsError> save_settings_to(const std::optional<std::filesystem::path>& path,
                                                    const Settings& settings) {
    if (!path) return std::unexpected(SettingsError{std::string(NO_CONFIGURATION_DIRECTORY)});
    // The directories are made before the open, because O_CREAT does not create parents.
    if (auto made = make_directories(path->parent_path()); !made) return made;

    // A FIFO without a reader would block the open for ever; non-blocking, it is refused.
    const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(os_error(errno));
    std::string line(OPEN_IN_EDIT_MODE_KEY);
    line += " = ";
    line += settings.open_in_edit_mode ? "true" : "false";
    line += '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes would loop for ever, so it is reported as a failure.
        if (n <= 0) {
            const auto error = n < 0 ? os_error(errno) : SettingsError{"failed to write whole buffer"};
            ::close(fd);
            return std::unexpected(error);
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // An interrupted close is not reported, because the line has already been written.
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(os_error(errno));
    return {};
}

Settings Settings::load() { return load_settings_from(settings_path()); }

std::expected<void, SettingsError> Settings::save(const Settings& settings) {
    return save_settings_to(settings_path(), settings);
}

std::optional<std::string> save_changed_settings(const Settings& settings) {
    const auto saved = Settings::save(settings);
    if (saved) return std::nullopt;
    // Only the failure's reason is substituted into the translated message.
    return fill(tr("The setting could not be saved: {reason}"), {{"reason", saved.error().reason}});
}

}  // namespace zavu::ui
