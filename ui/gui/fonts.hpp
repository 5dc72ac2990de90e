// ui/gui/fonts.hpp: font definitions handed to the GUI, their installation into ImGui's atlas, and
// looking a family up while drawing.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// The fonts built into an atlas; keeps the face bytes alive while the atlas uses them.
struct InstalledFonts {
    FontDefinitions definitions;
    std::map<std::string, ImFont*, std::less<>> families;  // at BODY_FONT_SIZE
    ImFont* heading = nullptr;                             // the proportional family, larger
    std::vector<std::vector<unsigned short>> ranges;
};

// Rebuilds `atlas` from `definitions` with the FreeType builder. When the definitions cannot be
// built (a face FreeType refuses), falls back to the defaults and then to ImGui's built-in font;
// the result always has a proportional family. The caller re-uploads the texture.
InstalledFonts install_fonts(ImFontAtlas& atlas, const FontDefinitions& definitions);

// The installed face of `family` at body size; unknown names give the proportional family, so
// asking never fails. Only inside a frame of a runner.
ImFont* font(std::string_view family);
ImFont* heading_font();

}  // namespace zavu::ui::gui
