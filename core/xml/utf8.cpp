/*
 * Checks UTF-8 and finds what XML 1.0 text cannot hold, all built on decode, which reads one
 * sequence. decode gives either the code point and width, or, on failure, the bytes that formed a
 * valid prefix and whether the input ended inside it. utf8_error skips ASCII runs and stops at the
 * first bad sequence. first_unwritable tests each character past skip_plain's allowed ASCII, and
 * without_unwritable calls it repeatedly on the rest of the text.
 */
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

// The sequence from s[i] on: its character and width; or none, with the width of the bytes
// that stay a valid prefix (all that is left when the bytes end inside it).
struct Decoded {
    std::optional<char32_t> character;
    std::size_t width;
    bool incomplete = false;
};

Decoded decode(const unsigned char* s, std::size_t n, std::size_t i) {
    const unsigned char c = s[i];
    if (c < 0x80) return {c, 1};
    std::size_t width;
    // lo and hi bound only the second byte: E0 needs A0 and up so no overlong form passes, ED
    // stops at 9F so surrogates cannot decode, F0 needs 90 and up, and F4 stops at 8F so nothing
    // exceeds U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        width = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        width = 3;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        width = 4;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        // Lone continuations 80..BF, C0, C1 and F5..FF start no sequence.
        return {std::nullopt, 1};
    }
    for (std::size_t k = 1; k < width; ++k) {
        // Running out is incomplete even when the bytes so far were fine: E2 82 as the last two
        // bytes gives width 2.
        if (i + k >= n) return {std::nullopt, n - i, true};
        const unsigned char b = s[i + k];
        // On failure the width counts the lead and the continuations that passed: E2 82 41 gives
        // 2, so 41 is read again as its own sequence.
        if (k == 1 ? b < lo || b > hi : !is_continuation(b)) return {std::nullopt, k == 1 ? 1 : k};
        cp = cp << 6 | (b & 0x3F);
    }
    return {cp, width};
}

// Surrogates never decode: UTF-8 has no form for them.
bool is_xml_char(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xFFFD) || c >= 0x10000;
}

// Past the ASCII from s[i] on that XML carries.
std::size_t skip_plain(const unsigned char* s, std::size_t n, std::size_t i) {
#if defined(__SSE2__)
    const __m128i low_end = _mm_set1_epi8(0x1F);
    while (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        // The bytes up to 0x1F are those that max leaves at 0x1F.
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, low_end), low_end);
        const __m128i allowed = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
            _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
        // A byte stops the scan when it is a control other than TAB, LF or CR, or has its high bit
        // set; ctz picks the lowest set bit, the first such byte in the text.
        const unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(allowed, control))) |
                              static_cast<unsigned>(_mm_movemask_epi8(v));
        if (stop != 0) return i + static_cast<std::size_t>(__builtin_ctz(stop));
        i += 16;
    }
#endif
    while (i < n && s[i] < 0x80 && (s[i] >= 0x20 || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    return i;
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
            // The OR of four blocks has a high bit only if some byte among the 64 is non-ASCII;
            // the 16-byte loop then finds which one.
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
        // i stops only at a byte of 0x80 or more, so decode never takes its ASCII branch here.
        const Decoded d = decode(s, n, i);
        if (d.incomplete) return incomplete(i);
        if (!d.character) return invalid(d.width, i);
        i += d.width;
    }
    return {};
}

std::optional<Unwritable> first_unwritable(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    for (std::size_t i = skip_plain(s, n, 0); i < n; i = skip_plain(s, n, i)) {
        const Decoded d = decode(s, n, i);
        // A control byte decodes to itself and fails is_xml_char, so it is reported with its
        // character; a bad sequence has none.
        if (!d.character || !is_xml_char(*d.character)) return Unwritable{i, d.character};
        i += d.width;
    }
    return std::nullopt;
}

std::string without_unwritable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Offsets are relative to the remaining text. For "a\x01b" the hit is at 1, "a" is kept,
    // offset plus width removes two bytes, and "b" follows.
    while (auto bad = first_unwritable(text)) {
        out.append(text.substr(0, bad->offset));
        const auto* s = reinterpret_cast<const unsigned char*>(text.data());
        // The width drops only the valid prefix of a bad sequence (E2 82 41 drops E2 82 and keeps
        // 41), and everything left for an incomplete one.
        text.remove_prefix(bad->offset + decode(s, text.size(), bad->offset).width);
    }
    out.append(text);
    return out;
}

}  // namespace zavu::core::xml
