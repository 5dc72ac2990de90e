// The matching rule of the find bar, the rebuilding of a cell's text around replaced ranges,
// the replacement message and the match list's runs.
#include "ui/find_bar.hpp"

#include "ui/i18n.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace zavu::ui {
namespace {

using Hits = std::vector<std::pair<std::size_t, std::size_t>>;

TEST(FindMatches, CaseInsensitiveLeftToRightWithoutOverlapInCharacters) {
    struct Case {
        std::string text, needle;
        Hits expected;
    };
    const std::vector<Case> cases = {
        {"a", "A", {{0, 1}}},
        {"Banana", "A", {{1, 2}, {3, 4}, {5, 6}}},
        {"\u00E4", "A", {}},  // no accent folding
        {"aaaa", "aa", {{0, 2}, {2, 4}}},
        {"aaa", "aa", {{0, 2}}},
        {"anything", "", {}},
        {"", "a", {}},
        {"ab", "abc", {}},
        // Offsets count characters, not bytes: "Ä" and "ö" are two bytes each.
        {"\u00C4pfel und \u00D6l", "\u00F6L", {{10, 12}}},
        {"\u00FCber \u00DCBER", "\u00DCber", {{0, 4}, {5, 9}}},
        {"x\U0001F600y", "Y", {{2, 3}}},  // a character outside the basic plane is one
        {"STRASSE", "stra\u00DFe", {}},   // no expansion of ß
        {"\u0130stanbul", "istanbul", {{0, 8}}},  // U+0130 keeps only the i of its lowercase
        {"a  b", "a b", {}},                      // spaces are not collapsed
        {" a", "a", {{1, 2}}},                     // nor trimmed
        {"\u03A3\u03C3", "\u03C3", {{0, 1}, {1, 2}}},
        {"line\none", "E\nO", {{3, 6}}},
    };
    for (const Case& c : cases) EXPECT_EQ(find_matches(c.text, c.needle), c.expected) << c.text << " / " << c.needle;
}

TEST(TextMatcher, OneMatcherOverManyTextsKeepsNothingFromTheLastOne) {
    TextMatcher matcher("AN");
    Hits hits = {{7, 8}};
    const std::vector<std::pair<std::string, Hits>> texts = {
        {"banana", {{1, 3}, {3, 5}}}, {"", {}}, {"a", {}}, {"ÄN an", {{3, 5}}}, {"Ann", {{0, 2}}}};
    for (const auto& [text, expected] : texts) {
        matcher.find(text, hits);
        EXPECT_EQ(hits, expected) << text;
    }
}

TEST(LowercaseChars, OneCharacterForEachCharacter) {
    EXPECT_EQ(lowercase_chars("A\u00C4\u0130\u03A3z"), std::u32string(U"a\u00E4i\u03C3z"));
    // A stray continuation byte and a cut-off sequence stay one character each.
    const std::u32string broken = lowercase_chars("A\x80" "B\xC3");
    ASSERT_EQ(broken.size(), 4u);
    EXPECT_EQ(broken[0], U'a');
    EXPECT_EQ(broken[2], U'b');
}

TEST(ReplaceCharRanges, CopiesAroundEachRangeByCharacterOffsets) {
    struct Case {
        std::string text;
        Hits ranges;
        std::string replacement, expected;
    };
    const std::vector<Case> cases = {
        {"banana", {{1, 2}, {3, 4}, {5, 6}}, "o", "bonono"},
        {"a a", {{0, 1}}, "ab", "ab a"},
        {"\u00E4x\u00F6x", {{1, 2}, {3, 4}}, "\u00DF", "\u00E4\u00DF\u00F6\u00DF"},
        {"abc", {{0, 3}}, "", ""},
        {"abc", {}, "z", "abc"},
        // Ranges that no longer fit the text are passed over rather than read out of bounds.
        {"abc", {{2, 3}, {1, 2}, {2, 9}}, "Z", "abZ"},
    };
    for (const Case& c : cases) EXPECT_EQ(replace_char_ranges(c.text, c.ranges, c.replacement), c.expected) << c.text;
}

TEST(ReplaceStatusText, NamesWhatWasLeftOnlyWhenSomethingWas) {
    install_catalog(std::nullopt);
    EXPECT_EQ(replace_status_text(0, 0), "0 replaced");
    EXPECT_EQ(replace_status_text(3, 0), "3 replaced");
    EXPECT_EQ(replace_status_text(2, 5), "2 replaced, 5 left");
}

TEST(OpenFindBar, ReplaceFocusesTheFindFieldWhileThereIsNothingToFind) {
    FindBar bar;
    open_for_replace(bar);
    EXPECT_TRUE(bar.open);
    EXPECT_EQ(bar.focus, FindFocus::FindField);
    bar.needle = "x";
    open_for_replace(bar);
    EXPECT_EQ(bar.focus, FindFocus::ReplaceField);
    open_for_find(bar);
    EXPECT_EQ(bar.focus, FindFocus::FindField);
}

// A list built from runs holds, at each index, the hit that listing every place would put there,
// and finds each place's hits by their indices.
TEST(MatchList, RunsReadAsTheHitsOfEveryPlaceInOrder) {
    const std::vector<CharRange> two = {{0, 1}, {3, 4}};
    const std::vector<CharRange> one = {{2, 5}};
    MatchList list;
    list.begin_rows(0, 4, 2);  // rows 4..5: columns 1..3 with two hits, column 7 with one
    list.add_cells(1, 3, two);
    list.add_cells(7, 1, one);
    list.begin_rows(0, 9, 3);  // rows that get no cells leave nothing
    list.begin_rows(2, 0, 1);
    list.add_cells(0, 2, one);

    std::vector<FindMatch> every;
    for (std::uint64_t r : {4u, 5u}) {
        for (std::uint64_t c : {1u, 2u, 3u})
            for (const auto& [a, b] : two) every.push_back({0, {r, c}, a, b});
        every.push_back({0, {r, 7}, 2, 5});
    }
    every.push_back({2, {0, 0}, 2, 5});
    every.push_back({2, {0, 1}, 2, 5});
    ASSERT_EQ(list.size(), every.size());
    EXPECT_EQ(list.to_vector(), every);
    EXPECT_EQ(MatchList(every), list) << "the same hits one by one";

    struct Place {
        std::size_t sheet;
        std::uint64_t row, column;
        std::pair<std::size_t, std::size_t> hits;
    };
    for (const Place& p : std::vector<Place>{{0, 4, 1, {0, 2}},
                                             {0, 4, 3, {4, 6}},
                                             {0, 4, 7, {6, 7}},
                                             {0, 5, 2, {9, 11}},
                                             {2, 0, 1, {15, 16}},
                                             {0, 4, 4, {}},
                                             {0, 4, 0, {}},
                                             {0, 6, 1, {}},
                                             {0, 10, 1, {}},
                                             {1, 0, 0, {}},
                                             {2, 1, 0, {}}}) {
        const auto [first, end] = list.hits_of(p.sheet, p.row, p.column);
        if (p.hits.first == p.hits.second) {
            EXPECT_EQ(first, end) << p.sheet << " " << p.row << " " << p.column;
        } else {
            EXPECT_EQ((std::pair{first, end}), p.hits) << p.sheet << " " << p.row << " " << p.column;
        }
    }

    const std::vector<MatchRun> runs = list.runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].count(), 12u);
    EXPECT_EQ(runs[2].sheet, 2u);
    EXPECT_EQ(runs[2].columns, 2u);
    list.clear();
    EXPECT_TRUE(list.empty());
}

TEST(MatchList, CountsSaturateRatherThanWrap) {
    const std::vector<CharRange> hit = {{0, 1}};
    MatchList list;
    list.begin_rows(0, 0, std::uint64_t{1} << 40);
    list.add_cells(0, std::uint64_t{1} << 40, hit);
    EXPECT_EQ(list.size(), std::numeric_limits<std::size_t>::max());
}

}  // namespace
}  // namespace zavu::ui
