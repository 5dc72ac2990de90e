/*
 * Recognises Unicode White_Space in UTF-8 by matching the exact byte patterns of its code points,
 * without a full decode. trim_white_space strips matches from the front one at a time. At the back
 * it tests whether a match of 1, 2 or 3 bytes ends exactly at the end.
 */
#include "core/xml/white_space.hpp"

namespace zavu::core::xml {

bool white_space_at(std::string_view text, std::size_t pos, std::size_t& len) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    std::size_t left = text.size() - pos;
    // pos must not exceed text.size(). At the end nothing matches, and len keeps its old value.
    if (left == 0) return false;
    unsigned char b0 = byte(0);
    // 09..0D covers TAB, LF, VT, FF and CR.
    if (b0 == 0x20 || (b0 >= 0x09 && b0 <= 0x0D)) {
        len = 1;
        return true;
    }
    if (b0 == 0xC2 && left >= 2 && (byte(1) == 0x85 || byte(1) == 0xA0)) {
        len = 2;
        return true;
    }
    if (left < 3) return false;
    unsigned char b1 = byte(1), b2 = byte(2);
    bool found = (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) ||                      // U+1680
                 (b0 == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) ||      // U+2000..200A
                                               b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) ||
                 (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) ||                      // U+205F
                 (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80);                        // U+3000
    if (found) len = 3;
    return found;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t len = 0;
    while (white_space_at(text, 0, len)) text.remove_prefix(len);
    for (;;) {
        bool trimmed = false;
        // A white-space character ends the text when one of its 1..3 byte lengths matches.
        for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
            // len == n rejects a match that starts there but ends earlier. For text ending in "
            // ab", n = 3 finds the space with len 1 and trims nothing.
            if (white_space_at(text, text.size() - n, len) && len == n) {
                text.remove_suffix(n);
                trimmed = true;
                break;
            }
        }
        if (!trimmed) return text;
    }
}

}  // namespace zavu::core::xml
