#include "app/app.hpp"

#include "ui/system_theme.hpp"

#include <string_view>

extern const std::string_view qelg_po_de;

namespace qelg {

bool install_language(const zavu::ui::EnvLookup& env) {
    const auto language = zavu::ui::detect_language(env);
    if (!language || !zavu::ui::is_german(*language)) return false;
    auto catalog = zavu::ui::Catalog::parse(qelg_po_de);
    // The catalogue is checked by the tests; should it ever not parse, the interface stays English.
    if (!catalog) return false;
    zavu::ui::install_catalog(std::move(*catalog));
    return true;
}

zavu::ui::gui::WindowOptions window_options() {
    return zavu::ui::gui::WindowOptions{
        .title = std::string(APP_ID),
        .app_id = std::string(APP_ID),
        .width = 1000,
        .height = 760,
        .min_width = 420,
        .min_height = 320,
    };
}

AppInfo app_info(int argc, const char* const* argv) {
    AppInfo info;
    if (argc > 1 && argv[1]) info.initial_file = std::string(argv[1]);
    return info;
}

std::unique_ptr<Shell> create_app(zavu::ui::gui::CreationContext& creation, AppInfo info) {
    // Before the first frame, so that it is drawn in the desktop's scheme.
    zavu::ui::start_system_theme(creation.context);
    creation.context->set_fallback_search(
        [](const zavu::ui::FontRegistry& registry, const std::vector<char32_t>& characters) {
            return zavu::ui::add_fallback_fonts(registry, characters);
        });
    zavu::ui::Settings settings = zavu::ui::Settings::load();
    auto shell = std::make_unique<Shell>(SheetView{}, info.app_id, info.extension, info.kind_name);
    shell->settings = settings;
    // Taken unchanged as a path: a relative one resolves against the working directory.
    if (info.initial_file) shell->open_path(*creation.context, std::filesystem::path(std::move(*info.initial_file)));
    return shell;
}

}  // namespace qelg
