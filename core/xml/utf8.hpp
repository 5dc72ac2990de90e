// core/xml/utf8.hpp: the UTF-8 check that runs over a whole part before it is read.
#pragma once

#include <string>
#include <string_view>

namespace zavu::core::xml {

// Empty when `bytes` is valid UTF-8; otherwise the description of the first bad sequence:
// "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}".
std::string utf8_error(std::string_view bytes);

}  // namespace zavu::core::xml
