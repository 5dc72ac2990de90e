#include "ui/shell.hpp"

#include "ui/gui/text_bound.hpp"
#include "ui/gui/widgets.hpp"
#include "ui/i18n.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <imgui.h>

#include <algorithm>

namespace zavu::ui {

namespace {

// At least one character that is not Unicode White_Space.
bool has_visible_text(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) return true;  // malformed bytes count as visible
    }
    return false;
}

}  // namespace

std::string window_title(std::optional<std::string_view> document_title, std::optional<std::string_view> file_name,
                         bool dirty, std::string_view app_id) {
    std::optional<std::string_view> name;
    if (document_title && has_visible_text(*document_title)) name = document_title;
    else if (file_name) name = file_name;
    if (!name) return std::string(app_id);
    std::string title;
    if (dirty) title += DIRTY_MARKER;
    title += *name;
    title += " \u2014 ";
    title += app_id;
    return title;
}

void draw_error_banner(std::optional<std::string>& banner) {
    // A copy (Dismiss clears the original mid-row), of no more than the banner shows.
    const std::string message = gui::bounded_text(*banner);
    const std::string_view dismiss = tr("Dismiss");
    const ImGuiStyle& style = ImGui::GetStyle();
    gui::colored_label(gui::visuals().error_text, "\u26A0");
    ImGui::SameLine();
    // The message and the button share the row when they fit; otherwise the message wraps and
    // the button goes below it.
    const float available = ImGui::GetContentRegionAvail().x;
    const float needed = gui::label_width(message) + style.ItemSpacing.x + gui::button_width(dismiss);
    if (needed <= available) {
        gui::label(message);
        ImGui::SameLine();
    } else {
        // Wrapped, the message is cut to a quarter of the window's height, so that the banner
        // keeps its place and Dismiss below it stays in view.
        const float most = std::max(ImGui::GetTextLineHeight(), ImGui::GetMainViewport()->WorkSize.y / 4);
        gui::wrapped_label(gui::cut_to_fit(
            message, [&](std::string_view part) { return gui::drawn_height(part, available) <= most; }));
    }
    if (gui::button(dismiss)) banner.reset();
}

bool draw_empty_state(std::string_view app_id, std::string_view kind_name) {
    ImGui::Dummy(ImVec2(0.0f, ImGui::GetContentRegionAvail().y * 0.3f));
    gui::center_next(gui::heading_width(app_id));
    gui::heading(app_id);
    const std::string_view kind = tr(kind_name);
    gui::center_next(gui::label_width(kind));
    gui::label(kind);
    ImGui::Dummy(ImVec2(0.0f, 12.0f));
    const std::string_view open = tr("Open a document…");
    gui::center_next(gui::button_width(open));
    return gui::button(open);
}

}  // namespace zavu::ui
