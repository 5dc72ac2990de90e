// Catalogue reading: any text either reads as a catalogue or is refused with a line inside the
// text; every translation the catalogue then gives is one of the entries' own texts, and filling
// its placeholders never fails.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ui/i18n.hpp"
#include "ui/i18n_po.hpp"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto entries = zavu::ui::parse_po(text);
    auto catalog = zavu::ui::Catalog::parse(text);
    require(entries.has_value() == catalog.has_value());
    if (!entries) {
        const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
        require(entries.error().line >= 1 && entries.error().line <= lines);
        require(!zavu::ui::describe(entries.error()).empty());
        return 0;
    }
    for (const auto& entry : *entries) {
        const auto translated = catalog->translation(entry.id);
        if (!translated) continue;
        require(!translated->empty());
        bool own = false;
        for (const auto& e : *entries)
            for (const auto& t : e.translations) own = own || (e.id == entry.id && t == *translated);
        require(own);
        (void)zavu::ui::fill(*translated, {{"name", "x"}, {"message", "{name}"}});
    }
    (void)catalog->header("Language");
    return 0;
}
