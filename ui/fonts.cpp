// Sections: face names, gathering from the document, the registry.
#include "ui/fonts.hpp"

#include "ui/font_database.hpp"
#include "ui/font_file.hpp"
#include "ui/gui/text_layout.hpp"

#include "core/xml/text_walk.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>

namespace zavu::ui {

using core::xml::Namespace;
using core::xml::XmlElement;
using core::xml::XmlNode;

// ---------------------------------------------------------------------------------------
// Face names

FontStyleSuffix font_style_suffix(bool bold, bool italic) {
    // The four values cover every pair of bold and italic.
    if (bold) return italic ? FontStyleSuffix::BoldItalic : FontStyleSuffix::Bold;
    return italic ? FontStyleSuffix::Italic : FontStyleSuffix::Regular;
}

std::string_view suffix_text(FontStyleSuffix suffix) {
    switch (suffix) {
        case FontStyleSuffix::Regular: return "";
        case FontStyleSuffix::Bold: return ":bold";
        case FontStyleSuffix::Italic: return ":italic";
        case FontStyleSuffix::BoldItalic: return ":bolditalic";
    }
    return "";
}

// Example: ("Arial", true, false) gives Arial:bold; a regular face keeps the bare family name.
std::string face_name(std::string_view family, bool bold, bool italic) {
    std::string name(family);
    name += suffix_text(font_style_suffix(bold, italic));
    return name;
}

// ---------------------------------------------------------------------------------------
// Gathering

std::string_view trim_single_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '\'') text.remove_prefix(1);
    while (!text.empty() && text.back() == '\'') text.remove_suffix(1);
    // Every quote is stripped at both ends, so 'Times New Roman' gives Times New Roman and a value
    // of quotes alone gives an empty view.
    return text;
}

namespace {

// One bit per code point.
class CharSet {
public:
    // One 64-bit word per 64 code points: 0x10FFFF >> 6 is 17407, so 17408 words cover every code
    // point up to 0x10FFFF.
    CharSet() : bits_((0x10FFFF >> 6) + 1, 0) {}
    // Example: U+0041 (65) sets bit 1 of word 1. Callers pass only values up to 0x10FFFF.
    void add(char32_t c) { bits_[c >> 6] |= std::uint64_t{1} << (c & 63); }
    void add_text(std::string_view text) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        const auto length = static_cast<std::int32_t>(text.size());
        for (std::int32_t i = 0; i < length;) {
            // ASCII bytes are taken one at a time without decoding.
            if (bytes[i] < 0x80) {
                add(bytes[i++]);
                continue;
            }
            UChar32 c = 0;
            // U8_NEXT moves i past the sequence and yields a negative value for ill-formed bytes,
            // which are counted as U+FFFD.
            U8_NEXT(bytes, i, length, c);
            add(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
        }
    }
    std::vector<char32_t> ascending() const {
        std::vector<char32_t> out;
        for (std::size_t word = 0; word < bits_.size(); ++word)
            for (std::uint64_t w = bits_[word]; w != 0; w &= w - 1)
                out.push_back(static_cast<char32_t>((word << 6) | static_cast<std::size_t>(__builtin_ctzll(w))));
        return out;
    }

private:
    std::vector<std::uint64_t> bits_;
};

// What one element contributes to the used names and the face map.
struct FaceCollector {
    FontNames& used;
    FaceMap& faces;

    void operator()(const XmlElement& e) const {
        // A style:font-face with a style:name declares a face name; its svg:font-family, or else
        // the name itself, becomes the family, with quotes removed. A later declaration of the
        // same name replaces an earlier one.
        if (e.name().matches(Namespace::Style, "font-face"))
            if (const auto name = core::xml::attr_value(e, Namespace::Style, "name")) {
                const auto family = core::xml::attr_value(e, Namespace::Svg, "font-family");
                faces.insert_or_assign(std::string(*name), std::string(trim_single_quotes(family ? *family : *name)));
            }
        for (const auto& attribute : e.attributes()) {
            const auto& name = attribute.name();
            const std::string_view local = name.local();
            if (local != "font-name" && local != "font-family") continue;  // the usual case, decided at once
            // Only style:font-name and fo:font-family name fonts in use; the same local name in
            // another namespace is ignored.
            if (!name.matches(Namespace::Style, "font-name") && !name.matches(Namespace::Fo, "font-family")) continue;
            // Empty values are dropped, and a name already present is not added again.
            if (const auto value = trim_single_quotes(attribute.value()); !value.empty())
                if (!used.contains(value)) used.emplace(value);
        }
    }
};

}  // namespace

// Names and faces go into the caller's containers, so calls on several trees add up.
void collect_font_faces(const XmlElement& element, FontNames& used, FaceMap& faces) {
    // The text walk without its text: it visits every element.
    core::xml::walk_text_content(element, [](std::string_view) {}, FaceCollector{used, faces});
}

// Null roots are skipped; the result holds every distinct code point of the text, in rising order.
std::vector<char32_t> document_text_chars(std::span<const XmlElement* const> roots) {
    CharSet chars;
    for (const XmlElement* root : roots)
        if (root) core::xml::walk_text_content(*root, [&chars](std::string_view piece) { chars.add_text(piece); });
    return chars.ascending();
}

DocumentFonts gather_document_fonts(const core::Document& document) {
    // One walk of each tree gathers both the names and the characters.
    FontNames used;
    FaceMap faces;
    CharSet chars;
    const auto add_chars = [&chars](std::string_view piece) { chars.add_text(piece); };
    core::xml::walk_text_content(document.content, add_chars, FaceCollector{used, faces});
    if (document.styles) core::xml::walk_text_content(*document.styles, add_chars, FaceCollector{used, faces});
    DocumentFonts fonts;
    // Each used name becomes the family its face declaration names, and a name with no declaration
    // is taken as a family itself. Example: a cell using F1, declared with font-family Liberation
    // Sans, adds Liberation Sans.
    for (const std::string& name : used) {
        const auto declared = faces.find(name);
        const std::string& family = declared != faces.end() ? declared->second : name;
        // A declaration with an empty family names no face the cell text would ask for.
        if (!family.empty()) fonts.families.insert(family);
    }
    fonts.characters = chars.ascending();
    return fonts;
}

// ---------------------------------------------------------------------------------------
// The registry

namespace {

// Families tried after a requested one, looked up by lower-cased name in SUBSTITUTIONS.
constexpr std::string_view SERIF_SUBSTITUTES[] = {"Liberation Serif", "DejaVu Serif"};
constexpr std::string_view SANS_SUBSTITUTES[] = {"Liberation Sans", "DejaVu Sans"};
constexpr std::string_view MONO_SUBSTITUTES[] = {"Liberation Mono", "DejaVu Sans Mono"};
constexpr std::string_view DEJAVU_SERIF[] = {"DejaVu Serif"};
constexpr std::string_view DEJAVU_SANS[] = {"DejaVu Sans"};
constexpr std::string_view DEJAVU_MONO[] = {"DejaVu Sans Mono"};
constexpr std::string_view CARLITO[] = {"Carlito"};
constexpr std::string_view CALADEA[] = {"Caladea"};

struct Substitution {
    std::string_view family;  // lower-cased
    std::span<const std::string_view> substitutes;
};

// Keys are compared with the family_key of the request, so they must stay lower-case.
constexpr Substitution SUBSTITUTIONS[] = {
    {"times", SERIF_SUBSTITUTES},        {"times new roman", SERIF_SUBSTITUTES}, {"timesnewroman", SERIF_SUBSTITUTES},
    {"arial", SANS_SUBSTITUTES},         {"arialmt", SANS_SUBSTITUTES},          {"helvetica", SANS_SUBSTITUTES},
    {"courier", MONO_SUBSTITUTES},       {"courier new", MONO_SUBSTITUTES},      {"liberation serif", DEJAVU_SERIF},
    {"liberation sans", DEJAVU_SANS},    {"liberation mono", DEJAVU_MONO},       {"calibri", CARLITO},
    {"cambria", CALADEA},
};

// C0 controls, DEL, C1 controls and Unicode white space need no glyph, so they are neither
// searched for nor kept in the registry's characters.
bool is_drawn(char32_t c) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
    return !u_isUWhiteSpace(static_cast<UChar32>(c));
}

// Prefix of the registry names given to faces added for coverage, followed by a running number.
constexpr std::string_view MACHINE_FALLBACK = "machine fallback ";

}  // namespace

// Example: Arial or ARIAL gives Liberation Sans, then DejaVu Sans; a family not listed gives an
// empty span.
std::span<const std::string_view> font_substitutes(std::string_view family) {
    const std::string key = family_key(family);
    for (const auto& s : SUBSTITUTIONS)
        if (s.family == key) return s.substitutes;
    return {};
}

std::string_view generic_class(std::string_view family) {
    const std::string key = family_key(family);
    const auto has = [&](std::string_view part) { return key.find(part) != std::string::npos; };
    // Substrings are tested in this order, so a name holding both mono and serif counts as
    // monospace, and anything unmatched is sans-serif. Example: Courier New gives monospace,
    // Georgia serif.
    if (has("mono") || has("courier") || has("consol")) return GENERIC_MONOSPACE;
    if (has("times") || has("serif") || has("georgia")) return GENERIC_SERIF;
    return GENERIC_SANS_SERIF;
}

namespace {

// Coverage: only characters that no face at hand draws send us to the system's fonts. The faces
// found are named after the fallbacks already there and appended to every family. True when
// any was added.
bool add_fallback_faces(FontRegistry& registry, std::span<const char32_t> characters, const FontDatabase& database) {
    FaceCharMaps char_maps;
    std::vector<gui::FontData> at_hand;
    std::size_t count = 0;
    // Collects each distinct face already registered, by shared bytes and index, and counts the
    // existing fallback names so that new names carry on their numbering without clashing.
    for (const auto& [name, data] : registry.font_data) {
        if (name.starts_with(MACHINE_FALLBACK)) ++count;
        if (std::none_of(at_hand.begin(), at_hand.end(), [&](const gui::FontData& f) {
                return f.bytes == data.bytes && f.index == data.index;
            }))
            at_hand.push_back(data);
    }
    std::array<std::optional<std::size_t>, 3> generic_faces;
    bool generics_queried = false;
    std::vector<std::string> fallbacks;
    // Characters are walked once; a face added for one character joins at_hand, so later
    // characters it covers start no new search.
    for (char32_t c : characters) {
        if (!is_drawn(c)) continue;
        if (std::any_of(at_hand.begin(), at_hand.end(), [&](const gui::FontData& f) { return char_maps.maps(f, c); }))
            continue;
        // The three generic queries are made once, and only if some character needs a search.
        if (!generics_queried) {
            generic_faces = {database.query(GENERIC_SANS_SERIF), database.query(GENERIC_SERIF),
                             database.query(GENERIC_MONOSPACE)};
            generics_queried = true;
        }
        std::optional<std::size_t> found;
        // The generic faces come first (sans-serif, serif, then monospace), then every face of the
        // database in its order, stopping at the first that draws c.
        for (const auto& face : generic_faces)
            if (face && database.face_has_char(*face, c, char_maps)) {
                found = face;
                break;
            }
        for (std::size_t face = 0; !found && face < database.faces().size(); ++face)
            if (database.face_has_char(face, c, char_maps)) found = face;
        if (!found) continue;  // left to the GUI's missing-glyph drawing
        auto data = database.load_face_bytes(*found);
        if (!data) continue;
        std::string name(MACHINE_FALLBACK);
        // Example: with two fallbacks registered before and one added in this call, the next is
        // named machine fallback 3.
        name += std::to_string(count + fallbacks.size());
        at_hand.push_back(*data);
        registry.font_data.insert_or_assign(name, std::move(*data));
        fallbacks.push_back(std::move(name));
    }
    // Every family, those from the defaults included, gets the new faces at the end of its list,
    // after its own face and the default fallbacks.
    for (auto& [family, list] : registry.families) list.insert(list.end(), fallbacks.begin(), fallbacks.end());
    return !fallbacks.empty();
}

}  // namespace

FontRegistry build_font_registry(const FontNames& families, std::span<const char32_t> characters,
                                 const FontDatabase& database, const gui::FontDefinitions& defaults) {
    // Starts from a copy of the defaults; every document family's list ends with the default
    // proportional family's list, which is empty when the defaults have none.
    FontRegistry registry = defaults;
    std::vector<std::string> default_fallbacks;
    if (const auto proportional = defaults.families.find(gui::PROPORTIONAL); proportional != defaults.families.end())
        default_fallbacks = proportional->second;

    for (const std::string& family : families) {
        // The faces looked for, in order: the family itself, its substitutes, then its generic
        // class. Example: Calibri asks for Calibri, Carlito, then sans-serif.
        std::vector<std::string> wanted{family};
        for (std::string_view substitute : font_substitutes(family)) wanted.emplace_back(substitute);
        wanted.emplace_back(generic_class(family));
        for (FontStyleSuffix suffix : FONT_STYLE_SUFFIXES) {
            const bool bold = suffix == FontStyleSuffix::Bold || suffix == FontStyleSuffix::BoldItalic;
            const bool italic = suffix == FontStyleSuffix::Italic || suffix == FontStyleSuffix::BoldItalic;
            // Example: Calibri with the bold suffix is registered as Calibri:bold and queried with
            // weight 700, stretch 100 and upright slant.
            std::string name = family + std::string(suffix_text(suffix));
            // A document cannot take over the GUI's own families (its menus and panels use them);
            // the cell asking for such a name gets that family, as for any name not installed.
            if (name == gui::PROPORTIONAL || name == gui::MONOSPACE) continue;
            const auto face = database.query(wanted, FontQuery{bold ? 700 : 400, 100,
                                                               italic ? FontSlant::Italic : FontSlant::Normal});
            std::optional<gui::FontData> data;
            if (face) data = database.load_face_bytes(*face);
            std::vector<std::string> list;
            // Without an installed face the name still gets a list, holding only the default
            // fallbacks, so cell text that asks for it is drawn with those.
            if (data) {
                registry.font_data.insert_or_assign(name, std::move(*data));
                list.push_back(name);
            }
            list.insert(list.end(), default_fallbacks.begin(), default_fallbacks.end());
            registry.families.insert_or_assign(std::move(name), std::move(list));
        }
    }

    // Coverage runs after every family exists, so the fallback faces are appended to each of them.
    add_fallback_faces(registry, characters, database);
    // The registry's characters are replaced by the drawn ones among the input.
    registry.characters.clear();
    for (char32_t c : characters)
        if (is_drawn(c)) registry.characters.push_back(c);
    return registry;
}

// Loads the system's font configuration anew on every call.
FontRegistry build_font_registry(const FontNames& families, std::span<const char32_t> characters) {
    return build_font_registry(families, characters, FontDatabase::system(), gui::FontDefinitions::defaults());
}

std::optional<FontRegistry> add_fallback_fonts(const FontRegistry& registry, std::span<const char32_t> characters,
                                               const FontDatabase& database) {
    FontRegistry extended = registry;
    // Nothing when no face was added, so the caller can keep the registry it has.
    if (!add_fallback_faces(extended, characters, database)) return std::nullopt;
    return extended;
}

std::optional<FontRegistry> add_fallback_fonts(const FontRegistry& registry, const std::vector<char32_t>& characters) {
    // Uses a freshly loaded system database, as build_font_registry does.
    return add_fallback_fonts(registry, characters, FontDatabase::system());
}

// Gathers the document's families and characters in one walk per tree, then builds the registry
// from the system's fonts.
FontRegistry document_font_registry(const core::Document& document) {
    const DocumentFonts fonts = gather_document_fonts(document);
    // Arabic text is drawn in its joined presentation forms.
    return build_font_registry(fonts.families, gui::with_presentation_forms(fonts.characters));
}

}  // namespace zavu::ui
