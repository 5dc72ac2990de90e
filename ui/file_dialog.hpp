// ui/file_dialog.hpp: the desktop's file dialogs: the XDG portal's FileChooser on the session
// bus, and the zenity program when the portal cannot be used.
//
// One dialog at a time; each call blocks until the dialog ends.
#pragma once

#include "ui/dbus.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavu::ui {

struct FileDialogRequest {
    std::string filter_name;              // shown for the one filter, already translated
    std::vector<std::string> extensions;  // without a dot: "ods"
    std::optional<std::filesystem::path> start_folder;
    std::optional<std::string> proposed_name;
};

enum class FileDialogKind { Open, Save };

inline constexpr std::string_view PORTAL_BUS_NAME = "org.freedesktop.portal.Desktop";
inline constexpr std::string_view PORTAL_OBJECT_PATH = "/org/freedesktop/portal/desktop";
inline constexpr std::string_view FILE_CHOOSER_INTERFACE = "org.freedesktop.portal.FileChooser";
inline constexpr std::string_view REQUEST_INTERFACE = "org.freedesktop.portal.Request";

// Neither the portal nor zenity could show a dialog.
struct NoFileDialog {
    bool operator==(const NoFileDialog&) const = default;
};

// The chosen file; none when nothing was chosen.
using FileDialogResult = std::expected<std::optional<std::filesystem::path>, NoFileDialog>;

// Asks for one existing file to open, or for a name to save under, and waits: the portal first;
// zenity only when the portal cannot be used (no D-Bus library, no session bus, a failed call,
// a reply that cannot be read). NoFileDialog when zenity cannot be run either.
FileDialogResult show_file_dialog(FileDialogKind kind, const FileDialogRequest& request);

// What the portal did: none when it could not be used, else its answer (which may be no file:
// the user cancelled, the dialog failed, or its answer was not a local file).
struct PortalAnswer {
    std::optional<std::filesystem::path> file;
};
std::optional<PortalAnswer> portal_file_dialog(FileDialogKind kind, const FileDialogRequest& request);

// zenity's answer: the path it printed, white space at both ends removed; none when it was
// cancelled or failed; NoFileDialog when it cannot be run (not installed, not on PATH).
FileDialogResult zenity_file_dialog(FileDialogKind kind, const FileDialogRequest& request);

// The portal call's options ("a{sv}"), with the request's handle token.
dbus::Value portal_options(FileDialogKind kind, const FileDialogRequest& request, std::string_view handle_token);

// zenity's arguments after the program's name.
std::vector<std::string> zenity_arguments(FileDialogKind kind, const FileDialogRequest& request);

// The object path on which the portal answers a request made with `token` by the connection
// named `unique_name`.
std::string request_handle_path(std::string_view unique_name, std::string_view token);

// A local file's path from a file:// URI (empty host or "localhost"), percent-decoded; none for
// any other scheme or host and for a URI that is not well formed.
std::optional<std::filesystem::path> path_from_file_uri(std::string_view uri);

}  // namespace zavu::ui
