// The grid's colours and the format that a cell's text is drawn with.
#include <algorithm>
#include <cmath>

#include "app/view/grid.hpp"
#include "ui/fonts.hpp"

namespace qelg {

using namespace zavu::core;

Color with_opacity(Color color, float factor) {
    const float alpha = std::floor(static_cast<float>(color.alpha) * factor + 0.5f);
    color.alpha = static_cast<std::uint8_t>(std::clamp(alpha, 0.0f, 255.0f));
    return color;
}

Color opaque(const Rgb& rgb) { return Color{rgb.red, rgb.green, rgb.blue, 255}; }

GridPalette GridPalette::for_theme(bool dark) {
    GridPalette p;
    p.background = dark ? Color{30, 30, 30, 255} : Color{255, 255, 255, 255};
    p.text = dark ? Color{212, 212, 212, 255} : Color{0, 0, 0, 255};
    p.grid_line = with_opacity(p.text, GRID_LINE_OPACITY);
    return p;
}

CellTextFormat cell_text_format(const ResolvedStyle& style, Color default_color, float zoom) {
    float points = DEFAULT_FONT_SIZE;
    if (style.font_size) {
        // A percentage is always of the default size, not of an inherited one.
        points = style.font_size->kind == FontSize::Kind::Points ? style.font_size->value
                                                                 : style.font_size->value / 100.0f * DEFAULT_FONT_SIZE;
    }
    const bool script = style.text_position && *style.text_position != TextPosition::Normal;
    CellTextFormat format;
    format.size = zoom * points * (script ? SCRIPT_SCALE : 1.0f);
    if (style.font_family && !style.font_family->empty()) {
        // The name the document's fonts were installed under; an unknown one draws with the
        // proportional family.
        format.family = zavu::ui::face_name(*style.font_family, style.bold.value_or(false), style.italic.value_or(false));
    }
    format.color = style.color ? opaque(*style.color) : default_color;
    return format;
}

}  // namespace qelg
