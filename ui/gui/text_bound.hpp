// ui/gui/text_bound.hpp: texts cut to what a widget can draw. The toolkit draws a wrapped text
// glyph by glyph, visible or not, into a draw list whose indices are 16 bits: one long text
// (a reason quoting a whole file) would end the program. So every text is drawn at most
// DRAWN_TEXT_LIMIT characters long, and where the room is known, no longer than it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zavu::ui::gui {

// A few hundred characters: more than any line of a window shows, few enough that a text's
// glyphs always fit a draw list.
inline constexpr std::size_t DRAWN_TEXT_LIMIT = 400;
// What stands where a text was cut.
inline constexpr std::string_view CUT_MARK = "\u2026";

// `text` whole when it has at most `limit` characters (code points; a byte that is not UTF-8
// counts as one), else its first `limit` characters and "…".
std::string bounded_text(std::string_view text, std::size_t limit = DRAWN_TEXT_LIMIT);

// `text` bounded as above, then, while `fits` refuses it, cut shorter: the longest start of it
// that `fits` takes with "…" added ("…" alone when none does).
std::string cut_to_fit(std::string_view text, const std::function<bool(std::string_view)>& fits,
                       std::size_t limit = DRAWN_TEXT_LIMIT);

// The width of `text` in the current font as the widgets draw it (with lent codes).
float drawn_width(std::string_view text);

// The height of `text` wrapped at `wrap_width`, likewise.
float drawn_height(std::string_view text, float wrap_width);

// `text` cut to `width` in the current font, as the widgets draw it.
std::string fitted_text(std::string_view text, float width);

// A line in logical order cut to `width` in the current font, and given back in visual order
// (visual_text), ready to be drawn: the cut falls at the line's logical end.
std::string fitted_visual_line(std::string_view line, float width);

}  // namespace zavu::ui::gui
