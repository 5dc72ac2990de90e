#include "core/xml/utf8.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zavu::core::xml {

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::string invalid(std::size_t length, std::size_t index) {
    return "invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " + std::to_string(index);
}

std::string incomplete(std::size_t index) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(index);
}

}  // namespace

std::string utf8_error(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Skip ASCII: 64 bytes at a time, then to the first high byte of the next 16.
#if defined(__SSE2__)
        while (i + 64 <= n) {
            const auto* q = reinterpret_cast<const __m128i*>(s + i);
            __m128i v = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(q), _mm_loadu_si128(q + 1)),
                                     _mm_or_si128(_mm_loadu_si128(q + 2), _mm_loadu_si128(q + 3)));
            if (_mm_movemask_epi8(v) != 0) break;
            i += 64;
        }
        while (i + 16 <= n) {
            auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i))));
            if (m != 0) {
                i += static_cast<std::size_t>(__builtin_ctz(m));
                break;
            }
            i += 16;
        }
#endif
        while (i < n && s[i] < 0x80) ++i;
        if (i == n) break;
        // A multi-byte sequence; the length of a bad one is how far it stays a valid prefix.
        unsigned char c = s[i];
        std::size_t width;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            width = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            width = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            width = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return invalid(1, i);
        }
        if (i + 1 >= n) return incomplete(i);
        if (s[i + 1] < lo || s[i + 1] > hi) return invalid(1, i);
        for (std::size_t k = 2; k < width; ++k) {
            if (i + k >= n) return incomplete(i);
            if (!is_continuation(s[i + k])) return invalid(k, i);
        }
        i += width;
    }
    return {};
}

}  // namespace zavu::core::xml
