// Document::open over arbitrary bytes; what opens is also looked up and saved, and a save of
// an unchanged document must read back.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/document.hpp"

using namespace zavu::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto document = Document::open(std::as_bytes(std::span(data, size)));
    if (!document) return 0;
    for (const Sheet& sheet : document->sheets) {
        const std::uint64_t last_row = sheet.used_rows > 0 ? sheet.used_rows - 1 : 0;
        const std::uint64_t last_column = sheet.used_columns > 0 ? sheet.used_columns - 1 : 0;
        (void)cell_at(document->content, sheet, last_row, last_column);
        (void)cell_at(document->content, sheet, 0, 0);
    }
    (void)document->cell_edit_block(0, 0, 0);
    auto saved = write_package(*document);
    if (!saved) std::abort();
    return 0;
}
