// The settings file's text: any text gives settings, and a line as the save writes it, added at
// the end, decides the setting whatever came before it, so a saved file always reads back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string>
#include <string_view>

#include "ui/settings.hpp"

using zavu::ui::Settings;

namespace {

// A failed check names its line, since the abort's stack has the checks inlined.
void require(bool ok, std::source_location where = std::source_location::current()) {
    if (ok) return;
    std::fprintf(stderr, "check failed: %s:%u\n", where.file_name(), static_cast<unsigned>(where.line()));
    std::abort();
}

std::string saved_line(const Settings& settings) {
    return std::string(zavu::ui::OPEN_IN_EDIT_MODE_KEY) + " = " + (settings.open_in_edit_mode ? "true" : "false") +
           "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Settings read = zavu::ui::parse_settings(text);
    require(zavu::ui::parse_settings(saved_line(read)) == read);
    for (const bool edit_mode : {false, true}) {
        const Settings settings{.open_in_edit_mode = edit_mode};
        require(zavu::ui::parse_settings(text + "\n" + saved_line(settings)) == settings);
        // Lines that do not name the key leave the setting as it was.
        if (text.find(zavu::ui::OPEN_IN_EDIT_MODE_KEY) == std::string::npos)
            require(zavu::ui::parse_settings(saved_line(settings) + text) == settings);
    }
    return 0;
}
