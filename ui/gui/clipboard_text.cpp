/*
 * Turns Latin-1 bytes into UTF-8: each byte below 0x80 is kept, and each other byte becomes two
 * bytes.
 */
#include "ui/gui/clipboard_text.hpp"

namespace zavu::ui::gui {

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            // 0xE9 gives 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

}  // namespace zavu::ui::gui
