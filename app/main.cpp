// qelg: a desktop editor for OpenDocument spreadsheets.
#include "app/app.hpp"
#include "core/huge_pages.hpp"
#include "ui/gui/native.hpp"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    zavu::core::keep_large_blocks_mapped();
    // Runs before the window exists, so that texts translated from the first frame on go through
    // the installed catalogue; the result is not needed, since English stays when no catalogue is
    // installed.
    qelg::install_language([](const char* name) -> const char* { return std::getenv(name); });
    const zavu::ui::gui::WindowOptions options = qelg::window_options();
    qelg::AppInfo info = qelg::app_info(argc, argv);
    auto result = zavu::ui::gui::run_native(
        qelg::APP_ID, options, [info = std::move(info)](zavu::ui::gui::CreationContext& creation) mutable {
            return std::unique_ptr<zavu::ui::gui::App>(qelg::create_app(creation, std::move(info)));
        });
    // run_native's error goes to stderr, and the exit status is 1.
    if (!result) {
        std::fprintf(stderr, "Error: %s\n", result.error().description.c_str());
        return 1;
    }
    return 0;
}
