// core/xml/utf8.hpp: the UTF-8 check that runs over a whole part before it is read, and the
// characters that an XML 1.0 document cannot carry.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zavu::core::xml {

// Empty when `bytes` is valid UTF-8; otherwise the description of the first bad sequence:
// "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}".
std::string utf8_error(std::string_view bytes);

// XML 1.0 has no form, not even a character reference, for the C0 controls other than TAB,
// LF and CR, nor for U+FFFE, U+FFFF and the surrogates; a file holding one is refused by
// other programs.
struct Unwritable {
    std::size_t offset;                 // of the first byte
    std::optional<char32_t> character;  // none: bytes that are not UTF-8
};
// The first character of `bytes` that XML cannot carry, or the first bytes that are not UTF-8.
std::optional<Unwritable> first_unwritable(std::string_view bytes);
// `text` without what first_unwritable finds: such characters and each bad byte sequence go.
std::string without_unwritable(std::string_view text);

}  // namespace zavu::core::xml
