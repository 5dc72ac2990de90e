// ui/find_bar.hpp: the find and replace bar: its state, its two rows, and the matching rule
// that the view's search uses.
//
// The bar only draws and asks; the shell searches, steps and replaces after it was drawn
// (ui/shell_find.hpp), and the matches themselves live in the view.
#pragma once

#include "ui/find_match.hpp"
#include "ui/gui/frame.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zavu::ui {

// The width, in points, that both text fields ask for.
inline constexpr float FIND_FIELD_WIDTH = 240.0f;

// Which field takes the keyboard focus the next time the bar is drawn.
enum class FindFocus : std::uint8_t {
    None = 0,
    FindField = 1,     // with its whole text selected
    ReplaceField = 2,
};

enum class FindNavigation : std::uint8_t { Next = 0, Previous = 1 };
enum class ReplaceRequest : std::uint8_t { One = 0, All = 1 };

// What the bar's widgets asked for in one frame; a later widget overrides an earlier one.
struct FindBarRequests {
    std::optional<FindNavigation> navigation;
    std::optional<ReplaceRequest> replace;
};

struct FindBar {
    std::string needle;       // the find text
    std::string replacement;
    // The find text and the history revision of the last search; none before the first one
    // and after the bar was closed from within, so that the next opening searches afresh.
    std::optional<std::pair<std::string, std::uint64_t>> last_search;
    std::optional<std::string> replace_status;  // the outcome of the last replacement
    std::size_t match_count = 0;
    std::size_t current = 0;  // index of the current match, shown one-based
    bool open = false;
    bool has_results = false;  // results are installed in the view, for the closed bar to clear
    bool search_failed = false;  // the last search ran out of memory; its status says so
    FindFocus focus = FindFocus::None;
};

// The find text or the history changed since the last search (or there was none).
bool search_due(const FindBar& bar, std::uint64_t revision);

// What the Edit menu's "Find…" and Ctrl+F do.
void open_for_find(FindBar& bar);
// What "Replace…" and Ctrl+H do: the replace field, unless there is nothing to find yet.
void open_for_replace(FindBar& bar);

// The content of the bar's panel. Enter in either field is taken out of the frame's input, so
// that the view drawn after the bar does not act on it too.
FindBarRequests draw_find_bar(FindBar& bar, gui::Frame& frame);
void draw_find_row(FindBar& bar, FindBarRequests& requests, std::size_t match_count, std::size_t current,
                   gui::Frame& frame);
void draw_replace_row(FindBar& bar, std::size_t match_count, FindBarRequests& requests, gui::Frame& frame);
void draw_find_bar_close_button(FindBar& bar);

// The message of a replacement, translated and filled in.
std::string replace_status_text(std::size_t replaced, std::size_t left);
// The message of a replacement that could not be carried out, translated.
std::string replace_failure_text(FindFailure failure);

// One character for each character (code point) of the UTF-8 text: the first character of its
// full lowercase mapping, or itself. A malformed sequence counts as one character.
std::u32string lowercase_chars(std::string_view text);

// The hits of `needle` in `text` without regard to case, left to right and never overlapping,
// as (start, end) offsets in characters; none for an empty needle.
std::vector<std::pair<std::size_t, std::size_t>> find_matches(std::string_view text, std::string_view needle);

// find_matches for one needle over many texts: the needle is lowered once and the lowered text
// goes into a buffer that is kept from one text to the next.
class TextMatcher {
public:
    explicit TextMatcher(std::string_view needle) : needle_(lowercase_chars(needle)) {}
    // The hits in `text`, replacing what `hits` held.
    void find(std::string_view text, std::vector<std::pair<std::size_t, std::size_t>>& hits);

private:
    std::u32string needle_;
    std::u32string text_;
};

// `text` with each (start, end) character range replaced by `replacement`; the ranges ascend
// and do not overlap. A range that does not fit the text (reaching past its end, or starting
// before the previous one ended) is passed over.
std::string replace_char_ranges(std::string_view text, std::span<const std::pair<std::size_t, std::size_t>> ranges,
                                std::string_view replacement);

}  // namespace zavu::ui
