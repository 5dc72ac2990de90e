// ui/fonts.hpp: a document's fonts: the font names and characters it uses, and the GUI font
// definitions built for them from the system's fonts, with every family installed as four faces
// (regular, bold, italic, bold italic) under names that the cell text format asks for.
#pragma once

#include "core/document.hpp"
#include "core/xml/tree.hpp"
#include "ui/gui/fonts.hpp"

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zavu::ui {

class FontDatabase;

// The styled faces of a family, in this order; a face is named by its family and the suffix.
enum class FontStyleSuffix { Regular, Bold, Italic, BoldItalic };
inline constexpr FontStyleSuffix FONT_STYLE_SUFFIXES[] = {FontStyleSuffix::Regular, FontStyleSuffix::Bold,
                                                          FontStyleSuffix::Italic, FontStyleSuffix::BoldItalic};

FontStyleSuffix font_style_suffix(bool bold, bool italic);
// "", ":bold", ":italic", ":bolditalic".
std::string_view suffix_text(FontStyleSuffix suffix);
// "Liberation Sans:bold" for ("Liberation Sans", true, false).
std::string face_name(std::string_view family, bool bold, bool italic);

// The GUI's font definitions for one document.
using FontRegistry = gui::FontDefinitions;

// Face name -> family, from style:font-face declarations.
using FaceMap = std::map<std::string, std::string, std::less<>>;
// Font names and families, ordered by byte value.
using FontNames = std::set<std::string, std::less<>>;

// Gathers from `element` and everything inside it: the declared faces into `faces` (a later
// declaration of a name replaces an earlier one) and the names that style:font-name and
// fo:font-family give (each value whole, quotes trimmed) into `used`.
void collect_font_faces(const core::xml::XmlElement& element, FontNames& used, FaceMap& faces);

// `text` without the single quotes at either end (all of them).
std::string_view trim_single_quotes(std::string_view text);

// The distinct characters of the roots' text (as text_content gives it), ascending. Bytes that
// are not UTF-8 count as U+FFFD.
std::vector<char32_t> document_text_chars(std::span<const core::xml::XmlElement* const> roots);

// What an open gathers from its Document.
struct DocumentFonts {
    FontNames families;                // used names, each replaced by its declared family
    std::vector<char32_t> characters;  // ascending
};
DocumentFonts gather_document_fonts(const core::Document& document);

// The default definitions of the GUI with four faces for every family, found among the system's
// fonts (substitutes and a generic family standing in for missing ones), and fallback faces for
// the characters that none of them draws, added to every family.
FontRegistry build_font_registry(const FontNames& families, std::span<const char32_t> characters);
// The same over a given database and default definitions.
FontRegistry build_font_registry(const FontNames& families, std::span<const char32_t> characters,
                                 const FontDatabase& database, const gui::FontDefinitions& defaults);

// For characters met after the open (typed, pasted): the registry with fallback faces added for
// those that none of its faces draws, found among the system's fonts as build_font_registry finds
// them, or none when no face was added. The shape the GUI's fallback search takes.
std::optional<FontRegistry> add_fallback_fonts(const FontRegistry& registry, const std::vector<char32_t>& characters);
std::optional<FontRegistry> add_fallback_fonts(const FontRegistry& registry, std::span<const char32_t> characters,
                                               const FontDatabase& database);

// The families that stand in for `family` when it is not installed, by its lower-cased name.
std::span<const std::string_view> font_substitutes(std::string_view family);
// The generic family (serif, sans-serif or monospace) that a family name suggests.
std::string_view generic_class(std::string_view family);

// Gathering and building for a Document, as the open flow runs them.
FontRegistry document_font_registry(const core::Document& document);

}  // namespace zavu::ui
