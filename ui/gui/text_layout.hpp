// ui/gui/text_layout.hpp: right-to-left text made drawable by a toolkit that draws code points
// left to right from a glyph atlas: lines put into visual order, Arabic letters joined.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zavu::ui::gui {

// Whether `line` holds anything that visual_line changes: a right-to-left letter or an
// explicit right-to-left control. Plain ASCII is answered without decoding.
bool needs_visual_layout(std::string_view line);

// One line (no line feed) in the order its characters are drawn from left to right. The line is
// a left-to-right paragraph of the bidirectional algorithm, as office suites lay out cell text:
// right-to-left runs are reversed with their brackets mirrored, numbers and Latin keep their
// own order, and directional controls are dropped. Arabic letters become the presentation forms
// (U+FB50 to U+FEFF) of their joined shapes, lam with alef one ligature, since the atlas draws
// one glyph per code point. Bytes that are not UTF-8 come out as U+FFFD.
std::string visual_line(std::string_view line);

// Every line of `text` laid out as by visual_line; line feeds stay where they are.
std::string visual_text(std::string_view text);

// Whether the text's first character is a right-to-left letter (or mark): such text stands at
// the right of its cell by default.
bool starts_right_to_left(std::string_view text);

// `characters` (ascending, distinct) and the presentation forms that the Arabic letters among
// them can be drawn as, so that a font set built for them draws the joined text.
std::vector<char32_t> with_presentation_forms(std::vector<char32_t> characters);

}  // namespace zavu::ui::gui
