#include "ui/gui/text_bound.hpp"

#include "ui/gui/fonts.hpp"
#include "ui/gui/text_layout.hpp"

#include <unicode/utf8.h>

#include <imgui.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

namespace zavu::ui::gui {

namespace {

// The byte offsets at which the first `count` characters of `text` end, as many as it has.
std::vector<std::size_t> character_ends(std::string_view text, std::size_t count) {
    std::vector<std::size_t> ends;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    for (std::int32_t i = 0; i < length && ends.size() < count;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);  // a malformed sequence is taken as one character
        ends.push_back(static_cast<std::size_t>(i));
    }
    return ends;
}

std::string cut_at(std::string_view text, std::size_t bytes) {
    std::string cut(text.substr(0, bytes));
    cut += CUT_MARK;
    return cut;
}

}  // namespace

std::string bounded_text(std::string_view text, std::size_t limit) {
    // Fewer bytes than the limit are fewer characters too: most texts are answered at once.
    if (text.size() <= limit) return std::string(text);
    const std::vector<std::size_t> ends = character_ends(text, limit + 1);
    if (ends.size() <= limit) return std::string(text);
    return cut_at(text, limit == 0 ? 0 : ends[limit - 1]);
}

std::string cut_to_fit(std::string_view text, const std::function<bool(std::string_view)>& fits, std::size_t limit) {
    std::string whole = bounded_text(text, limit);
    if (fits(whole)) return whole;
    // The longest start that fits with the mark, by bisection over the characters kept: with
    // all of them it is the bounded text, or wider than the whole one, neither of which fits.
    const std::vector<std::size_t> ends = character_ends(text, limit);
    const auto start = [&](std::size_t characters) { return cut_at(text, characters == 0 ? 0 : ends[characters - 1]); };
    std::size_t low = 0, high = ends.size();
    while (high - low > 1) {
        const std::size_t middle = (low + high) / 2;
        if (fits(start(middle))) low = middle;
        else high = middle;
    }
    return start(low);
}

float drawn_width(std::string_view text) {
    const std::string drawn = drawn_text(text);
    return ImGui::CalcTextSize(drawn.data(), drawn.data() + drawn.size()).x;
}

float drawn_height(std::string_view text, float wrap_width) {
    const std::string drawn = drawn_text(text);
    return ImGui::CalcTextSize(drawn.data(), drawn.data() + drawn.size(), false, wrap_width).y;
}

std::string fitted_text(std::string_view text, float width) {
    return cut_to_fit(text, [width](std::string_view candidate) { return drawn_width(candidate) <= width; });
}

std::string fitted_visual_line(std::string_view line, float width) {
    if (!needs_visual_layout(line)) return fitted_text(line, width);
    // The cut is made in logical order; the width is that of the line as it is drawn.
    return visual_text(cut_to_fit(line, [width](std::string_view candidate) {
        return drawn_width(visual_text(candidate)) <= width;
    }));
}

}  // namespace zavu::ui::gui
