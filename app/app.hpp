// app/app.hpp: what the program entry decides before the GUI starts, and the creation of the
// window's state.
#pragma once

#include "app/view/view.hpp"
#include "ui/gui/app.hpp"
#include "ui/i18n.hpp"
#include "ui/shell.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qelg {

inline constexpr std::string_view APP_ID = "qelg";
inline constexpr std::string_view EXTENSION = "ods";
inline constexpr std::string_view KIND_NAME = "OpenDocument Spreadsheet";

struct AppInfo {
    // The first argument after the program's name, byte for byte (it need not be UTF-8).
    std::optional<std::string> initial_file;
    std::string_view app_id = APP_ID;
    std::string_view extension = EXTENSION;
    std::string_view kind_name = KIND_NAME;  // a message id
};

using Shell = zavu::ui::ShellApp<SheetView>;

// Installs the embedded German catalogue when the environment's language is German; true then.
bool install_language(const zavu::ui::EnvLookup& env);

zavu::ui::gui::WindowOptions window_options();

// Further arguments are ignored.
AppInfo app_info(int argc, const char* const* argv);

// Builds the shell's state before the first frame. Never fails.
std::unique_ptr<Shell> create_app(zavu::ui::gui::CreationContext& creation, AppInfo info);

}  // namespace qelg
