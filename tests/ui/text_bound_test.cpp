#include "ui/gui/text_bound.hpp"

#include <gtest/gtest.h>

namespace zavu::ui::gui {
namespace {

// Cuts fall between characters, whatever their encoding; a byte that is not UTF-8 is one.
TEST(TextBound, TextsLongerThanTheLimitAreCutBetweenCharacters) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string bounded;
    };
    const Case cases[] = {
        {"abc", 3, "abc"},
        {"abcd", 3, "abc\u2026"},
        {"\u05E9\u05DC\u05D5\u05DD", 4, "\u05E9\u05DC\u05D5\u05DD"},  // 8 bytes, 4 characters
        {"\u05E9\u05DC\u05D5\u05DD", 3, "\u05E9\u05DC\u05D5\u2026"},
        {"\U0001F600\U0001F600x", 2, "\U0001F600\U0001F600\u2026"},
        {"a\xff\xfe" "bc", 3, "a\xff\xfe\u2026"},
        {std::string(10, '\x80'), 4, std::string(4, '\x80') + "\u2026"},
        {"abc", 0, "\u2026"},
    };
    for (const Case& c : cases) EXPECT_EQ(bounded_text(c.text, c.limit), c.bounded) << c.text;
}

TEST(TextBound, CutToFitKeepsTheLongestStartThatFitsWithTheMark) {
    const auto at_most = [](std::size_t bytes) { return [bytes](std::string_view s) { return s.size() <= bytes; }; };
    struct Case {
        std::string text;
        std::size_t bytes;  // what fits
        std::size_t limit;
        std::string cut;
    };
    const Case cases[] = {
        {"abcdef", 6, 10, "abcdef"},          // fits whole
        {"abcdef", 5, 10, "ab\u2026"},        // the mark is three bytes
        {"abcdef", 2, 10, "\u2026"},          // nothing but the mark
        {"abcdefghijkl", 100, 4, "abcd\u2026"},  // bounded, and that fits
        {"abcdefghijkl", 6, 4, "abc\u2026"},   // bounded, then cut further
        {"\u05E9\u05DC\u05D5\u05DD", 7, 10, "\u05E9\u05DC\u2026"},
    };
    for (const Case& c : cases) EXPECT_EQ(cut_to_fit(c.text, at_most(c.bytes), c.limit), c.cut) << c.text << " " << c.bytes;
}

}  // namespace
}  // namespace zavu::ui::gui
