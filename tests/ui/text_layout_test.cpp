// Right-to-left text for a toolkit that draws code points left to right: the visual order of a
// line as LibreOffice shows cell text, Arabic joining, and the characters a font set needs.
#include "ui/gui/text_layout.hpp"
#include "ui/support/utf32.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace zavu::ui::gui {
namespace {

using testing::utf8;

// Hebrew words, logical order.
constexpr std::u32string_view SHALOM = U"\u05E9\u05DC\u05D5\u05DD";
constexpr std::u32string_view OLAM = U"\u05E2\u05D5\u05DC\u05DD";
// Reverses the code points. For a single Hebrew word without joining or mirroring, this is its
// visual order in a toolkit that draws left to right.
std::u32string reversed(std::u32string_view word) { return std::u32string(word.rbegin(), word.rend()); }

// Each case also checks needs_visual_layout. It must be true exactly when the visual text differs
// from the logical one. The directional-mark case differs only because the mark is dropped.
TEST(VisualLine, InTheOrderLibreOfficeShowsCellText) {
    struct Case {
        const char* name;
        std::u32string logical;
        std::u32string visual;
    };
    const Case cases[] = {
        {"Hebrew reads from the right", std::u32string(SHALOM) + U" " + std::u32string(OLAM),
         reversed(OLAM) + U" " + reversed(SHALOM)},
        // The paragraph is left to right: the Hebrew run with its number is reversed as one, the
        // number keeps its digits' order and the Latin word stays at the right.
        {"Hebrew, a number and Latin", U"\u05D2\u05E8\u05E1\u05D4 2.5 \u05E9\u05DC LibreOffice",
         U"\u05DC\u05E9 2.5 \u05D4\u05E1\u05E8\u05D2 LibreOffice"},
        {"Latin around Hebrew", U"Hello " + std::u32string(SHALOM) + U" world",
         U"Hello " + reversed(SHALOM) + U" world"},
        {"Latin between Hebrew words", std::u32string(SHALOM) + U" (hello) " + std::u32string(OLAM),
         reversed(SHALOM) + U" (hello) " + reversed(OLAM)},
        {"brackets that open the line stay left to right", U"(" + std::u32string(SHALOM) + U") [" +
         std::u32string(OLAM) + U"]", U"(" + reversed(SHALOM) + U") [" + reversed(OLAM) + U"]"},
        {"brackets inside a right-to-left run are mirrored", std::u32string(SHALOM) + U" (" + std::u32string(OLAM) + U")",
         U"(" + reversed(OLAM) + U") " + reversed(SHALOM)},
        // Meem, reh, hah, beh, alef: initial, final, initial, medial, final; then reversed.
        {"Arabic is joined", U"\u0645\u0631\u062D\u0628\u0627", U"\uFE8E\uFE92\uFEA3\uFEAE\uFEE3"},
        {"lam with alef is one ligature", U"\u0644\u0627", U"\uFEFB"},
        {"Arabic with a number", U"\u0627\u0644\u0639\u062F\u062F 42 \u0647\u0646\u0627",
         U"\uFE8E\uFEE8\uFEEB 42 \uFEA9\uFEAA\uFECC\uFEDF\uFE8D"},
        {"directional marks are not drawn", U"\u200FHello", U"Hello"},
        {"left-to-right text is unchanged", U"Ga\u00EBl 3.14", U"Ga\u00EBl 3.14"},
        {"empty", U"", U""},
    };
    for (const Case& c : cases) {
        // The expected flag comes from the case itself: any difference between the two texts means
        // layout is needed.
        EXPECT_EQ(needs_visual_layout(utf8(c.logical)), c.logical != c.visual) << c.name;
        EXPECT_EQ(visual_line(utf8(c.logical)), utf8(c.visual)) << c.name;
    }
    // The invalid byte becomes U+FFFD, and the valid letter after it is kept. A single letter
    // shows no reversal.
    EXPECT_EQ(visual_line("\xFF\xD7\xA9"), utf8(U"\uFFFD\u05E9")) << "bytes that are not UTF-8";
    // visual_text splits at '\n' and lays out each line separately, so the Latin line between the
    // Hebrew ones stays as it is.
    EXPECT_EQ(visual_text(utf8(std::u32string(SHALOM) + U"\nab\n" + std::u32string(OLAM))),
              utf8(reversed(SHALOM) + U"\nab\n" + reversed(OLAM)))
        << "each line on its own";
}

// Only the first character decides: a right-to-left mark counts as right to left. A bracket, a
// space, a digit or a Latin letter first gives false even when Hebrew follows; empty text gives
// false.
TEST(StartsRightToLeft, ByTheFirstCharacterAlone) {
    struct Case {
        std::u32string text;
        bool rtl;
    };
    const Case cases[] = {
        {std::u32string(SHALOM), true},
        {U"\u0645\u0631\u062D\u0628\u0627", true},
        {U"\u200FHello", true},
        {U"(" + std::u32string(SHALOM) + U")", false},
        {U" " + std::u32string(SHALOM), false},
        {U"123 " + std::u32string(SHALOM), false},
        {U"Hello " + std::u32string(SHALOM), false},
        {U"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(starts_right_to_left(utf8(c.text)), c.rtl) << utf8(c.text);
}

TEST(WithPresentationForms, AddsTheShapesArabicLettersAreDrawnAs) {
    // binary_search needs sorted input; the is_sorted check below confirms the result is sorted.
    const auto has = [](const std::vector<char32_t>& chars, char32_t c) {
        return std::binary_search(chars.begin(), chars.end(), c);
    };
    const std::vector<char32_t> plain{U'a', U'\u05E9'};
    // Without Arabic letters the set comes back unchanged.
    EXPECT_EQ(with_presentation_forms(plain), plain);

    // Meem adds the four presentation forms listed. The lam-alef ligature is not among them,
    // because the input has no lam-alef pair.
    const auto meem = with_presentation_forms({U'a', U'\u0645'});
    EXPECT_TRUE(std::is_sorted(meem.begin(), meem.end()));
    for (char32_t form : {U'a', U'\u0645', U'\uFEE1', U'\uFEE2', U'\uFEE3', U'\uFEE4'}) EXPECT_TRUE(has(meem, form)) << static_cast<std::uint32_t>(form);
    EXPECT_FALSE(has(meem, U'\uFEFB'));

    // The ligature forms are added only when both lam and alef are present; lam alone does not add
    // them.
    const auto lam_alef = with_presentation_forms({U'\u0627', U'\u0644'});
    EXPECT_TRUE(has(lam_alef, U'\uFEFB') && has(lam_alef, U'\uFEFC')) << "the ligature alone and joined";
    EXPECT_TRUE(has(lam_alef, U'\uFE8D') && has(lam_alef, U'\uFE8E')) << "alef alone and final";
    EXPECT_FALSE(has(with_presentation_forms({U'\u0644'}), U'\uFEFB')) << "no ligature without alef";
}

TEST(BorrowedCodes, DrawnTextHoldsSixteenBitCharactersAndReadsBackAsTheRealText) {
    // All cases share this one `codes`, so each case depends on what earlier cases lent. Codes are
    // lent from FIRST upward; E000 is skipped because it is kept free.
    BorrowedCodes codes;
    const char32_t kept[] = {0xE000};  // the document's own
    codes.keep_free(kept);
    struct Case {
        const char* name;
        std::u32string real;
        std::u32string drawn;
    };
    // Codes are lent in the order the characters are met, skipping those kept free.
    const Case cases[] = {
        {"plain", U"abc \u05D0", U"abc \u05D0"},
        {"an emoji", U"a\U0001F600b", U"a\uE001b"},
        {"the same again, and another", U"\U0001F600\U0001F601", U"\uE001\uE002"},
        {"a kept private-use character", U"\uE000", U"\uE000"},
        {"a private-use character met before it is lent", U"\uE003", U"\uE003"},
        {"then never lent", U"\U0001F602", U"\uE004"},
        {"a private-use character lent already gets a code", U"\uE001", U"\uE005"},
    };
    for (const Case& c : cases) {
        const std::string drawn = codes.drawn_text(utf8(c.real));
        EXPECT_EQ(drawn, utf8(c.drawn)) << c.name;
        // real_text must undo drawn_text exactly, whichever code was lent.
        EXPECT_EQ(codes.real_text(drawn), utf8(c.real)) << c.name;
    }
    // A byte that is not UTF-8 becomes U+FFFD.
    EXPECT_EQ(codes.drawn_text("a\xFF" "b"), "a\uFFFD" "b") << "not UTF-8";
}

// Lends every code from FIRST to LAST, that is LAST - FIRST + 1 characters, each a distinct
// character from 0x20000 up. ASSERT stops at the first code that is out of order.
TEST(BorrowedCodes, WhenEveryCodeIsLentFurtherCharactersAreDrawnAsMissing) {
    BorrowedCodes codes;
    for (char32_t c = 0; c <= BorrowedCodes::LAST - BorrowedCodes::FIRST; ++c)
        ASSERT_EQ(codes.drawn(0x20000 + c), BorrowedCodes::FIRST + c);
    // Once no code is left, a new character is drawn as U+FFFD, while characters already lent keep
    // their codes.
    EXPECT_EQ(codes.drawn(0x1F600), U'\uFFFD');
    EXPECT_EQ(codes.real(BorrowedCodes::LAST), char32_t{0x20000 + BorrowedCodes::LAST - BorrowedCodes::FIRST});
}

}  // namespace
}  // namespace zavu::ui::gui
