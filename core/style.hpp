// core/style.hpp: the document's named and default styles, page layouts, master pages, list
// styles, gradients, fill images and font faces, and memoised resolution of a style through
// its default style and parent chain.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/style_props.hpp"
#include "core/xml/tree.hpp"

namespace zavu::core {

// The value of style:family, compared exactly; any other text is kept in Other.
struct StyleFamily {
    enum Kind : std::uint8_t {
        Paragraph, Text, Section, Table, TableColumn, TableRow, TableCell,
        Graphic, Presentation, DrawingPage, Chart, Ruby, Other,
    };
    Kind kind = Other;
    std::string other;  // the family text when kind is Other; empty otherwise

    StyleFamily() = default;
    StyleFamily(Kind known) : kind(known) {}
    // An absent style:family is Other with empty text.
    static StyleFamily from_name(std::string_view family);

    bool operator==(const StyleFamily&) const = default;
};

struct StyleFamilyHash {
    std::size_t operator()(const StyleFamily& family) const;
};

// One style:style, with a deep copy of its element; the properties are applied at resolution.
struct StyleEntry {
    StyleFamily family;
    xml::XmlElement element;
    std::string name;
    std::optional<std::string> display_name;
    std::optional<std::string> parent_name;
};

struct PageLayout {
    Sides margins{72.0f, 72.0f, 72.0f, 72.0f};  // all four sides always set
    float width_pt = 612.0f;
    float height_pt = 792.0f;
};

enum class GradientStyle : std::uint8_t { Linear, Axial, Radial, Ellipsoid, Square, Rectangular };

struct Gradient {
    GradientStyle style = GradientStyle::Linear;
    Rgb start_color{0, 0, 0};
    Rgb end_color{255, 255, 255};
    float angle = 0;   // degrees
    float border = 0;  // fractions
    float cx = 0;
    float cy = 0;
};

// (family, name) as a map key; StyleKeyRef looks it up without copying the name.
struct StyleKey {
    StyleFamily family;
    std::string name;
};
struct StyleKeyRef {
    const StyleFamily& family;
    std::string_view name;
};
struct StyleKeyHash {
    using is_transparent = void;
    std::size_t operator()(const StyleKey& key) const { return (*this)(StyleKeyRef{key.family, key.name}); }
    std::size_t operator()(const StyleKeyRef& key) const;
};
struct StyleKeyEqual {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        return a.family == b.family && std::string_view(a.name) == std::string_view(b.name);
    }
};

template <class T>
using StyleMap = std::unordered_map<StyleKey, T, StyleKeyHash, StyleKeyEqual>;

// Built once per opened document and never changed; resolve() fills a memo behind shared
// access. Not for use from several threads at once.
class StyleSet {
public:
    // styles_root is null when the package has no styles.xml. Entries of the content root
    // replace those of the styles root with the same key; within a file the later one wins.
    static StyleSet build(const xml::XmlElement* styles_root, const xml::XmlElement& content_root);

    // The effective properties of a style: the family's default style, then the parent chain
    // from the farthest ancestor to the style itself. An unknown name gives the default style
    // alone. The result is remembered and shared; it never changes.
    std::shared_ptr<const ResolvedStyle> resolve(const StyleFamily& family, std::string_view name) const;

    const StyleEntry* find_style(const StyleFamily& family, std::string_view name) const;

    StyleMap<StyleEntry> styles;
    std::unordered_map<StyleFamily, xml::XmlElement, StyleFamilyHash> default_styles;
    NameMap<PageLayout> page_layouts;
    NameMap<xml::XmlElement> master_pages;
    NameMap<xml::XmlElement> list_styles;
    NameMap<Gradient> gradients;
    NameMap<std::string> fill_images;  // draw:name -> xlink:href
    FontFaces font_faces;

private:
    std::shared_ptr<const ResolvedStyle> default_only(const StyleFamily& family) const;

    mutable StyleMap<std::shared_ptr<const ResolvedStyle>> resolved_;
    mutable std::unordered_map<StyleFamily, std::shared_ptr<const ResolvedStyle>, StyleFamilyHash>
        default_resolved_;
};

}  // namespace zavu::core
