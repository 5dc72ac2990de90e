// tests/ui/support/utf32.hpp: writing test texts as code points.
#pragma once

#include <unicode/unistr.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zavu::ui::testing {

// `text` in UTF-8; the texts here hold no surrogates, which ICU would replace.
inline std::string utf8(std::u32string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()), static_cast<std::int32_t>(text.size()))
        .toUTF8String(out);
    return out;
}

}  // namespace zavu::ui::testing
