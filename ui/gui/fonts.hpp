// ui/gui/fonts.hpp: font definitions handed to the GUI, their installation into ImGui's atlas, and
// looking a family up while drawing.
#pragma once

#include <map>
#include <optional>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ui/gui/text_layout.hpp"

struct ImDrawData;
struct ImFont;
struct ImFontAtlas;

namespace zavu::ui::gui {

// The two families every set of definitions has.
inline constexpr std::string_view PROPORTIONAL = "proportional";
inline constexpr std::string_view MONOSPACE = "monospace";

inline constexpr float BODY_FONT_SIZE = 16.0f;     // pixels
inline constexpr float HEADING_FONT_SIZE = 24.0f;  // pixels

// One face: the bytes of a font file (shared, never copied by the GUI) and the face's index in it.
struct FontData {
    std::shared_ptr<const std::string> bytes;
    int index = 0;

    bool operator==(const FontData& other) const;
};

// The bytes of a font file, or null when it cannot be read or is empty. While anyone holds them,
// every request for the same unchanged file (same path, size and modification time) gets the
// same bytes, so faces of one file are never held twice. Any thread.
std::shared_ptr<const std::string> read_font_file(const std::string& path);

struct FontDefinitions {
    std::map<std::string, FontData, std::less<>> font_data;
    // Family name -> font data names; for each character the first face that has it is used.
    std::map<std::string, std::vector<std::string>, std::less<>> families;
    // Characters to rasterise besides the default ranges (Latin, Greek, Cyrillic, punctuation,
    // symbols). Characters outside the Basic Multilingual Plane are not drawn.
    std::vector<char32_t> characters;

    bool operator==(const FontDefinitions&) const = default;

    // The system's sans-serif and monospace faces as fontconfig picks them (read once per
    // process); empty families when there are none, which draw with ImGui's built-in font.
    static FontDefinitions defaults();
};

// Zoomed text is rasterised at the pixel size it is drawn at rather than scaled from a bitmap of
// another size; sizes are whole pixels within these bounds (beyond them a bitmap is scaled).
inline constexpr int MIN_SIZED_FONT_PIXELS = 3;
inline constexpr int MAX_SIZED_FONT_PIXELS = 256;
// The most extra sizes one atlas holds; further ones are drawn scaled.
inline constexpr std::size_t MAX_SIZED_FONTS = 64;

// Family -> pixel sizes, for the faces rasterised at a size of their own.
using FontSizes = std::map<std::string, std::set<int>, std::less<>>;

// The pixels under which FontChars keeps a family's body-size face and the heading face.
inline constexpr int BODY_FACE = 0;
inline constexpr int HEADING_FACE = -1;
// Family -> pixels (or BODY_FACE, HEADING_FACE) -> characters drawn with that face beyond its
// default ranges, which the atlas holds for it. Only characters actually drawn are installed,
// so that zoomed faces of a document in a large script stay small.
using FontChars = std::map<std::string, std::map<int, std::set<char32_t>>, std::less<>>;

// The fonts built into an atlas; keeps the face bytes alive while the atlas uses them.
struct InstalledFonts {
    FontDefinitions definitions;
    std::map<std::string, ImFont*, std::less<>> families;  // at BODY_FONT_SIZE
    ImFont* heading = nullptr;                             // the proportional family, larger
    // family -> pixels -> face. These faces are sized by their em: text of 12 pixels has an em
    // of 12 pixels, as in other programs, and its ImFont::FontSize is the larger line height.
    std::map<std::string, std::map<int, ImFont*>, std::less<>> sized;
    std::map<std::string, float, std::less<>> em_heights;  // family -> its first face's ascent plus descent per em
    std::deque<std::vector<unsigned short>> ranges;  // the atlas points into them
    // Characters with a lent code (BorrowedCodes) that no face of the family they were asked of
    // draws, which the fallback search is asked for.
    std::set<char32_t> not_drawn;
};

// Rebuilds `atlas` from `definitions` with the FreeType builder, with each family of `sizes` also
// rasterised at those pixel sizes. When the definitions cannot be built (a face FreeType refuses),
// falls back to the defaults and then to ImGui's built-in font; the result always has a
// proportional family. The caller re-uploads the texture.
// The proportional family at body size carries the definitions' characters (the document's);
// every face carries the characters `chars` names for it. A character that `codes` lent a code
// to is drawn at that code, its glyph rendered here from the first face of its family that has it.
InstalledFonts install_fonts(ImFontAtlas& atlas, const FontDefinitions& definitions, const FontSizes& sizes = {},
                             const FontChars& chars = {}, const BorrowedCodes* codes = nullptr);

// Asked with the installed definitions and characters that none of their faces draws: the
// definitions with faces added that draw some of them, or none when the system has no such face.
using FallbackSearch =
    std::function<std::optional<FontDefinitions>(const FontDefinitions&, const std::vector<char32_t>&)>;

// The installed face of `family` at body size; unknown names give the proportional family, so
// asking never fails. Only inside a frame of a runner.
ImFont* font(std::string_view family);
ImFont* heading_font();

struct SizedFont {
    ImFont* font = nullptr;
    // The size to draw at: the face's own once its size is installed. Either way the text's em
    // is the pixel size asked for.
    float size = 0;
};

// The installed face of `family` (unknown names give the proportional family) for text of
// `pixel_size`, rounded to a whole pixel. A size the atlas lacks is added when the next frame
// begins, and another frame is asked for; meanwhile the body-size face is given, to be scaled.
// Only inside a frame of a runner.
SizedFont sized_font(std::string_view family, float pixel_size);
// The face to draw `text` with at `pixel_size`: as above, unless that face lacks characters of
// `text` that the proportional family's body face has, which then stands in, scaled. Characters
// that the face lacks are installed for it when the next frame begins. Only inside a frame.
SizedFont sized_font(std::string_view family, float pixel_size, std::string_view text);

// How many glyphs `draw_data` draws as some font's missing-glyph sign (its fallback glyph,
// "\uFFFD" itself included), found by their texture coordinates, as the screen shows them.
std::size_t missing_glyphs_drawn(const ImDrawData& draw_data);

// `text` as ImGui is to hold and draw it, and ImGui's text back as the real text, through the
// codes lent by the current runner (BorrowedCodes); unchanged outside a runner.
std::string drawn_text(std::string_view text);
std::string real_text(std::string_view text);

// Notes the characters of `text` drawn with the current ImGui font: those it lacks are installed
// when the next frame begins. The widgets of this layer call it for their own text.
void note_text(std::string_view text);

}  // namespace zavu::ui::gui
