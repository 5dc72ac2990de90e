// core/xml/scan.hpp: the tokenizer's byte scanning (internal to core/xml): SSE2 where the
// target has it, the plain loop otherwise.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zavu::core::xml::scan {

// Only space, LF, TAB and CR count as white space.
constexpr std::array<bool, 256> make_ws() {
    std::array<bool, 256> t{};
    t[' '] = t['\n'] = t['\t'] = t['\r'] = true;
    return t;
}
inline constexpr auto WS = make_ws();

inline bool is_ws(char c) { return WS[static_cast<unsigned char>(c)]; }

// a[0, n) == b[0, n), for bytes of the input that is readable up to `end`.
inline bool same_input_bytes(const char* a, const char* b, std::size_t n, const char* end) {
#if defined(__SSE2__)
    // The 16-byte load is taken only when both sides have 16 readable bytes; the low n bits of the
    // mask then decide, e.g. n = 3 wants 0b111.
    if (n <= 16 && end - a >= 16 && end - b >= 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
        unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
        unsigned want = (1u << n) - 1;
        return (m & want) == want;
    }
#else
    (void)end;
#endif
    return std::memcmp(a, b, n) == 0;
}

#if defined(__SSE2__)
// Compares bytes as unsigned through min_epu8, so bytes from 0x80 up, as in UTF-8 sequences, are
// never at or below `limit`.
inline unsigned mask_le(__m128i v, char limit) {
    __m128i l = _mm_set1_epi8(limit);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, l), v)));
}
inline unsigned mask_eq(__m128i v, char c) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}
#endif

// The first '<', '&' or CR at or after p.
inline const char* scan_text(const char* p, const char* end) {
#if defined(__SSE2__)
    // Returns `end` when none of the three bytes occurs.
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        unsigned m = mask_eq(v, '<') | mask_eq(v, '&') | mask_eq(v, '\r');
        // The lowest set bit is the first matching byte in the block.
        if (m) return p + __builtin_ctz(m);
        p += 16;
    }
#endif
    while (p < end && *p != '<' && *p != '&' && *p != '\r') ++p;
    return p;
}

// The end of a name: white space, '>', "/>" (and '=' for an attribute name).
template <bool ATTRIBUTE>
[[gnu::always_inline]] inline const char* scan_name(const char* p, const char* end) {
    // The fast scans stop at every byte up to space and at every '/', so the checks below decide:
    // a control byte or a '/' not followed by '>' joins the name and scanning resumes, e.g. "a/b>"
    // ends at '>'.
    for (;;) {
#if defined(__SSE2__)
        while (end - p >= 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            unsigned m = mask_le(v, ' ') | mask_eq(v, '>') | mask_eq(v, '/');
            if (ATTRIBUTE) m |= mask_eq(v, '=');
            if (m) {
                p += __builtin_ctz(m);
                break;
            }
            p += 16;
        }
#endif
        while (p < end) {
            char c = *p;
            if (static_cast<unsigned char>(c) <= ' ' || c == '>' || c == '/' || (ATTRIBUTE && c == '=')) break;
            ++p;
        }
        // A name that runs to the end of input ends at `end`.
        if (p == end) return p;
        char c = *p;
        if (is_ws(c) || c == '>' || (ATTRIBUTE && c == '=')) return p;
        if (c == '/' && p + 1 < end && p[1] == '>') return p;
        ++p;  // a control character or a lone '/': part of the name
    }
}

// The closing quote of a value, and whether the value holds TAB, LF, CR or '&'.
inline const char* scan_value(const char* p, const char* end, char quote, bool& special) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // mask_le catches every byte up to CR; control bytes other than TAB, LF and CR are dropped
        // by clearing their bit and looking on.
        unsigned m = mask_eq(v, quote) | mask_eq(v, '&') | mask_le(v, '\r');
        while (m) {
            const char* at = p + __builtin_ctz(m);
            char c = *at;
            if (c == quote) return at;
            if (c == '&' || c == '\t' || c == '\n' || c == '\r') {
                special = true;
                // Once `special` is known, only the quote is still needed, so the rest is a plain
                // memchr, null when no quote follows.
                return static_cast<const char*>(std::memchr(at, quote, static_cast<std::size_t>(end - at)));
            }
            m &= m - 1;
        }
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        char c = *p;
        if (c == quote) return p;
        if (c == '&' || c == '\t' || c == '\n' || c == '\r') special = true;
    }
    // Null means the value has no closing quote before `end`.
    return nullptr;
}

// Null when `what` does not occur in [from, end).
inline const char* find(const char* from, const char* end, std::string_view what) {
    std::string_view hay(from, static_cast<std::size_t>(end - from));
    auto at = hay.find(what);
    return at == std::string_view::npos ? nullptr : from + at;
}

// Only ASCII a to z are upper-cased, so `upper` must already be upper case; "doctype" matches
// "DOCTYPE".
inline bool starts_with_ci(const char* p, const char* end, std::string_view upper) {
    if (static_cast<std::size_t>(end - p) < upper.size()) return false;
    for (std::size_t i = 0; i < upper.size(); ++i) {
        char c = p[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

}  // namespace zavu::core::xml::scan
