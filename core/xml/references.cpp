/*
 * Turns the name inside a reference into text, normalises attribute values and rewrites line ends
 * in comments and CDATA. normalise_value leans on decode_reference for each "&...;" it meets, and
 * decode_reference leans on append_utf8 for numeric references. Every function appends to or
 * returns a std::string and keeps no state between calls.
 */
#include "core/xml/references.hpp"

namespace zavu::core::xml::refs {

namespace {

// Writes cp as one to four UTF-8 bytes; e.g. 0xE9 gives 0xC3 0xA9. Callers keep cp at most
// 0x10FFFF and outside the surrogate range, as decode_reference checks.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

RefKind decode_reference(std::string_view name, std::string& out) {
    if (name.empty() || name[0] != '#') {
        char c = 0;
        if (name == "lt") c = '<';
        else if (name == "gt") c = '>';
        else if (name == "amp") c = '&';
        else if (name == "apos") c = '\'';
        else if (name == "quot") c = '"';
        if (c != 0) {
            out.push_back(c);
            return RefKind::Char;
        }
        // An unknown named entity, and an empty name, comes back verbatim as "&name;" and counts
        // as Literal, not Bad.
        out.push_back('&');
        out.append(name);
        out.push_back(';');
        return RefKind::Literal;
    }
    std::string_view digits = name.substr(1);
    std::uint32_t base = 10;
    // Only a lowercase 'x' marks hex, so "#X41" reaches 'X' as a digit and is Bad.
    if (!digits.empty() && digits[0] == 'x') {
        base = 16;
        digits.remove_prefix(1);
    }
    if (digits.empty()) return RefKind::Bad;
    std::uint32_t cp = 0;
    for (char c : digits) {
        std::uint32_t d;
        if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
        else return RefKind::Bad;
        cp = cp * base + d;
        // Checked after each digit, so cp never exceeds 0x10FFFF before the next multiply and
        // cannot wrap; "#x110000" fails on its last digit.
        if (cp > 0x10FFFF) return RefKind::Bad;
    }
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return RefKind::Bad;
    append_utf8(out, cp);
    return RefKind::Char;
}

// Tab, LF, CR and CR LF each become one space. On false, whatever was appended before the failing
// reference stays in `out`.
bool normalise_value(std::string_view raw, std::string& out) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\r') {
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
            out.push_back(' ');
        } else if (c == '\t' || c == '\n') {
            out.push_back(' ');
        } else if (c == '&') {
            std::size_t j = i + 1;
            while (j < raw.size() && raw[j] != ';' && raw[j] != '&') ++j;
            // A reference with no ';' before the next '&' or the end fails, e.g. "a&b"; so does
            // any reference that decode_reference does not report as Char.
            if (j == raw.size() || raw[j] != ';') return false;
            if (decode_reference(raw.substr(i + 1, j - i - 1), out) != RefKind::Char) return false;
            i = j;
        } else {
            out.push_back(c);
        }
    }
    return true;
}

// A CR LF pair yields one LF, so "a\r\r\nb" becomes "a\n\nb".
std::string normalise_line_ends(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
            out.push_back('\n');
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

}  // namespace zavu::core::xml::refs
