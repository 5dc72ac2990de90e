// core/style_props.hpp: the effective properties of a style (ResolvedStyle), the small value
// types they use, and the grammars of lengths, sides, colours and borders.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/xml/tree.hpp"

namespace zavu::core {

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const Rgb&) const = default;
};

struct FontSize {
    enum class Kind : std::uint8_t { Points, Percent };
    Kind kind = Kind::Points;
    float value = 0;  // points, or the number before "%"
    bool operator==(const FontSize&) const = default;
};

enum class TextPosition : std::uint8_t { Normal, Super, Sub };
enum class TextAlign : std::uint8_t { Start, End, Center, Justify };
enum class VerticalAlign : std::uint8_t { Top, Middle, Bottom };
enum class FillKind : std::uint8_t { None, Solid, Gradient, Bitmap, Hatch };
enum class PageBreak : std::uint8_t { Auto, Page, Column };

struct LineHeight {
    enum class Kind : std::uint8_t { Length, Percent, Normal };
    Kind kind = Kind::Normal;
    float value = 0;  // points for Length, the number before "%" for Percent
    bool operator==(const LineHeight&) const = default;
};

// Each side is set separately, so one side can be inherited while another is overridden.
struct Sides {
    std::optional<float> left, right, top, bottom;  // points
    bool operator==(const Sides&) const = default;
};

struct BorderLine {
    float width = 0.5f;  // points; no line style is kept
    Rgb color;
    bool operator==(const BorderLine&) const = default;
};

struct Borders {
    std::optional<BorderLine> left, right, top, bottom;
    bool operator==(const Borders&) const = default;
};

// Every field starts unset; consumers supply their own defaults. Lengths are points.
struct ResolvedStyle {
    // style:text-properties
    std::optional<std::string> font_family;
    std::optional<FontSize> font_size;
    std::optional<Rgb> color;
    std::optional<Rgb> text_background;
    std::optional<bool> bold, italic, underline, strikethrough, uppercase;
    std::optional<TextPosition> text_position;

    // style:paragraph-properties
    Sides margins;
    Sides padding;
    Borders borders;
    std::optional<float> text_indent;
    LineHeight line_height;  // Normal when nothing sets it
    std::optional<Rgb> paragraph_background;
    std::optional<PageBreak> break_before, break_after;
    std::optional<TextAlign> text_align;

    // style:table-cell-properties
    Borders cell_borders;
    Sides cell_padding;
    std::optional<Rgb> cell_background;
    std::optional<bool> wrap;
    std::optional<VerticalAlign> vertical_align;
    // style:cell-protect: false for "none" or "formula-hidden" alone, which leave the cell
    // editable on a protected sheet.
    std::optional<bool> cell_protected;

    // style:table-column-properties, style:table-row-properties, style:table-properties
    std::optional<float> column_width;
    std::optional<float> row_height;
    std::optional<bool> table_display;  // false: the sheet is hidden

    // style:graphic-properties and style:drawing-page-properties
    std::optional<FillKind> fill;
    std::optional<Rgb> fill_color;
    std::optional<std::string> fill_gradient_name;
    std::optional<std::string> fill_image;
    std::optional<Rgb> stroke_color;
    std::optional<float> stroke_width;
    std::optional<float> opacity;  // fraction 0..1
    std::optional<VerticalAlign> textarea_vertical_align;
    std::optional<bool> decorative, background_visible, background_objects_visible;

    bool operator==(const ResolvedStyle&) const = default;
};

// Lets maps keyed by std::string be searched with a std::string_view, without a copy.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

template <class T>
using NameMap = std::unordered_map<std::string, T, StringHash, std::equal_to<>>;

// Font face name -> font family, from office:font-face-decls.
using FontFaces = NameMap<std::string>;

// A length with one of the units pt, in, cm, mm, pc, px (case-sensitive), in points. A
// length that is not finite in points (infpt, nanpt, 1e38in) does not read.
std::optional<float> parse_length_pt(std::string_view text);

// "#rrggbb" (hex digits of either case), white space at both ends allowed.
std::optional<Rgb> parse_color(std::string_view text);

// Trimmed text ending in "%", the rest (trimmed) a finite 32-bit float: that number.
std::optional<float> parse_percent(std::string_view text);

// Font family names may be quoted: every single quote at either end goes.
std::string_view strip_single_quotes(std::string_view text);

// One border value (fo:border and its sides); none when the value says "none" or "hidden",
// which leaves an inherited line in place.
std::optional<BorderLine> parse_border_line(std::string_view text);

// fo:<base> for all four sides, then fo:<base>-left, -right, -top, -bottom; each only when it
// reads as a length.
void parse_sides(const xml::XmlElement& element, std::string_view base, Sides& sides);

// fo:border, then fo:border-left, -right, -top, -bottom.
void parse_borders(const xml::XmlElement& element, Borders& borders);

// Applies the property elements among a style element's children onto style, overriding what
// it already holds. Never fails: unreadable values are kept, unset or fixed by their grammar.
void apply_style_properties(ResolvedStyle& style, xml::ChildRange children,
                            const FontFaces& font_faces);

}  // namespace zavu::core
