// ui/gui/text_layout.hpp: right-to-left text made drawable by a toolkit that draws code points
// left to right from a glyph atlas: lines put into visual order, Arabic letters joined.
#pragma once

#include <map>
#include <set>
#include <span>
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

// ImGui holds characters in 16 bits: one beyond U+FFFF travels through it under a private-use
// code point (U+E000 to U+F8FF) lent to it, at whose place the atlas draws the real character's
// glyph. A real private-use character that is itself lent out gets a code of its own too, so the
// drawn text always reads back as the real one; real private-use characters met before are
// never lent. Codes stay lent for the life of the object, so text held by a field between frames
// keeps its meaning.
class BorrowedCodes {
public:
    static constexpr char32_t FIRST = 0xE000;
    static constexpr char32_t LAST = 0xF8FF;

    // Characters of real text (a document's) that are never to be lent.
    void keep_free(std::span<const char32_t> characters);
    // The code point `c` is drawn at: its code, lent now when it needs one, else `c` itself;
    // U+FFFD when every code is lent or `c` is no character.
    char32_t drawn(char32_t c);
    // The real character drawn at `code`: the one it is lent to, else `code` itself.
    char32_t real(char32_t code) const;
    bool is_lent(char32_t code) const { return char_of_.contains(code); }
    // Real character -> its code.
    const std::map<char32_t, char32_t>& codes() const { return code_of_; }

    // Text as ImGui is to hold it, and back. Bytes that are not UTF-8 become U+FFFD, as ImGui
    // reads them.
    std::string drawn_text(std::string_view real);
    std::string real_text(std::string_view drawn) const;

private:
    std::map<char32_t, char32_t> code_of_;
    std::map<char32_t, char32_t> char_of_;
    std::set<char32_t> kept_;
    char32_t next_ = FIRST;
};

// Whether `text` may hold a character that BorrowedCodes changes (one beyond U+FFFF or in the
// private-use area); answered from the bytes alone.
bool may_need_codes(std::string_view text);

}  // namespace zavu::ui::gui
