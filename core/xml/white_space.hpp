// core/xml/white_space.hpp: Unicode White_Space in UTF-8 text, as attribute values and cell
// inputs are trimmed and split by it.
#pragma once

#include <cstddef>
#include <string_view>

namespace zavu::core::xml {

// Removes Unicode White_Space (ASCII tab to CR, space, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000) from both ends of UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// The code point that starts at text[pos] is white space; its byte length is stored in len.
bool white_space_at(std::string_view text, std::size_t pos, std::size_t& len);

}  // namespace zavu::core::xml
