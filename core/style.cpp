// core/style.cpp. Sections: families and keys, resolution, building.
#include "core/style.hpp"

#include <array>
#include <cmath>
#include <vector>

#include "core/value.hpp"

namespace zavu::core {

// ---- families and keys ----

namespace {

// Position i holds the style:family text of the Kind enumerator whose value is i, so from_name can
// turn a match index straight into a Kind. The array has exactly Other entries, and Other itself
// has no text.
constexpr std::array<std::string_view, StyleFamily::Other> FAMILY_NAMES = {
    "paragraph", "text",         "section",      "table", "table-column", "table-row",
    "table-cell", "graphic",     "presentation", "drawing-page", "chart", "ruby",
};

// Folds value into seed. The shifted copies of seed make the result depend on the order of
// combination, so the family hash and the name hash cannot swap roles.
std::size_t mix(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

// Linear, case-sensitive search: "Paragraph" becomes Other with text "Paragraph". The empty text
// given for an absent attribute matches no entry, so it also lands in Other.
StyleFamily StyleFamily::from_name(std::string_view family) {
    for (std::size_t i = 0; i < FAMILY_NAMES.size(); ++i)
        if (FAMILY_NAMES[i] == family) return StyleFamily(static_cast<Kind>(i));
    StyleFamily other;
    other.other = std::string(family);
    return other;
}

// A known kind hashes to its enum value alone, since its other text is empty. Other also mixes in
// the text, so unknown families differing only in text usually get different hashes, in line with
// operator== comparing both fields.
std::size_t StyleFamilyHash::operator()(const StyleFamily& family) const {
    std::size_t seed = family.kind;
    if (family.kind == StyleFamily::Other) seed = mix(seed, std::hash<std::string_view>{}(family.other));
    return seed;
}

// Both StyleKeyHash overloads end here, so a string_view lookup key hashes exactly as the stored
// std::string key with the same text. Heterogeneous find depends on that.
std::size_t StyleKeyHash::operator()(const StyleKeyRef& key) const {
    return mix(StyleFamilyHash{}(key.family), std::hash<std::string_view>{}(key.name));
}

// ---- resolution ----

const StyleEntry* StyleSet::find_style(const StyleFamily& family, std::string_view name) const {
    // Looks up with a StyleKeyRef through the transparent hash and equality, so no std::string is
    // built for the query.
    auto it = styles.find(StyleKeyRef{family, name});
    // The pointer refers to the map's own element. unordered_map keeps element addresses across
    // rehashing, so it stays valid while that entry exists.
    return it == styles.end() ? nullptr : &it->second;
}

// Memoised per family: the family's default-style properties applied to an empty ResolvedStyle, or
// an empty ResolvedStyle when the family has none. Every resolve of the family then starts from
// this one object.
std::shared_ptr<const ResolvedStyle> StyleSet::default_only(const StyleFamily& family) const {
    if (auto it = default_resolved_.find(family); it != default_resolved_.end()) return it->second;
    ResolvedStyle style;
    if (auto it = default_styles.find(family); it != default_styles.end())
        apply_style_properties(style, it->second.children(), font_faces);
    auto shared = std::make_shared<const ResolvedStyle>(std::move(style));
    default_resolved_.emplace(family, shared);
    return shared;
}

// Every property an element sets is either left alone or replaced by a value that does not
// depend on the old one. So applying a chain once more before a sequence that already holds
// every member of it changes nothing, which lets one walk fill the memo for every style of
// the chain, cycle members included, in time linear in the chain's length.
std::shared_ptr<const ResolvedStyle> StyleSet::resolve(const StyleFamily& family,
                                                       std::string_view name) const {
    // Unknown names are memoised too (see the empty-chain case below), so repeated calls never
    // walk again.
    if (auto it = resolved_.find(StyleKeyRef{family, name}); it != resolved_.end()) return it->second;

    // The chain from the requested style towards its farthest ancestor. The walk stops at an
    // ancestor that is already resolved: none of the names before it occur in its chain
    // (they would have been resolved with it), so its result is exactly the base needed.
    std::vector<const StyleEntry*> chain;
    // Maps a style name to its index in chain. Meeting a name a second time means the parent links
    // loop. The keys view the names held in styles, which outlive this call.
    std::unordered_map<std::string_view, std::size_t> position;
    std::shared_ptr<const ResolvedStyle> base;
    std::optional<std::size_t> cycle_start;
    std::string_view current = name;
    for (;;) {
        // A parent name with no entry in this family ends the chain, so that style is treated as
        // having no parent.
        const StyleEntry* entry = find_style(family, current);
        if (!entry) break;
        // Checked before the memo, so a revisit always counts as a cycle. cycle_start is the index
        // of the first visit, and chain[cycle_start..] are the cycle's members.
        if (auto seen = position.find(current); seen != position.end()) {
            cycle_start = seen->second;
            break;
        }
        // The first element was already looked up at the top, so only ancestors are checked
        // against the memo.
        if (!chain.empty()) {
            if (auto it = resolved_.find(StyleKeyRef{family, current}); it != resolved_.end()) {
                base = it->second;
                break;
            }
        }
        position.emplace(entry->name, chain.size());
        chain.push_back(entry);
        // A style without a parent is the far end of the chain.
        if (!entry->parent_name) break;
        current = *entry->parent_name;
    }

    // The name is not a style of this family. It gets the shared defaults, memoised under the
    // requested name.
    if (chain.empty()) {
        auto shared = default_only(family);
        resolved_.emplace(StyleKey{family, std::string(name)}, shared);
        return shared;
    }

    // Copies the running style into a new shared object, because style keeps changing as the loop
    // applies nearer styles.
    auto remember = [&](const StyleEntry* entry, const ResolvedStyle& style) {
        auto shared = std::make_shared<const ResolvedStyle>(style);
        resolved_.emplace(StyleKey{family, entry->name}, shared);
        return shared;
    };

    // Far end first. Without a cycle every style of the chain gets the tail of the chain as
    // its own; with one, only those up to where the cycle closes do.
    ResolvedStyle style = base ? *base : *default_only(family);
    // The last index whose accumulated result equals its own chain. Example: A's parent B, B's
    // parent C, C's parent B. Then chain=[A,B,C] and cycle_start=1. Applying C then B gives B's
    // result; C is not remembered here.
    std::size_t last_exact = cycle_start.value_or(chain.size() - 1);
    std::shared_ptr<const ResolvedStyle> closing, result;
    // The test m-- > 0 visits size-1 down to 0 without unsigned wrap-around.
    for (std::size_t m = chain.size(); m-- > 0;) {
        apply_style_properties(style, chain[m]->element.children(), font_faces);
        if (m <= last_exact) {
            auto shared = remember(chain[m], style);
            if (m == last_exact) closing = shared;
            // Index 0 always satisfies m <= last_exact, so result is always set.
            if (m == 0) result = shared;
        }
    }

    // Each cycle member after the closing style applies the whole cycle, closing style last,
    // then itself: its own chain, by the argument above.
    if (cycle_start) {
        // closing was set in the loop above, because last_exact equals cycle_start. In the
        // example, rotated starts as defaults+C+B.
        ResolvedStyle rotated = *closing;
        for (std::size_t m = chain.size() - 1; m > *cycle_start; --m) {
            apply_style_properties(rotated, chain[m]->element.children(), font_faces);
            // In the example, C gets defaults+C+B+C. The leading C is redundant by the argument
            // above, leaving B then C.
            remember(chain[m], rotated);
        }
    }
    return result;
}

// ---- building ----

namespace {

using xml::Namespace;
using xml::XmlElement;

// Converts the Id into the Namespace the xml helper expects.
std::optional<std::string_view> attr(const XmlElement& e, Namespace::Id ns, std::string_view local) {
    return xml::attr_value(e, Namespace(ns), local);
}

// Owns a copy, so the value can be moved into the set's maps independently of the source tree.
std::optional<std::string> attr_string(const XmlElement& e, Namespace::Id ns, std::string_view local) {
    auto value = attr(e, ns, local);
    return value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
}

bool is(const XmlElement& e, Namespace::Id ns, std::string_view local) { return e.name().matches(ns, local); }

PageLayout read_page_layout(const XmlElement& layout) {
    PageLayout page;
    // Without page-layout-properties, the layout keeps 612 by 792 points with 72-point margins.
    const XmlElement* props = layout.find_child(Namespace::Style, "page-layout-properties");
    if (!props) return page;
    if (auto v = attr(*props, Namespace::Fo, "page-width"))
        if (auto points = parse_length_pt(*v)) page.width_pt = *points;
    if (auto v = attr(*props, Namespace::Fo, "page-height"))
        if (auto points = parse_length_pt(*v)) page.height_pt = *points;
    Sides margins;
    // parse_sides fills only the sides it reads. Example: fo:margin="1in" with
    // fo:margin-left="2cm" gives left about 56.7 and the rest 72.
    parse_sides(*props, "margin", margins);
    page.margins = Sides{margins.left.value_or(72.0f), margins.right.value_or(72.0f),
                         margins.top.value_or(72.0f), margins.bottom.value_or(72.0f)};
    return page;
}

// A percentage as a fraction; absent or unreadable counts as 0.
float gradient_fraction(const XmlElement& e, std::string_view local) {
    // "25%" gives 0.25. "25", with no percent sign, gives 0.
    auto v = attr(e, Namespace::Draw, local);
    auto percent = v ? parse_percent(*v) : std::nullopt;
    return percent ? *percent / 100.0f : 0.0f;
}

// "30deg" is degrees; a bare number is tenths of a degree.
float gradient_angle(std::optional<std::string_view> value) {
    // "450" gives 45 degrees, "30deg" or "30 deg" gives 30, and unreadable or non-finite values
    // give 0.
    if (!value) return 0;
    std::string_view text = trim_white_space(*value);
    std::optional<float> angle;
    if (text.ends_with("deg")) {
        angle = parse_number_f32(trim_white_space(text.substr(0, text.size() - 3)));
    } else if (auto tenths = parse_number_f32(text)) {
        angle = *tenths / 10.0f;
    }
    return angle && std::isfinite(*angle) ? *angle : 0.0f;
}

Gradient read_gradient(const XmlElement& e) {
    Gradient gradient;
    // An unrecognised draw:style keeps Linear. Unparseable colours below keep black and white.
    if (auto v = attr(e, Namespace::Draw, "style")) {
        if (*v == "axial") gradient.style = GradientStyle::Axial;
        else if (*v == "radial") gradient.style = GradientStyle::Radial;
        else if (*v == "ellipsoid") gradient.style = GradientStyle::Ellipsoid;
        else if (*v == "square") gradient.style = GradientStyle::Square;
        else if (*v == "rectangular") gradient.style = GradientStyle::Rectangular;
    }
    if (auto v = attr(e, Namespace::Draw, "start-color"))
        if (auto color = parse_color(*v)) gradient.start_color = *color;
    if (auto v = attr(e, Namespace::Draw, "end-color"))
        if (auto color = parse_color(*v)) gradient.end_color = *color;
    gradient.angle = gradient_angle(attr(e, Namespace::Draw, "angle"));
    gradient.border = gradient_fraction(e, "border");
    gradient.cx = gradient_fraction(e, "cx");
    gradient.cy = gradient_fraction(e, "cy");
    return gradient;
}

StyleFamily family_of(const XmlElement& e) {
    // An absent style:family becomes Other with empty text.
    return StyleFamily::from_name(attr(e, Namespace::Style, "family").value_or(""));
}

void add_declaration(StyleSet& set, const XmlElement& e) {
    if (is(e, Namespace::Style, "style")) {
        auto name = attr_string(e, Namespace::Style, "name");
        if (!name) return;
        StyleFamily family = family_of(e);
        // The entry copies family and name here, before both are moved into the key on the next
        // line, so these two statements must stay in this order.
        StyleEntry entry{family, xml::clone_element(e), *name, attr_string(e, Namespace::Style, "display-name"),
                         attr_string(e, Namespace::Style, "parent-style-name")};
        // insert_or_assign lets a later declaration with the same key replace the earlier one. A
        // style:style without style:name is ignored.
        set.styles.insert_or_assign(StyleKey{std::move(family), std::move(*name)}, std::move(entry));
    } else if (is(e, Namespace::Style, "default-style")) {
        // Default styles are keyed by family alone.
        set.default_styles.insert_or_assign(family_of(e), xml::clone_element(e));
    } else if (is(e, Namespace::Style, "page-layout")) {
        if (auto name = attr_string(e, Namespace::Style, "name"))
            set.page_layouts.insert_or_assign(std::move(*name), read_page_layout(e));
    } else if (is(e, Namespace::Text, "list-style")) {
        if (auto name = attr_string(e, Namespace::Style, "name"))
            set.list_styles.insert_or_assign(std::move(*name), xml::clone_element(e));
    } else if (is(e, Namespace::Draw, "gradient")) {
        if (auto name = attr_string(e, Namespace::Draw, "name"))
            set.gradients.insert_or_assign(std::move(*name), read_gradient(e));
    } else if (is(e, Namespace::Draw, "fill-image")) {
        auto name = attr_string(e, Namespace::Draw, "name");
        auto href = attr_string(e, Namespace::Xlink, "href");
        // A fill image is recorded only when it has both a name and an href.
        if (name && href) set.fill_images.insert_or_assign(std::move(*name), std::move(*href));
    }
}

void add_root(StyleSet& set, const XmlElement& root) {
    for (const xml::XmlNode& node : root.children()) {
        const XmlElement* part = node.as_element();
        // Only office-namespace children are considered: styles, automatic-styles, master-styles
        // and font-face-decls. Others, such as the document body, are skipped.
        if (!part || !part->name().ns() || part->name().ns()->id() != Namespace::Office) continue;
        std::string_view local = part->name().local();
        bool styles = local == "styles" || local == "automatic-styles";
        bool masters = local == "master-styles";
        bool fonts = local == "font-face-decls";
        if (!styles && !masters && !fonts) continue;
        for (const xml::XmlNode& child : part->children()) {
            const XmlElement* e = child.as_element();
            if (!e) continue;
            if (styles) {
                add_declaration(set, *e);
                continue;
            }
            // Master pages and font faces are both keyed by style:name, and those without one are
            // dropped.
            auto name = attr_string(*e, Namespace::Style, "name");
            if (!name) continue;
            if (masters) {
                set.master_pages.insert_or_assign(std::move(*name), xml::clone_element(*e));
            } else {
                std::string_view family = attr(*e, Namespace::Svg, "font-family").value_or(*name);
                // A quoted family such as "'My Font'" is stored as My Font. A face without
                // svg:font-family maps to its own name.
                std::string stripped(strip_single_quotes(family));
                set.font_faces.insert_or_assign(std::move(*name), std::move(stripped));
            }
        }
    }
}

}  // namespace

StyleSet StyleSet::build(const XmlElement* styles_root, const XmlElement& content_root) {
    StyleSet set;
    // The styles root is added first, so the content root's insert_or_assign calls overwrite
    // matching keys. Swapping these calls would invert the priority.
    if (styles_root) add_root(set, *styles_root);
    add_root(set, content_root);
    return set;
}

}  // namespace zavu::core
