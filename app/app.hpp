// app/app.hpp: what the program entry decides before the GUI starts, and the creation of the
// window's state.
#pragma once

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

// The sheet view takes this place, as the first part of the shell's state. Until it does, the
// window holds the opened document but draws nothing of it.
struct NoSheetView {
    std::optional<zavu::core::Document> document;

    bool is_loaded() const { return document.has_value(); }
    std::optional<std::string_view> title() const {
        if (!document || !document->metadata.title) return std::nullopt;
        return std::string_view(*document->metadata.title);
    }
    bool side_panel() { return false; }
    void ui(zavu::ui::UndoHistory&, bool, float) {}
    void install(zavu::core::Document opened) { document = std::move(opened); }
    void reset() { document.reset(); }
};

using Shell = zavu::ui::ShellApp<NoSheetView>;

// Installs the embedded German catalogue when the environment's language is German; true then.
bool install_language(const zavu::ui::EnvLookup& env);

zavu::ui::gui::WindowOptions window_options();

// Further arguments are ignored.
AppInfo app_info(int argc, const char* const* argv);

// Builds the shell's state before the first frame. Never fails.
std::unique_ptr<Shell> create_app(zavu::ui::gui::CreationContext& creation, AppInfo info);

}  // namespace qelg
