/*
 * Makes right-to-left text drawable by a drawer that works left to right, one glyph per code
 * point, using ICU. A line holding a right-to-left character goes to UTF-16, has its Arabic
 * letters shaped into joined presentation forms, is reordered as a left-to-right bidi paragraph,
 * and returns to UTF-8; other lines pass through unchanged. with_presentation_forms adds to a
 * character set the forms that shaping can produce, found by shaping sample contexts.
 * BorrowedCodes keeps two inverse maps between real characters and lent private-use codes, and
 * map_chars re-encodes text through either direction.
 */
#include "ui/gui/text_layout.hpp"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/ushape.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace zavu::ui::gui {

namespace {

bool right_to_left(UChar32 c) {
    switch (u_charDirection(c)) {
        case U_RIGHT_TO_LEFT:
        case U_RIGHT_TO_LEFT_ARABIC:
        case U_RIGHT_TO_LEFT_EMBEDDING:
        case U_RIGHT_TO_LEFT_OVERRIDE:
        case U_RIGHT_TO_LEFT_ISOLATE:
            return true;
        default:
            return false;
    }
}

std::u16string to_utf16(std::string_view text) {
    std::u16string out(text.size(), u'\0');  // never more UTF-16 units than UTF-8 bytes
    std::int32_t length = 0;
    UErrorCode error = U_ZERO_ERROR;
    // Ill-formed UTF-8 becomes U+FFFD rather than failing; any other failure yields an empty
    // string.
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<std::int32_t>(out.size()), &length,
                         text.data(), static_cast<std::int32_t>(text.size()), 0xFFFD, nullptr, &error);
    out.resize(U_SUCCESS(error) ? static_cast<std::size_t>(length) : 0);
    return out;
}

std::string to_utf8(std::u16string_view text) {
    // One UTF-16 unit never takes more than 3 UTF-8 bytes, and a surrogate pair takes 4 for 2
    // units, so size times 3 always has room.
    std::string out(text.size() * 3, '\0');
    std::int32_t length = 0;
    UErrorCode error = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &length,
                       reinterpret_cast<const UChar*>(text.data()), static_cast<std::int32_t>(text.size()), 0xFFFD,
                       nullptr, &error);
    out.resize(U_SUCCESS(error) ? static_cast<std::size_t>(length) : 0);
    return out;
}

// Arabic letters in their joined presentation forms; the text stays in logical order.
std::u16string shape_arabic(const std::u16string& text) {
    // GROW_SHRINK lets the output be shorter than the input, so the returned length is the one to
    // keep.
    constexpr std::uint32_t options = U_SHAPE_LETTERS_SHAPE | U_SHAPE_TEXT_DIRECTION_LOGICAL | U_SHAPE_LENGTH_GROW_SHRINK;
    std::u16string out(text.size(), u'\0');  // lam-alef ligatures only shrink the text
    UErrorCode error = U_ZERO_ERROR;
    const std::int32_t length =
        u_shapeArabic(reinterpret_cast<const UChar*>(text.data()), static_cast<std::int32_t>(text.size()),
                      reinterpret_cast<UChar*>(out.data()), static_cast<std::int32_t>(out.size()), options, &error);
    // When shaping fails the text is drawn unshaped rather than lost.
    if (U_FAILURE(error)) return text;
    out.resize(static_cast<std::size_t>(length));
    return out;
}

struct BidiCloser {
    void operator()(UBiDi* bidi) const { ubidi_close(bidi); }
};

std::u16string reorder(const std::u16string& text) {
    UErrorCode error = U_ZERO_ERROR;
    // BidiCloser closes the UBiDi object on every return below.
    const std::unique_ptr<UBiDi, BidiCloser> bidi(ubidi_open());
    if (!bidi) return text;
    // A left-to-right paragraph whatever the first strong character: Hebrew followed by a number
    // and Latin keeps the Latin at the right, as LibreOffice shows cell text.
    ubidi_setPara(bidi.get(), reinterpret_cast<const UChar*>(text.data()), static_cast<std::int32_t>(text.size()),
                  UBIDI_LTR, nullptr, &error);
    // Any bidi failure falls back to the shaped text in logical order.
    if (U_FAILURE(error)) return text;
    std::u16string out(text.size(), u'\0');  // mirroring keeps the length, dropping controls shortens it
    const std::int32_t length =
        ubidi_writeReordered(bidi.get(), reinterpret_cast<UChar*>(out.data()), static_cast<std::int32_t>(out.size()),
                             UBIDI_DO_MIRRORING | UBIDI_REMOVE_BIDI_CONTROLS, &error);
    if (U_FAILURE(error)) return text;
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// Letters of the Arabic and Arabic Supplement blocks; the casts to char16_t below rely on these
// all lying under U+FFFF.
bool is_arabic_letter(char32_t c) { return (c >= 0x0620 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F); }

}  // namespace

bool needs_visual_layout(std::string_view line) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
    const auto length = static_cast<std::int32_t>(line.size());
    for (std::int32_t i = 0; i < length;) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c = 0;
        // U8_NEXT moves i past the whole sequence and sets c negative for ill-formed bytes, which
        // never count as right to left.
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && right_to_left(c)) return true;
    }
    return false;
}

std::string visual_line(std::string_view line) {
    if (!needs_visual_layout(line)) return std::string(line);
    return to_utf8(reorder(shape_arabic(to_utf16(line))));
}

std::string visual_text(std::string_view text) {
    if (!needs_visual_layout(text)) return std::string(text);
    std::string out;
    // The test uses <= so that a trailing line feed keeps its empty last line: "a\n" gives the
    // lines "a" and "", and the output is again "a\n".
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t stop = text.find('\n', start);
        if (stop == std::string_view::npos) stop = text.size();
        if (start > 0) out += '\n';
        out += visual_line(text.substr(start, stop - start));
        start = stop + 1;
    }
    return out;
}

bool starts_right_to_left(std::string_view text) {
    // An ASCII first byte is never right to left. Unlike right_to_left, only strong letters count
    // below; embeddings and overrides do not.
    if (text.empty() || static_cast<unsigned char>(text[0]) < 0x80) return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(bytes, i, static_cast<std::int32_t>(text.size()), c);
    if (c < 0) return false;
    const UCharDirection direction = u_charDirection(c);
    return direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC;
}

// `characters` must be ascending for the binary_search calls that follow.
std::vector<char32_t> with_presentation_forms(std::vector<char32_t> characters) {
    std::vector<char32_t> letters;
    for (char32_t c : characters)
        if (is_arabic_letter(c)) letters.push_back(c);
    if (letters.empty()) return characters;

    // Each letter alone, after a joining tatweel, before one and between two gives its four
    // shapes; lam before each alef gives the ligatures.
    std::vector<std::u16string> samples;
    for (char32_t c : letters) {
        const auto letter = static_cast<char16_t>(c);
        // In order: isolated, after a tatweel (final), before one (initial), and between two
        // (medial).
        for (const char16_t* context : {u"%", u"\u0640%", u"%\u0640", u"\u0640%\u0640"}) {
            std::u16string sample = context;
            std::replace(sample.begin(), sample.end(), u'%', letter);
            samples.push_back(std::move(sample));
        }
    }
    // U+0644 is lam. Ligatures are sampled only when lam and that alef are both in the set.
    if (std::binary_search(characters.begin(), characters.end(), U'\u0644'))
        for (char16_t alef : {u'\u0622', u'\u0623', u'\u0625', u'\u0627'})
            if (std::binary_search(characters.begin(), characters.end(), static_cast<char32_t>(alef)))
                for (const char16_t* lead : {u"", u"\u0640"}) samples.push_back(std::u16string(lead) + u'\u0644' + alef);

    for (const std::u16string& sample : samples)
        for (char16_t shaped : shape_arabic(sample))
            if (shaped >= 0xFB50 && shaped <= 0xFEFF) characters.push_back(shaped);
    std::sort(characters.begin(), characters.end());
    // Sorting and removing duplicates restore the ascending, distinct order that callers expect.
    characters.erase(std::unique(characters.begin(), characters.end()), characters.end());
    return characters;
}

namespace {

bool private_use(char32_t c) { return c >= BorrowedCodes::FIRST && c <= BorrowedCodes::LAST; }

template <class F>
std::string map_chars(std::string_view text, F&& map) {
    // Text with no byte at or above 0xEE is returned as is, without decoding.
    if (!may_need_codes(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        if (bytes[i] < 0x80) {
            out += static_cast<char>(bytes[i++]);
            continue;
        }
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // An ill-formed sequence becomes U+FFFD, as ImGui reads it.
        const char32_t mapped = c < 0 ? U'\uFFFD' : map(static_cast<char32_t>(c));
        char encoded[U8_MAX_LENGTH];
        std::int32_t n = 0;
        // The value is always a valid code point, and U8_MAX_LENGTH bytes always hold it.
        U8_APPEND_UNSAFE(encoded, n, mapped);
        out.append(encoded, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace

bool may_need_codes(std::string_view text) {
    // Lead bytes 0xEE and 0xEF begin U+E000 to U+FFFF, 0xF0 and above what lies beyond U+FFFF.
    return std::any_of(text.begin(), text.end(), [](char b) { return static_cast<unsigned char>(b) >= 0xEE; });
}

void BorrowedCodes::keep_free(std::span<const char32_t> characters) {
    // A character already lent out is not kept, because its code already stands for another
    // character.
    for (char32_t c : characters)
        if (private_use(c) && !char_of_.contains(c)) kept_.insert(c);
}

char32_t BorrowedCodes::drawn(char32_t c) {
    // Surrogates and values beyond U+10FFFF are not characters.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return U'\uFFFD';
    // A character lent before gets the same code again, so the drawn text stays stable between
    // frames.
    if (const auto known = code_of_.find(c); known != code_of_.end()) return known->second;
    // Characters at or below U+FFFF pass through unless they are themselves a lent code. Such a
    // code must be lent a code of its own, or it would read back as the other character.
    if (c <= 0xFFFF && !char_of_.contains(c)) {
        // Met as itself: it must keep meaning itself.
        if (private_use(c)) kept_.insert(c);
        return c;
    }
    while (next_ <= LAST && (char_of_.contains(next_) || kept_.contains(next_))) ++next_;
    // Once the area is used up nothing is recorded, and every new character beyond U+FFFF draws as
    // U+FFFD.
    if (next_ > LAST) return U'\uFFFD';
    code_of_.emplace(c, next_);
    char_of_.emplace(next_, c);
    // The post-increment returns the code just lent and starts the next search past it.
    return next_++;
}

char32_t BorrowedCodes::real(char32_t code) const {
    // A code that is not lent means itself.
    const auto lent = char_of_.find(code);
    return lent == char_of_.end() ? code : lent->second;
}

std::string BorrowedCodes::drawn_text(std::string_view real) {
    return map_chars(real, [this](char32_t c) { return drawn(c); });
}

std::string BorrowedCodes::real_text(std::string_view drawn) const {
    return map_chars(drawn, [this](char32_t c) { return this->real(c); });
}

}  // namespace zavu::ui::gui
