#include "ui/find_bar.hpp"

#include "ui/gui/widgets.hpp"
#include "ui/i18n.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <imgui.h>

#include <string>
#include <variant>

namespace zavu::ui {

namespace {

constexpr const char* FIND_FIELD_ID = "##find_field";
constexpr const char* REPLACE_FIELD_ID = "##replace_field";

// The Enter that ended a field's edit is the field's alone: the view, drawn after the bar,
// would otherwise start a cell edit with it.
void take_enter(gui::Frame& frame) {
    frame.consume_key(gui::NO_MODIFIERS, gui::Key::Enter);
    frame.consume_key(gui::CTRL, gui::Key::Enter);
}

// Whether Shift was held as Enter went down. Shift is often let go before Enter comes up (typed
// quickly, or a chord as xdotool sends it), and then the frame that has the press also has
// Shift's release: the modifiers as the frame's input ended no longer hold it.
bool enter_with_shift(const gui::Frame& frame) {
    for (const gui::Event& event : frame.events())
        if (const auto* press = std::get_if<gui::KeyPress>(&event); press && press->key == gui::Key::Enter)
            return press->modifiers.shift;
    return frame.modifiers().shift;
}

void close_from_within(FindBar& bar) {
    bar.open = false;
    bar.last_search.reset();
}

}  // namespace

bool search_due(const FindBar& bar, std::uint64_t revision) {
    return !bar.last_search || bar.last_search->first != bar.needle || bar.last_search->second != revision;
}

void open_for_find(FindBar& bar) {
    bar.open = true;
    bar.focus = FindFocus::FindField;
}

void open_for_replace(FindBar& bar) {
    bar.open = true;
    bar.focus = bar.needle.empty() ? FindFocus::FindField : FindFocus::ReplaceField;
}

FindBarRequests draw_find_bar(FindBar& bar, gui::Frame& frame) {
    // Both rows show the counts as they stood before this frame's search and steps.
    const std::size_t match_count = bar.match_count;
    const std::size_t current = bar.current;
    FindBarRequests requests;
    draw_find_row(bar, requests, match_count, current, frame);
    if (bar.open) draw_replace_row(bar, match_count, requests, frame);
    return requests;
}

void draw_find_row(FindBar& bar, FindBarRequests& requests, std::size_t match_count, std::size_t current,
                   gui::Frame& frame) {
    gui::FieldFocus focus = gui::FieldFocus::Keep;
    if (bar.focus == FindFocus::FindField) {
        bar.focus = FindFocus::None;
        focus = gui::FieldFocus::SelectAll;
    }
    const gui::FieldOutcome field = gui::text_field(FIND_FIELD_ID, tr("Find"), bar.needle, FIND_FIELD_WIDTH, focus);
    if (field.entered) {
        requests.navigation = enter_with_shift(frame) ? FindNavigation::Previous : FindNavigation::Next;
        take_enter(frame);
        gui::refocus_last_item();  // so that Enter can be pressed again
    }
    if (field.escaped) {
        close_from_within(bar);
        return;
    }
    ImGui::SameLine();
    if (gui::button(tr("Previous"))) requests.navigation = FindNavigation::Previous;
    ImGui::SameLine();
    if (gui::button(tr("Next"))) requests.navigation = FindNavigation::Next;
    if (!bar.needle.empty()) {
        ImGui::SameLine();
        if (bar.search_failed) {
            gui::colored_label(gui::visuals().warning_text, tr("Not enough memory to search this document."));
        } else if (match_count != 0) {
            gui::label(tr("{current} of {count}",
                          {{"current", std::to_string(current + 1)}, {"count", std::to_string(match_count)}}));
        } else {
            gui::colored_label(gui::visuals().warning_text, tr("No matches"));
        }
    }
    gui::align_right(gui::button_width("\u00D7"));
    draw_find_bar_close_button(bar);
}

void draw_replace_row(FindBar& bar, std::size_t match_count, FindBarRequests& requests, gui::Frame& frame) {
    gui::FieldFocus focus = gui::FieldFocus::Keep;
    if (bar.focus == FindFocus::ReplaceField) {
        bar.focus = FindFocus::None;
        focus = gui::FieldFocus::Take;
    }
    const gui::FieldOutcome field =
        gui::text_field(REPLACE_FIELD_ID, tr("Replace with"), bar.replacement, FIND_FIELD_WIDTH, focus);
    if (field.entered) {
        // Not gated by the count: with nothing to replace it reports 0 replaced.
        requests.replace = ReplaceRequest::One;
        take_enter(frame);
        gui::refocus_last_item();
    }
    if (field.escaped) {
        close_from_within(bar);
        return;
    }
    const bool any = match_count != 0;
    ImGui::SameLine();
    if (gui::button(tr("Replace"), any)) requests.replace = ReplaceRequest::One;
    ImGui::SameLine();
    if (gui::button(tr("Replace all"), any)) requests.replace = ReplaceRequest::All;
    if (bar.replace_status) {
        ImGui::SameLine();
        gui::label(*bar.replace_status);
    }
}

void draw_find_bar_close_button(FindBar& bar) {
    const bool clicked = gui::button("\u00D7");
    gui::hover_text(tr("Close"));
    if (clicked) close_from_within(bar);
}

std::string replace_status_text(std::size_t replaced, std::size_t left) {
    const std::string replaced_text = std::to_string(replaced);
    if (left == 0) return tr("{replaced} replaced", {{"replaced", replaced_text}});
    return tr("{replaced} replaced, {skipped} left", {{"replaced", replaced_text}, {"skipped", std::to_string(left)}});
}

std::string replace_failure_text(FindFailure failure) {
    switch (failure) {
        case FindFailure::OutOfMemory:
            break;
    }
    return std::string(tr("Not enough memory to replace: nothing was replaced."));
}

namespace {

// The byte offset at which each character of the text starts, and the text's length last;
// characters are counted as lowercase_chars counts them.
std::vector<std::size_t> char_starts(std::string_view text) {
    std::vector<std::size_t> starts;
    starts.reserve(text.size() + 1);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        starts.push_back(static_cast<std::size_t>(i));
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
    }
    starts.push_back(text.size());
    return starts;
}

}  // namespace

std::string replace_char_ranges(std::string_view text, std::span<const std::pair<std::size_t, std::size_t>> ranges,
                                std::string_view replacement) {
    const std::vector<std::size_t> starts = char_starts(text);
    const std::size_t chars = starts.size() - 1;
    std::string result;
    std::size_t p = 0;  // in characters
    for (const auto& [start, end] : ranges) {
        if (start < p || start > end || end > chars) continue;
        result.append(text.substr(starts[p], starts[start] - starts[p]));
        result.append(replacement);
        p = end;
    }
    result.append(text.substr(starts[p]));
    return result;
}

namespace {

void lower_into(std::string_view text, std::u32string& chars) {
    chars.clear();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        const std::uint8_t byte = bytes[i];
        if (byte < 0x80) {
            chars.push_back(byte >= 'A' && byte <= 'Z' ? char32_t(byte + ('a' - 'A')) : char32_t(byte));
            ++i;
            continue;
        }
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // The simple mapping is the first character of the full one wherever the full one
        // has several (U+0130 becomes i either way).
        chars.push_back(c < 0 ? char32_t(0xFFFD) : char32_t(u_tolower(c)));
    }
}

}  // namespace

std::u32string lowercase_chars(std::string_view text) {
    std::u32string chars;
    lower_into(text, chars);
    return chars;
}

void TextMatcher::find(std::string_view text, std::vector<std::pair<std::size_t, std::size_t>>& hits) {
    hits.clear();
    const std::size_t m = needle_.size();
    // Every character takes at least one byte: a shorter text cannot hold the needle.
    if (m == 0 || text.size() < m) return;
    lower_into(text, text_);
    const std::u32string_view h(text_);
    for (std::size_t i = 0; i + m <= h.size();) {
        if (h.compare(i, m, needle_) == 0) {
            hits.emplace_back(i, i + m);
            i += m;
        } else {
            ++i;
        }
    }
}

std::vector<std::pair<std::size_t, std::size_t>> find_matches(std::string_view text, std::string_view needle) {
    std::vector<std::pair<std::size_t, std::size_t>> hits;
    TextMatcher(needle).find(text, hits);
    return hits;
}

}  // namespace zavu::ui
