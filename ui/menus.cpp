#include "ui/menus.hpp"

#include "ui/gui/widgets.hpp"
#include "ui/i18n.hpp"
#include "ui/shell.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace zavu::ui {

float zoom_in(float zoom) { return std::min(zoom * ZOOM_STEP, MAX_ZOOM); }
float zoom_out(float zoom) { return std::max(zoom / ZOOM_STEP, MIN_ZOOM); }

unsigned zoom_percent(float zoom) {
    const float percent = zoom * 100.0f;
    return static_cast<unsigned>(std::lround(percent));
}

namespace {

// The toolkit's text has no bold face at menu size: the text drawn twice, a pixel apart.
void strong_label(std::string_view text) {
    gui::label(text);
    const ImVec2 at = ImGui::GetItemRectMin();
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + 1.0f, at.y), ImGui::GetColorU32(ImGuiCol_Text), text.data(),
                                        text.data() + text.size());
}

}  // namespace

void draw_status(float zoom, bool show_editing) {
    const std::string percent = tr("{percent}%", {{"percent", std::to_string(zoom_percent(zoom))}});
    const std::string_view editing = tr("Editing");
    const ImGuiStyle& style = ImGui::GetStyle();
    // Laid out from the right edge leftwards: the percentage, then the separator and "Editing".
    float width = gui::label_width(percent) + style.ItemSpacing.x;
    if (show_editing) width += gui::label_width(editing) + 1.0f + 2 * style.ItemSpacing.x + 1.0f;
    const float right = ImGui::GetWindowContentRegionMax().x;
    const float start = std::max(ImGui::GetCursorPosX(), right - width);
    ImGui::SetCursorPosX(start);
    if (show_editing) {
        strong_label(editing);
        ImGui::Separator();
    }
    gui::label(percent);
}

}  // namespace zavu::ui
