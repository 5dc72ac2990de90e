// core/style_props.cpp. Sections: value grammars, attribute grammars, applying properties.
#include "core/style_props.hpp"

#include <algorithm>
#include <cmath>

#include "core/value.hpp"

namespace zavu::core {

// ---- value grammars ----

namespace {

// -1 marks a non-hex character. Digits of either case are accepted.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Calls visit(token) for each run of text between white space.
template <class Visit>
void for_each_token(std::string_view text, Visit visit) {
    // At each position white_space_at says whether white space starts there and sets len to how
    // far to skip. Runs of white space therefore yield no empty tokens: "  a  b" visits "a" then
    // "b".
    std::size_t pos = 0, start = 0, len = 0;
    while (pos < text.size()) {
        if (white_space_at(text, pos, len)) {
            if (pos > start) visit(text.substr(start, pos - start));
            pos += len;
            start = pos;
        } else {
            ++pos;
        }
    }
    // The last token has no white space after it, so it is emitted here.
    if (pos > start) visit(text.substr(start, pos - start));
}

// Empty when text has no token. Later tokens are still scanned but ignored.
std::string_view first_token(std::string_view text) {
    std::string_view first;
    bool found = false;
    for_each_token(text, [&](std::string_view token) {
        if (!found) first = token, found = true;
    });
    return first;
}

}  // namespace

std::optional<float> parse_length_pt(std::string_view text) {
    text = trim_white_space(text);
    // The unit is always the last two characters, so "12" or "5%" is rejected, as is anything
    // shorter than two characters.
    if (text.size() < 2) return std::nullopt;
    std::string_view unit = text.substr(text.size() - 2);
    auto number = parse_number_f32(trim_white_space(text.substr(0, text.size() - 2)));
    if (!number) return std::nullopt;
    float n = *number;
    // Multiplying before dividing, in 32-bit arithmetic, gives the documented values.
    float points;
    // Example: "10mm" is 10*72/25.4, about 28.35 points. "1in" is 72.
    if (unit == "pt") points = n;
    else if (unit == "in") points = n * 72.0f;
    else if (unit == "cm") points = n * 72.0f / 2.54f;
    else if (unit == "mm") points = n * 72.0f / 25.4f;
    else if (unit == "pc") points = n * 12.0f;
    else if (unit == "px") points = n * 0.75f;
    else return std::nullopt;
    // An infinite or NaN width or size means nothing to a layout; only a damaged file has one.
    if (!std::isfinite(points)) return std::nullopt;
    return points;
}

std::optional<Rgb> parse_color(std::string_view text) {
    text = trim_white_space(text);
    // Only the exact #rrggbb form is accepted. "#fff" and colour names give nullopt.
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    int digits[6];
    for (int i = 0; i < 6; ++i) {
        digits[i] = hex_digit(text[static_cast<std::size_t>(i) + 1]);
        if (digits[i] < 0) return std::nullopt;
    }
    // Combines the high and low digit of a channel: "#FF8000" gives {255, 128, 0}.
    auto pair = [&](int i) { return static_cast<std::uint8_t>(digits[i] * 16 + digits[i + 1]); };
    return Rgb{pair(0), pair(2), pair(4)};
}

std::optional<float> parse_percent(std::string_view text) {
    text = trim_white_space(text);
    // The result stays in percent ("50%" gives 50). Callers divide by 100 where they need a
    // fraction.
    if (text.empty() || text.back() != '%') return std::nullopt;
    auto number = parse_number_f32(trim_white_space(text.substr(0, text.size() - 1)));
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return number;
}

std::optional<BorderLine> parse_border_line(std::string_view text) {
    bool hidden = false;
    // "none" or "hidden" anywhere in the value wins over every other token.
    for_each_token(text, [&](std::string_view token) {
        if (token == "none" || token == "hidden") hidden = true;
    });
    if (hidden) return std::nullopt;
    BorderLine line;  // 0.5 pt black unless a token says otherwise
    // Each token is tried as a length, then as a colour. Words such as "solid" match neither and
    // are ignored, and a later width or colour overrides an earlier one. Example: "0.06pt solid
    // #000000" gives width 0.06 and black.
    for_each_token(text, [&](std::string_view token) {
        if (auto width = parse_length_pt(token))
            line.width = *width;
        else if (auto color = parse_color(token))
            line.color = *color;
    });
    return line;
}

// ---- attribute grammars ----

namespace {

using xml::Namespace;
using xml::XmlElement;

std::optional<std::string_view> attr(const XmlElement& e, Namespace::Id ns, std::string_view local) {
    return xml::attr_value(e, Namespace(ns), local);
}

}  // namespace

// Reuses one buffer for the attribute name, cutting it back to base before each suffix. The
// shorthand is applied first so per-side attributes override it. Unreadable values leave a side as
// it was.
void parse_sides(const XmlElement& element, std::string_view base, Sides& sides) {
    std::string name(base);
    auto side = [&](std::string_view suffix) -> std::optional<float> {
        name.resize(base.size());
        name += suffix;
        auto value = attr(element, Namespace::Fo, name);
        return value ? parse_length_pt(*value) : std::nullopt;
    };
    if (auto all = side("")) sides.left = sides.right = sides.top = sides.bottom = *all;
    if (auto v = side("-left")) sides.left = *v;
    if (auto v = side("-right")) sides.right = *v;
    if (auto v = side("-top")) sides.top = *v;
    if (auto v = side("-bottom")) sides.bottom = *v;
}

// Same order as parse_sides: the fo:border shorthand first, then each side attribute.
void parse_borders(const XmlElement& element, Borders& borders) {
    auto side = [&](std::string_view name) -> std::optional<BorderLine> {
        auto value = attr(element, Namespace::Fo, name);
        return value ? parse_border_line(*value) : std::nullopt;
    };
    if (auto all = side("border")) borders.left = borders.right = borders.top = borders.bottom = *all;
    if (auto v = side("border-left")) borders.left = *v;
    if (auto v = side("border-right")) borders.right = *v;
    if (auto v = side("border-top")) borders.top = *v;
    if (auto v = side("border-bottom")) borders.bottom = *v;
}

// ---- applying properties ----

std::string_view strip_single_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '\'') text.remove_prefix(1);
    while (!text.empty() && text.back() == '\'') text.remove_suffix(1);
    // Removes every leading and trailing quote, not just one pair: "''a''" gives a. Interior
    // quotes stay. The result views the caller's text.
    return text;
}

namespace {

// "bold", "normal", or a weight of 600 or more counts as bold.
bool is_bold_weight(std::string_view value) {
    if (value == "bold") return true;
    if (value == "normal") return false;
    // A leading plus is allowed: "+700" is bold.
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    if (value.empty()) return false;
    // Any non-digit ("600.5", " 700", "bolder") gives false. The bound stops long digit strings
    // from overflowing: "99999999999" gives false.
    std::uint64_t weight = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return false;
        weight = weight * 10 + static_cast<std::uint64_t>(c - '0');
        if (weight > 4294967295ULL) return false;
    }
    return weight >= 600;
}

std::optional<bool> parse_trimmed_bool(std::string_view value) {
    value = trim_white_space(value);
    // Only exact lowercase "true" or "false" after trimming count.
    if (value == "true") return true;
    if (value == "false") return false;
    return std::nullopt;
}

TextPosition parse_text_position(std::string_view value) {
    // Only the first token is read, so "33% 58%" is Super because 33 > 0. "0%" stays Normal.
    std::string_view word = first_token(value);
    if (word == "super") return TextPosition::Super;
    if (word == "sub") return TextPosition::Sub;
    if (auto percent = parse_percent(word)) {
        if (*percent > 0) return TextPosition::Super;
        if (*percent < 0) return TextPosition::Sub;
    }
    return TextPosition::Normal;
}

void apply_text(ResolvedStyle& style, const XmlElement& e, const FontFaces& font_faces) {
    // style:font-name is read after fo:font-family, so it wins when an element has both. A face
    // name not found in font_faces is used as it stands.
    if (auto v = attr(e, Namespace::Fo, "font-family")) style.font_family = std::string(strip_single_quotes(*v));
    if (auto v = attr(e, Namespace::Style, "font-name")) {
        auto face = font_faces.find(*v);
        style.font_family = face != font_faces.end() ? face->second : std::string(*v);
    }
    if (auto v = attr(e, Namespace::Fo, "font-size")) {
        // A percentage is tried before a length. A value that is neither leaves the inherited
        // size.
        if (auto percent = parse_percent(*v))
            style.font_size = FontSize{FontSize::Kind::Percent, *percent};
        else if (auto points = parse_length_pt(*v))
            style.font_size = FontSize{FontSize::Kind::Points, *points};
    }
    // Any unrecognised weight sets bold to false rather than keeping the inherited value.
    if (auto v = attr(e, Namespace::Fo, "font-weight")) style.bold = is_bold_weight(*v);
    if (auto v = attr(e, Namespace::Fo, "font-style")) style.italic = *v != "normal";
    if (auto v = attr(e, Namespace::Style, "text-underline-style")) style.underline = *v != "none";
    if (auto v = attr(e, Namespace::Style, "text-line-through-style")) style.strikethrough = *v != "none";
    // An unreadable colour stores nullopt, clearing an inherited colour. The stored value never
    // depends on the old one, as resolve requires.
    if (auto v = attr(e, Namespace::Fo, "color")) style.color = parse_color(*v);
    if (auto v = attr(e, Namespace::Fo, "background-color")) style.text_background = parse_color(*v);
    if (auto v = attr(e, Namespace::Style, "text-position")) style.text_position = parse_text_position(*v);
    // Any other transform, such as lowercase, turns uppercase off.
    if (auto v = attr(e, Namespace::Fo, "text-transform")) style.uppercase = *v == "uppercase";
}

PageBreak parse_break(std::string_view value) {
    // "auto" and any unknown value give Auto.
    if (value == "page") return PageBreak::Page;
    if (value == "column") return PageBreak::Column;
    return PageBreak::Auto;
}

void apply_paragraph(ResolvedStyle& style, const XmlElement& e) {
    if (auto v = attr(e, Namespace::Fo, "text-align")) {
        // An unknown alignment keeps the previous value.
        if (*v == "start" || *v == "left") style.text_align = TextAlign::Start;
        else if (*v == "end" || *v == "right") style.text_align = TextAlign::End;
        else if (*v == "center") style.text_align = TextAlign::Center;
        else if (*v == "justify") style.text_align = TextAlign::Justify;
    }
    parse_sides(e, "margin", style.margins);
    parse_sides(e, "padding", style.padding);
    parse_borders(e, style.borders);
    if (auto v = attr(e, Namespace::Fo, "text-indent"))
        if (auto points = parse_length_pt(*v)) style.text_indent = *points;
    if (auto v = attr(e, Namespace::Fo, "line-height")) {
        if (auto percent = parse_percent(*v))
            style.line_height = LineHeight{LineHeight::Kind::Percent, *percent};
        else if (auto points = parse_length_pt(*v))
            style.line_height = LineHeight{LineHeight::Kind::Length, *points};
        else
            style.line_height = LineHeight{};
    }
    if (auto v = attr(e, Namespace::Fo, "background-color")) style.paragraph_background = parse_color(*v);
    if (auto v = attr(e, Namespace::Fo, "break-before")) style.break_before = parse_break(*v);
    if (auto v = attr(e, Namespace::Fo, "break-after")) style.break_after = parse_break(*v);
}

void apply_cell(ResolvedStyle& style, const XmlElement& e) {
    if (auto v = attr(e, Namespace::Fo, "background-color")) style.cell_background = parse_color(*v);
    if (auto v = attr(e, Namespace::Style, "vertical-align")) {
        // Any value other than top or middle, including "automatic", gives Bottom.
        style.vertical_align = *v == "top"      ? VerticalAlign::Top
                               : *v == "middle" ? VerticalAlign::Middle
                                                : VerticalAlign::Bottom;
    }
    parse_borders(e, style.cell_borders);
    parse_sides(e, "padding", style.cell_padding);
    // "no-wrap" or any other value turns wrapping off.
    if (auto v = attr(e, Namespace::Fo, "wrap-option")) style.wrap = *v == "wrap";
    if (auto v = attr(e, Namespace::Style, "cell-protect")) {
        // A list of tokens; "hidden-and-protected" protects as "protected" does.
        bool locked = false;
        // Splits on single spaces. The condition from <= size also checks the empty token after a
        // trailing space. The loop ends when from reaches size+1. An empty value yields one empty
        // token, so locked stays false.
        for (std::size_t from = 0; from <= v->size();) {
            std::size_t to = v->find(' ', from);
            if (to == std::string_view::npos) to = v->size();
            const std::string_view token = v->substr(from, to - from);
            if (token == "protected" || token == "hidden-and-protected") locked = true;
            from = to + 1;
        }
        style.cell_protected = locked;
    }
}

void apply_graphic(ResolvedStyle& style, const XmlElement& e) {
    if (auto v = attr(e, Namespace::Draw, "fill")) {
        // Unknown fill values give None.
        style.fill = *v == "solid"      ? FillKind::Solid
                     : *v == "gradient" ? FillKind::Gradient
                     : *v == "bitmap"   ? FillKind::Bitmap
                     : *v == "hatch"    ? FillKind::Hatch
                                        : FillKind::None;
    }
    if (auto v = attr(e, Namespace::Draw, "fill-color"))
        if (auto color = parse_color(*v)) style.fill_color = *color;
    if (auto v = attr(e, Namespace::Draw, "fill-gradient-name")) style.fill_gradient_name = std::string(*v);
    if (auto v = attr(e, Namespace::Draw, "fill-image-name")) {
        auto repeat = attr(e, Namespace::Style, "repeat");
        // The image is kept only when stretched. A "repeat" or "no-repeat" value clears it,
        // including an inherited one.
        if (!repeat || *repeat == "stretch")
            style.fill_image = std::string(*v);
        else
            style.fill_image.reset();
    }
    auto stroke = attr(e, Namespace::Draw, "stroke");
    // draw:stroke="none" clears the colour even when svg:stroke-color is present. Other stroke
    // kinds fall through to the colour.
    if (stroke && *stroke == "none") {
        style.stroke_color.reset();
    } else if (auto v = attr(e, Namespace::Svg, "stroke-color")) {
        if (auto color = parse_color(*v)) style.stroke_color = *color;
    }
    if (auto v = attr(e, Namespace::Svg, "stroke-width"))
        if (auto points = parse_length_pt(*v)) style.stroke_width = *points;
    if (auto v = attr(e, Namespace::Draw, "opacity"))
        if (auto percent = parse_percent(*v))
            style.opacity = std::clamp(*percent / 100.0f, 0.0f, 1.0f);
    if (auto v = attr(e, Namespace::Draw, "textarea-vertical-align")) {
        // Any other value gives Top.
        style.textarea_vertical_align = *v == "middle"   ? VerticalAlign::Middle
                                        : *v == "bottom" ? VerticalAlign::Bottom
                                                         : VerticalAlign::Top;
    }
    // Only a readable true or false changes the field. Anything else keeps the previous value.
    auto flag = [&](std::optional<bool>& field, Namespace::Id ns, std::string_view local) {
        if (auto v = attr(e, ns, local))
            if (auto b = parse_trimmed_bool(*v)) field = *b;
    };
    flag(style.decorative, Namespace::Loext, "decorative");
    flag(style.background_visible, Namespace::Presentation, "background-visible");
    flag(style.background_objects_visible, Namespace::Presentation, "background-objects-visible");
}

}  // namespace

void apply_style_properties(ResolvedStyle& style, xml::ChildRange children,
                            const FontFaces& font_faces) {
    // Only direct children in the style namespace are read, in document order, so a later
    // properties element of the same kind overrides an earlier one.
    for (const xml::XmlNode& node : children) {
        const XmlElement* e = node.as_element();
        if (!e) continue;
        const xml::QName& name = e->name();
        if (!name.ns() || name.ns()->id() != Namespace::Style) continue;
        std::string_view local = name.local();
        if (local == "text-properties") apply_text(style, *e, font_faces);
        else if (local == "paragraph-properties") apply_paragraph(style, *e);
        else if (local == "table-cell-properties") apply_cell(style, *e);
        else if (local == "table-column-properties") {
            if (auto v = attr(*e, Namespace::Style, "column-width"))
                if (auto points = parse_length_pt(*v)) style.column_width = *points;
        } else if (local == "table-row-properties") {
            if (auto v = attr(*e, Namespace::Style, "row-height"))
                if (auto points = parse_length_pt(*v)) style.row_height = *points;
        } else if (local == "table-properties") {
            if (auto v = attr(*e, Namespace::Table, "display"))
                if (auto b = parse_trimmed_bool(*v)) style.table_display = *b;
        } else if (local == "graphic-properties" || local == "drawing-page-properties") {
            apply_graphic(style, *e);
        }
    }
}

}  // namespace zavu::core
