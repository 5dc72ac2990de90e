// ui/font_database.hpp: the system's fonts indexed by family, weight, stretch and style, read
// once from fontconfig and then queried in memory with the CSS font-matching rules.
#pragma once

#include "ui/gui/fonts.hpp"

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zavu::ui {

class FaceCharMaps;

// A family name lower-cased in ASCII: the key that family names are compared by.
std::string family_key(std::string_view family);

enum class FontSlant { Normal, Italic, Oblique };

// One face of a font file.
struct FontFace {
    std::vector<std::string> families;  // as the font names itself; the first is its main name
    int weight = 400;                   // CSS scale, 1 to 1000
    int stretch = 100;                  // CSS percentage: 100 is normal
    FontSlant slant = FontSlant::Normal;
    std::string file;
    int index = 0;  // within the file
};

struct FontQuery {
    int weight = 400;
    int stretch = 100;
    FontSlant slant = FontSlant::Normal;
};

// The three generic families a query may name.
inline constexpr std::string_view GENERIC_SERIF = "serif";
inline constexpr std::string_view GENERIC_SANS_SERIF = "sans-serif";
inline constexpr std::string_view GENERIC_MONOSPACE = "monospace";

class FontDatabase {
public:
    // The fonts of the directories that the system's font configuration names; without a usable
    // configuration, the usual font directories of the system and of the home directory.
    static FontDatabase system();
    // The fonts of these directories only (searched recursively); for tests.
    static FontDatabase of_directories(std::span<const std::filesystem::path> directories);

    FontDatabase(FontDatabase&&) noexcept;
    FontDatabase& operator=(FontDatabase&&) noexcept;
    ~FontDatabase();

    // Every scalable face, in the configuration's order.
    std::span<const FontFace> faces() const { return faces_; }

    // The first family of `families` that has any face (family names compared without regard to
    // ASCII case; a generic name stands for the family chosen for it), and within it the face
    // nearest to the query by stretch, then style, then weight.
    std::optional<std::size_t> query(std::span<const std::string> families, const FontQuery& query) const;
    std::optional<std::size_t> query(std::string_view family, const FontQuery& query = {}) const;

    // The installed family that stands for a generic name (the first of its candidates that is
    // installed), or the name to fall back on when none is.
    const std::string& generic_family(std::string_view generic) const;

    // The face's bytes, shared with every other holder of its file; none when the file cannot be
    // read.
    std::optional<gui::FontData> load_face_bytes(std::size_t face) const;
    // Whether the face draws `c` (its data consulted through `char_maps`); false when its data
    // cannot be reached.
    bool face_has_char(std::size_t face, char32_t c, FaceCharMaps& char_maps) const;

private:
    struct Config;
    FontDatabase();
    void index_faces();
    void choose_generics();

    std::unique_ptr<Config> config_;
    std::vector<FontFace> faces_;
    std::vector<const void*> char_sets_;                           // the configuration's, per face
    std::map<std::string, std::vector<std::size_t>> by_family_;    // ASCII lower-cased name
    std::string serif_, sans_serif_, monospace_;
};

}  // namespace zavu::ui
