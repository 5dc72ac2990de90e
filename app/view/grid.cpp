// The grid painter. Sections: row walking, the cell style, one cell, the in-cell editor,
// headers, draw_grid.
//
// Coordinates: the grid's own (0 at the top-left of the allocated rectangle, the headers
// included) and the screen's. A sheet of a million rows is millions of pixels tall, where a
// float has no pixel precision left, so screen positions are taken as the visible area's corner
// plus (grid position − scroll), which subtracts the large numbers first.
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>

#include "app/view/cell_texts.hpp"
#include "app/view/grid.hpp"
#include "core/value.hpp"
#include "ui/gui/fonts.hpp"
#include "ui/gui/text_bound.hpp"
#include "ui/gui/text_layout.hpp"
#include "ui/gui/widgets.hpp"

namespace qelg {

using namespace zavu::core;
namespace gui = zavu::ui::gui;

namespace {

ImU32 to_u32(Color c) { return IM_COL32(c.red, c.green, c.blue, c.alpha); }

Color from_vec4(const ImVec4& v) {
    const auto channel = [](float x) { return static_cast<std::uint8_t>(std::clamp(x, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return Color{channel(v.x), channel(v.y), channel(v.z), channel(v.w)};
}

// ---------------------------------------------------------------------------------------
// Row walking: the visible cells of a row are asked for left to right, so one pass over the
// row's children finds them all.

class RowWalker {
public:
    explicit RowWalker(const xml::XmlElement* row) : row_(row) {}

    CellAt at(std::uint64_t column) {
        if (!row_) return {};
        const auto children = row_->children();
        for (; index_ < children.size(); ++index_) {
            const xml::XmlElement* e = children[index_].as_element();
            if (!e) continue;
            CellKind kind;
            if (e->name().matches(xml::Namespace::Table, "table-cell")) kind = CellKind::Cell;
            else if (e->name().matches(xml::Namespace::Table, "covered-table-cell")) kind = CellKind::Covered;
            else continue;
            if (repeat_ == 0) repeat_ = repeat_count(*e, "number-columns-repeated");
            if (column < first_ + repeat_) return CellAt{e, kind, index_, first_};
            first_ += repeat_;
            repeat_ = 0;
        }
        return {};
    }

private:
    const xml::XmlElement* row_;
    std::size_t index_ = 0;
    std::uint64_t first_ = 0;   // the first column of the child at index_
    std::uint64_t repeat_ = 0;  // its repeat, once read
};

// The row elements of consecutive rows: one bisection for the first, then the row spans in
// order, so that a frame of a sheet of a million rows searches the span list once.
class RowFinder {
public:
    RowFinder(const xml::XmlElement& content, const Sheet& sheet, std::uint64_t first_row)
        : table_(table_element(content, sheet)), span_(find_row_span(sheet, first_row)),
          end_(sheet.row_spans.data() + sheet.row_spans.size()) {}

    // Rows asked for in increasing order, from the first.
    const xml::XmlElement* at(std::uint64_t row) {
        if (!table_ || !span_) return nullptr;
        while (span_ != end_ && row >= span_->first_row + span_->repeat) ++span_;
        if (span_ == end_ || row < span_->first_row) return nullptr;
        return table_->descendant(span_->path.indices());
    }

private:
    const xml::XmlElement* table_;
    const RowSpan* span_;
    const RowSpan* end_;
};

// A span attribute: white space trimmed, an unsigned decimal number; anything else, and 0,
// counts as 1.
std::uint64_t span_of(const xml::XmlElement& e, std::string_view local) {
    const auto n = xml::attr_unsigned(e, xml::Namespace::Table, local);
    return n && *n > 0 ? *n : 1;
}

// ---------------------------------------------------------------------------------------
// Screen mapping and the frame's shared values.

struct Painter {
    const GridFrame& f;
    ImDrawList* draw;
    ImRect inner;    // the visible area on the screen
    ImVec2 scroll;   // the grid position at inner.Min
    TrackRange rows, cols;
    std::span<const float> row_offsets, col_offsets;
    std::optional<ImRect> scroll_request;  // the last one made wins
    bool scroll_centre = false;

    float screen_x(float cell_x) const { return inner.Min.x + ((cell_x - scroll.x) + f.row_header_width); }
    float screen_y(float cell_y) const { return inner.Min.y + ((cell_y - scroll.y) + f.column_header_height); }

    float col_edge(std::uint64_t c) const { return col_offsets[std::min<std::uint64_t>(c, col_offsets.size() - 1)]; }
    float row_edge(std::uint64_t r) const { return row_offsets[std::min<std::uint64_t>(r, row_offsets.size() - 1)]; }

    // The cell's own rectangle on the screen.
    ImRect own_rect(std::uint64_t r, std::uint64_t c) const {
        return ImRect(screen_x(col_edge(c)), screen_y(row_edge(r)), screen_x(col_edge(c + 1)), screen_y(row_edge(r + 1)));
    }

    void fill(const ImRect& rect, Color color) const {
        ImRect clipped = rect;
        clipped.ClipWithFull(inner);
        if (clipped.Min.x < clipped.Max.x && clipped.Min.y < clipped.Max.y)
            draw->AddRectFilled(clipped.Min, clipped.Max, to_u32(color));
    }

    // An outline `width` wide inside the rectangle, drawn as four filled bands (sharp, unlike
    // the toolkit's anti-aliased strokes).
    void outline_inside(const ImRect& r, float width, Color color) const {
        fill(ImRect(r.Min.x, r.Min.y, r.Max.x, r.Min.y + width), color);
        fill(ImRect(r.Min.x, r.Max.y - width, r.Max.x, r.Max.y), color);
        fill(ImRect(r.Min.x, r.Min.y + width, r.Min.x + width, r.Max.y - width), color);
        fill(ImRect(r.Max.x - width, r.Min.y + width, r.Max.x, r.Max.y - width), color);
    }

    // Asks the scroll area to bring `rect` (screen) into view: at the centre, or by no more
    // than needed.
    void request_scroll(const ImRect& rect, bool centre) {
        scroll_request = rect;
        scroll_centre = centre;
    }

    void apply_scroll() const {
        if (!scroll_request) return;
        const ImRect& r = *scroll_request;
        // Back to grid coordinates, relative to the current scroll.
        const float w = inner.GetWidth(), h = inner.GetHeight();
        const float left = r.Min.x - inner.Min.x, right = r.Max.x - inner.Min.x;
        const float top = r.Min.y - inner.Min.y, bottom = r.Max.y - inner.Min.y;
        float dx = 0, dy = 0;
        if (scroll_centre) {
            dx = (left + right) / 2 - w / 2;
            dy = (top + bottom) / 2 - h / 2;
        } else {
            if (left < 0) dx = left;
            else if (right > w) dx = std::min(right - w, left);
            if (top < 0) dy = top;
            else if (bottom > h) dy = std::min(bottom - h, top);
        }
        if (dx != 0) ImGui::SetScrollX(std::max(0.0f, scroll.x + dx));
        if (dy != 0) ImGui::SetScrollY(std::max(0.0f, scroll.y + dy));
    }
};

// ---------------------------------------------------------------------------------------
// One cell.

// A number that does not fit shows as a row of "#" across the cell, as in other spreadsheets:
// clipped, it would show other digits than it has.
std::string hashes_for(const gui::SizedFont& sized, float room) {
    const float hash = sized.font->CalcTextSizeA(sized.size, FLT_MAX, 0.0f, "#").x;
    const auto count = hash > 0 ? static_cast<std::size_t>(std::max(room, 0.0f) / hash) : 0;
    return std::string(std::max<std::size_t>(count, 1), '#');
}

// The first `count` lines of `text`, each bounded as a widget's text is.
std::string shown_lines(std::string_view text, std::size_t count) {
    std::string shown;
    for (std::size_t start = 0, line = 0; start <= text.size() && line < count; ++line) {
        std::size_t stop = text.find('\n', start);
        if (stop == std::string_view::npos) stop = text.size();
        if (line > 0) shown += '\n';
        shown += gui::bounded_text(text.substr(start, stop - start));
        start = stop + 1;
    }
    return shown;
}

void draw_text_lines(const Painter& p, std::string_view text, const CellTextFormat& format, Color color,
                     TextAlign align, const ImRect& rect, bool numeric) {
    const std::string_view family = format.family ? *format.family : gui::PROPORTIONAL;
    gui::SizedFont sized = gui::sized_font(family, format.size);
    ImRect clip = rect;
    clip.ClipWithFull(p.inner);
    if (clip.Min.x >= clip.Max.x || clip.Min.y >= clip.Max.y) return;
    const ImVec4 clip4(clip.Min.x, clip.Min.y, clip.Max.x, clip.Max.y);
    const float padding = CELL_PADDING * p.f.zoom;
    // Only what can show is laid out: the lines down to the visible area's bottom, each no
    // longer than a widget draws.
    const float line_height = std::max(sized.size, 1.0f);
    const std::string shown = shown_lines(text, static_cast<std::size_t>(std::max(0.0f, clip.Max.y - rect.Min.y) / line_height) + 1);
    text = shown;
    // The toolkit measures the widest line.
    std::string hashes;
    if (numeric && sized.font->CalcTextSizeA(sized.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x >
                       rect.GetWidth() - 2 * padding) {
        hashes = hashes_for(sized, rect.GetWidth() - 2 * padding);
        text = hashes;
    }
    // The atlas draws code points left to right: right-to-left text is laid out first.
    std::string visual;
    if (gui::needs_visual_layout(text)) {
        visual = gui::visual_text(text);
        text = visual;
    }
    std::string drawn;
    if (gui::may_need_codes(text)) {
        drawn = gui::drawn_text(text);
        text = drawn;
    }
    // The face for the text as drawn: one that has every character of it.
    sized = gui::sized_font(family, format.size, text);
    float y = rect.Min.y;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t stop = text.find('\n', start);
        if (stop == std::string_view::npos) stop = text.size();
        const char* b = text.data() + start;
        const char* e = text.data() + stop;
        if (y >= clip.Max.y) break;
        if (b != e) {
            float x = rect.Min.x + padding;
            if (align == TextAlign::End || align == TextAlign::Center) {
                const float width = sized.font->CalcTextSizeA(sized.size, FLT_MAX, 0.0f, b, e).x;
                x = align == TextAlign::End ? rect.Max.x - padding - width : (rect.Min.x + rect.Max.x - width) / 2;
            }
            p.draw->AddText(sized.font, sized.size, ImVec2(x, y), to_u32(color), b, e, 0.0f, &clip4);
        }
        y += sized.size;
        start = stop + 1;
    }
}

bool is_numeric(const CellValue& value) {
    return value.is<CellValue::Float>() || value.is<CellValue::Percentage>() || value.is<CellValue::Currency>() ||
           value.is<CellValue::Date>() || value.is<CellValue::Time>();
}

// Numbers, dates and times at the right, other values at the left; text that begins with a
// right-to-left letter at the right, as LibreOffice shows it.
TextAlign default_alignment(const CellValue& value, std::string_view text) {
    return is_numeric(value) || gui::starts_right_to_left(text) ? TextAlign::End : TextAlign::Start;
}

}  // namespace

namespace {

double relative_luminance(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    const auto linear = [](std::uint8_t channel) {
        const double v = channel / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(red) + 0.7152 * linear(green) + 0.0722 * linear(blue);
}

// The ratio of the lighter luminance to the darker, each + 0.05: 1 for equal colours, 21 for
// black on white.
double contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

}  // namespace

Color automatic_text_color(const std::optional<Rgb>& fill, Color theme_text) {
    if (!fill) return theme_text;
    const double luminance = relative_luminance(fill->red, fill->green, fill->blue);
    return contrast(luminance, 0.0) >= contrast(luminance, 1.0) ? Color{0, 0, 0, 255} : Color{255, 255, 255, 255};
}

namespace {

double luminance(Color c) { return relative_luminance(c.red, c.green, c.blue); }

bool vanishes_into(Color color, Color background) {
    return contrast(luminance(color), luminance(background)) < MIN_TEXT_CONTRAST;
}

}  // namespace

Color text_color_on_grid(Color text, const std::optional<Rgb>& fill, const GridPalette& palette) {
    // Most cells take the theme's colour; they need no measuring, once per cell and frame.
    if (fill || text == palette.text) return text;
    return vanishes_into(text, palette.background) ? palette.text : text;
}

Color border_color_on_grid(Color line, const std::optional<Rgb>& fill, const GridPalette& palette) {
    if (fill || !vanishes_into(line, palette.background) || vanishes_into(line, Color{255, 255, 255, 255})) return line;
    return palette.text;
}

namespace {

void draw_cell(Painter& p, std::uint64_t r, std::uint64_t c, const CellAt& at) {
    const GridFrame& f = p.f;
    const auto style = f.document.style_set.resolve(StyleFamily::TableCell, cell_style_name(at.element, f.sheet, c));

    // The cell rectangle: at least the cell's own tracks, more when it spans.
    ImRect rect = p.own_rect(r, c);
    if (at.element) {
        const std::uint64_t col_span = span_of(*at.element, "number-columns-spanned");
        const std::uint64_t row_span = span_of(*at.element, "number-rows-spanned");
        if (col_span > 1) rect.Max.x = std::max(rect.Max.x, p.screen_x(p.col_edge(c + col_span)));
        if (row_span > 1) rect.Max.y = std::max(rect.Max.y, p.screen_y(p.row_edge(r + row_span)));
    }

    if (style->cell_background) p.fill(rect, opaque(*style->cell_background));

    const auto border = [&](const std::optional<BorderLine>& line, int side) {
        if (!line) return;
        const float w = std::max(line->width * f.zoom, 1.0f);
        const Color color = border_color_on_grid(opaque(line->color), style->cell_background, f.palette);
        switch (side) {
            case 0: p.fill(ImRect(rect.Min.x - w / 2, rect.Min.y, rect.Min.x + w / 2, rect.Max.y), color); break;
            case 1: p.fill(ImRect(rect.Max.x - w / 2, rect.Min.y, rect.Max.x + w / 2, rect.Max.y), color); break;
            case 2: p.fill(ImRect(rect.Min.x, rect.Min.y - w / 2, rect.Max.x, rect.Min.y + w / 2), color); break;
            default: p.fill(ImRect(rect.Min.x, rect.Max.y - w / 2, rect.Max.x, rect.Max.y + w / 2), color); break;
        }
    };
    border(style->cell_borders.left, 0);
    border(style->cell_borders.right, 1);
    border(style->cell_borders.top, 2);
    border(style->cell_borders.bottom, 3);

    if (at.kind != CellKind::Cell) return;
    // A formula without a result shows itself, faded, rather than a value it may not have.
    const bool uncalculated = uncalculated_formula(*at.element);
    const auto formula = xml::attr_value(*at.element, xml::Namespace::Table, "formula");
    const std::string text = uncalculated ? formula_text(*formula) : cell_shown_text(*at.element);
    if (text.empty()) return;
    const CellValue value = read_cell_value(*at.element);

    const CellTextFormat format =
        cell_text_format(*style, automatic_text_color(style->cell_background, f.palette.text), f.zoom);
    Color color = text_color_on_grid(format.color, style->cell_background, f.palette);
    if (f.highlights) {
        const TrackRange hits = matches_of_cell(*f.highlights->matches, f.highlights->sheet, r, c);
        if (hits.first < hits.end) {
            const bool current = f.highlights->selected && hits.contains(*f.highlights->selected);
            p.fill(rect, current ? HIGHLIGHT_CURRENT_MATCH : HIGHLIGHT_MATCH);
            color = Color{0, 0, 0, 255};
            if (current && f.highlights->reveal) p.request_scroll(rect, true);
        }
    }
    if (uncalculated || (f.changed && formula)) color = with_opacity(color, FORMULA_FADE);

    const TextAlign align = style->text_align ? *style->text_align : default_alignment(value, text);
    draw_text_lines(p, text, format, color, align == TextAlign::Justify ? TextAlign::Start : align, rect,
                    is_numeric(value));
}

// ---------------------------------------------------------------------------------------
// The in-cell editor.

std::optional<EditorOutcome> draw_editor(Painter& p, CellEdit& edit) {
    const GridFrame& f = p.f;
    // An edit that has not shown its editor yet waits for its cell to scroll into view; once
    // shown, scrolling the cell away commits it.
    if (!p.rows.contains(edit.row) || !p.cols.contains(edit.column))
        return edit.focus_pending ? std::nullopt : std::optional(EditorOutcome::Commit);

    const CellAt at = cell_at(f.document.content, f.sheet, edit.row, edit.column);
    const auto style =
        f.document.style_set.resolve(StyleFamily::TableCell, cell_style_name(at.element, f.sheet, edit.column));
    const CellTextFormat format = cell_text_format(*style, f.palette.text, f.zoom);
    const gui::SizedFont sized =
        gui::sized_font(format.family ? *format.family : gui::PROPORTIONAL, format.size, edit.text);
    const Color text_color = text_color_on_grid(format.color, std::nullopt, f.palette);  // on the editor's own background

    const ImRect own = p.own_rect(edit.row, edit.column);
    const float width = std::max(own.GetWidth(), EDITOR_MIN_WIDTH * f.zoom);
    const float margin = std::clamp(std::round(CELL_PADDING * f.zoom), -128.0f, 127.0f);
    const ImVec4 background = ImGui::ColorConvertU32ToFloat4(to_u32(f.palette.background));
    p.fill(ImRect(own.Min.x, own.Min.y, own.Min.x + width, own.Max.y), f.palette.background);

    ImGui::SetCursorScreenPos(own.Min);
    ImGui::PushFont(sized.font);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(to_u32(text_color)));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, background);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, background);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, background);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(margin, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 0.0f);
    ImGui::SetNextItemWidth(width);
    const ImGuiID id = ImGui::GetID("##cell_editor");
    ImGuiContext& g = *GImGui;
    // Asked for until the field holds the focus, which the toolkit gives it a frame or more
    // later; meanwhile the view hands the typed text to the edit itself.
    // Not while a modal prompt is over the window: the editor would take its keys.
    const bool focus_now = edit.focus_pending && !ImGui::GetTopMostPopupModal();
    if (focus_now) {
        // A field still active from an earlier edit would keep that edit's text: it lets go
        // first and is focused afresh, reading the new text.
        if (ImGui::GetActiveID() == id) ImGui::ClearActiveID();
        gui::ask_for_focus(id);
    }
    // Every edit starts with the text cursor after the last character, from the frame that
    // first draws the field on: the toolkit would select the whole text of a field it focuses.
    gui::input_text("##cell_editor", nullptr, edit.text, gui::FocusSelection::CaretAtEnd);
    if (focus_now && g.ActiveId == id) edit.focus_pending = false;
    gui::note_text(edit.text);  // what was typed this frame is installed for the next
    // While the field is active, other widgets (a tab, another cell) still take a click, which
    // then ends the edit; the toolkit would otherwise spend that click on the focus alone.
    if (g.ActiveId == id) g.ActiveIdAllowOverlap = true;
    bool lost = ImGui::IsItemDeactivated();
    if (ImGui::IsItemActivated() && edit.caret) {
        // An editor that takes the focus back puts the text cursor where it was.
        if (ImGuiInputTextState* state = ImGui::GetInputTextState(id)) {
            const int at = static_cast<int>(std::min<std::size_t>(*edit.caret, state->CurLenW));
            state->Stb.cursor = state->Stb.select_start = state->Stb.select_end = at;
        }
    }
    if (g.ActiveId == id) {
        if (const ImGuiInputTextState* state = ImGui::GetInputTextState(id))
            edit.caret = static_cast<std::size_t>(std::max(state->Stb.cursor, 0));
    }
    const bool tab = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab), true);
    if (!lost && tab && ImGui::GetActiveID() == id) {
        // A single field alone in its window would take Tab back for itself: it ends the edit.
        ImGui::ClearActiveID();
        ImGui::NavMoveRequestCancel();
        lost = true;
    }
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(4);
    ImGui::PopFont();

    if (focus_now || !lost) return std::nullopt;
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true)) return EditorOutcome::Cancel;
    const bool shift = ImGui::GetIO().KeyShift;
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), true))
        return shift ? EditorOutcome::CommitUp : EditorOutcome::CommitDown;
    if (tab) return shift ? EditorOutcome::CommitLeft : EditorOutcome::CommitRight;
    return EditorOutcome::Commit;
}

// ---------------------------------------------------------------------------------------
// Headers.

void draw_header_label(const Painter& p, const ImRect& box, std::string_view text, Color color) {
    const gui::SizedFont sized = gui::sized_font(gui::PROPORTIONAL, HEADER_FONT_SIZE * p.f.zoom, text);
    const ImVec2 size = sized.font->CalcTextSizeA(sized.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
    ImRect clip = box;
    clip.ClipWithFull(p.inner);
    const ImVec4 clip4(clip.Min.x, clip.Min.y, clip.Max.x, clip.Max.y);
    const ImVec2 at((box.Min.x + box.Max.x - size.x) / 2, (box.Min.y + box.Max.y - size.y) / 2);
    p.draw->AddText(sized.font, sized.size, at, to_u32(color), text.data(), text.data() + text.size(), 0.0f, &clip4);
}

void draw_headers(const Painter& p) {
    const GridFrame& f = p.f;
    const Color faint = from_vec4(ImGui::GetStyleColorVec4(ImGuiCol_TableHeaderBg));
    const Color label = from_vec4(ImGui::GetStyleColorVec4(ImGuiCol_Text));
    const float top = p.inner.Min.y, left = p.inner.Min.x;
    for (std::size_t c = p.cols.first; c < p.cols.end; ++c) {
        const ImRect box(p.screen_x(p.col_edge(c)), top, p.screen_x(p.col_edge(c + 1)), top + f.column_header_height);
        p.fill(box, faint);
        p.outline_inside(box, 1.0f, f.palette.grid_line);
        draw_header_label(p, box, column_letters(c), label);
    }
    char number[24];
    for (std::size_t r = p.rows.first; r < p.rows.end; ++r) {
        const ImRect box(left, p.screen_y(p.row_edge(r)), left + f.row_header_width, p.screen_y(p.row_edge(r + 1)));
        p.fill(box, faint);
        p.outline_inside(box, 1.0f, f.palette.grid_line);
        const auto written = std::to_chars(number, number + sizeof number, static_cast<std::uint64_t>(r) + 1);
        draw_header_label(p, box, std::string_view(number, static_cast<std::size_t>(written.ptr - number)), label);
    }
    p.fill(ImRect(left, top, left + f.row_header_width, top + f.column_header_height), faint);
}

}  // namespace

std::string_view cell_style_name(const xml::XmlElement* element, const Sheet& sheet, std::uint64_t column) {
    if (element)
        if (const auto name = xml::attr_value(*element, xml::Namespace::Table, "style-name")) return *name;
    if (column < sheet.columns.size() && sheet.columns[column].default_cell_style)
        return *sheet.columns[column].default_cell_style;
    return "Default";
}

// ---------------------------------------------------------------------------------------
// draw_grid

GridResult draw_grid(const GridFrame& f, std::optional<CellEdit>& edit) {
    GridResult result;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    Painter p{f, ImGui::GetWindowDrawList(), window->InnerRect, ImVec2(ImGui::GetScrollX(), ImGui::GetScrollY()),
              {}, {}, f.geometry.row_offsets, f.geometry.col_offsets, std::nullopt, false};
    if (p.row_offsets.size() < 2 || p.col_offsets.size() < 2) return result;

    // Layout: one rectangle for the whole grid, which takes the pointer.
    const ImVec2 size(f.row_header_width + p.col_offsets.back(), f.column_header_height + p.row_offsets.back());
    // A click acts at its press, on the cell under the pointer then: the release may come after
    // the grid has scrolled to the chosen cell, over another one. So only the toolkit's keyboard
    // activation counts as a click here.
    const bool clicked =
        ImGui::InvisibleButton("##grid", size) && !ImGui::IsMouseReleased(ImGuiMouseButton_Left);
    ImGui::SetItemAllowOverlap();
    const bool pressed = ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    const bool dragged = ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left);

    p.rows = visible_tracks(p.row_offsets, p.scroll.y, p.scroll.y + p.inner.GetHeight(), f.column_header_height);
    p.cols = visible_tracks(p.col_offsets, p.scroll.x, p.scroll.x + p.inner.GetWidth(), f.row_header_width);

    // 1. The cell area's background.
    p.fill(ImRect(p.screen_x(0), p.screen_y(0), p.screen_x(p.col_offsets.back()), p.screen_y(p.row_offsets.back())),
           f.palette.background);

    // 2. Grid lines along the bottom and right edges of the visible tracks.
    const float left = p.screen_x(p.col_edge(p.cols.first)), right = p.screen_x(p.col_edge(p.cols.end));
    const float top = p.screen_y(p.row_edge(p.rows.first)), bottom = p.screen_y(p.row_edge(p.rows.end));
    for (std::size_t r = p.rows.first; r < p.rows.end; ++r) {
        const float y = p.screen_y(p.row_edge(r + 1));
        p.fill(ImRect(left, y - 0.5f, right, y + 0.5f), f.palette.grid_line);
    }
    for (std::size_t c = p.cols.first; c < p.cols.end; ++c) {
        const float x = p.screen_x(p.col_edge(c + 1));
        p.fill(ImRect(x - 0.5f, top, x + 0.5f, bottom), f.palette.grid_line);
    }

    // 3. The visible cells, row by row.
    RowFinder row_finder(f.document.content, f.sheet, p.rows.first);
    for (std::size_t r = p.rows.first; r < p.rows.end; ++r) {
        RowWalker walker(row_finder.at(r));
        for (std::size_t c = p.cols.first; c < p.cols.end; ++c) draw_cell(p, r, c, walker.at(c));
    }

    // 4. The selection, when it is more than one cell.
    if (f.selection_min != f.selection_max) {
        const ImRect first = p.own_rect(f.selection_min.row, f.selection_min.column);
        const ImRect last = p.own_rect(f.selection_max.row, f.selection_max.column);
        const Color selection = from_vec4(ImGui::GetStyleColorVec4(ImGuiCol_HeaderActive));
        p.fill(ImRect(first.Min, last.Max), with_opacity(selection, SELECTION_FILL_OPACITY));
    }

    // 5. The cursor brought into view, clear of the headers.
    const ImRect cursor_rect = p.own_rect(f.cursor.row, f.cursor.column);
    if (f.scroll_to_cursor)
        p.request_scroll(ImRect(cursor_rect.Min.x - f.row_header_width, cursor_rect.Min.y - f.column_header_height,
                                cursor_rect.Max.x, cursor_rect.Max.y),
                         false);

    // 6. The cursor.
    if (p.rows.contains(f.cursor.row) && p.cols.contains(f.cursor.column))
        p.outline_inside(cursor_rect, CURSOR_OUTLINE_WIDTH, from_vec4(ImGui::GetStyleColorVec4(ImGuiCol_NavHighlight)));

    // 7. The in-cell editor.
    if (edit) result.outcome = draw_editor(p, *edit);

    // 8.-10. Headers and corner, over the cells.
    draw_headers(p);
    p.apply_scroll();

    // 11. The pointer: a press selects at once, a drag extends cell by cell.
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const float gx = p.scroll.x + (mouse.x - p.inner.Min.x) - f.row_header_width;
    const float gy = p.scroll.y + (mouse.y - p.inner.Min.y) - f.column_header_height;
    if ((pressed || clicked || dragged) && gx > 0 && gy > 0) {
        const bool extend = dragged && !pressed && !clicked ? true : ImGui::GetIO().KeyShift;
        result.click = GridClick{track_at(p.row_offsets, gy), track_at(p.col_offsets, gx),
                                 extend ? GridClickKind::Extend : GridClickKind::Select};
    }
    return result;
}

}  // namespace qelg
