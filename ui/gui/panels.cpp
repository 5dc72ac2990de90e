/*
 * Places the window's panels each frame by shrinking a remaining rectangle, which starts as the
 * main viewport's work area, as each panel is drawn. Top and bottom panels take their height from
 * the ImGui window after drawing; when it differs from the last frame's, the state's
 * layout_changed flag asks for another frame. `central` takes all that remains and leaves the area
 * empty, so it belongs last.
 */
#include "ui/gui/panels.hpp"

#include "ui/gui/state.hpp"

#include <imgui_internal.h>

#include <algorithm>

namespace zavu::ui::gui {

namespace {

// Fixed, untitled panels that keep no settings, and that are not raised over other windows when
// clicked.
constexpr ImGuiWindowFlags PANEL_FLAGS = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus;

// The height the panel had when it was last drawn; 0 before that.
float last_height(const char* id) {
    // A window not drawn yet has no entry, which gives the 0.
    const ImGuiWindow* window = ImGui::FindWindowByName(id);
    return window ? window->Size.y : 0.0f;
}

void repaint_if_changed(float before, float after) {
    if (before != after) {
        // The layout around the panel used the old height this frame; the next one corrects it.
        if (GuiState* state = current_state()) state->layout_changed = true;
    }
}

}  // namespace

PanelLayout::PanelLayout() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    min_ = viewport->WorkPos;
    max_ = ImVec2(viewport->WorkPos.x + viewport->WorkSize.x, viewport->WorkPos.y + viewport->WorkSize.y);
}

void PanelLayout::top_menu_bar(const char* id, const std::function<void()>& row) {
    // The panel is exactly its menu-bar row: one standard widget height.
    const float height = ImGui::GetFrameHeight();
    ImGui::SetNextWindowPos(min_);
    ImGui::SetNextWindowSize(ImVec2(max_.x - min_.x, height));
    // Padding, border and minimum size are zeroed so that the window is exactly the one frame
    // height wide row and no default minimum enlarges it.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0.0f, 0.0f));
    if (ImGui::Begin(id, nullptr, PANEL_FLAGS | ImGuiWindowFlags_MenuBar | ImGuiWindowFlags_NoResize |
                                      ImGuiWindowFlags_NoScrollbar)) {
        if (ImGui::BeginMenuBar()) {
            row();
            ImGui::EndMenuBar();
        }
    }
    // End and the four pops run whatever Begin returned, as ImGui requires.
    ImGui::End();
    ImGui::PopStyleVar(4);
    min_.y += height;
}

// A full-width panel at the top or bottom of the remaining area, as tall as its content; returns
// its height.
static float edge_panel(const char* id, ImVec2 min, ImVec2 max, bool at_top, const std::function<void()>& body) {
    const float width = max.x - min.x;
    const float before = last_height(id);
    if (at_top) ImGui::SetNextWindowPos(min);
    else ImGui::SetNextWindowPos(ImVec2(min.x, max.y), ImGuiCond_Always, ImVec2(0.0f, 1.0f));
    // Width is fixed; height may range from 0 to the whole remaining height.
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, std::max(0.0f, max.y - min.y)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::Begin(id, nullptr, PANEL_FLAGS | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize);
    body();
    // AlwaysAutoResize sizes the window from content measured before, so a change shows here one
    // frame late: 40 last frame and 58 now sets layout_changed.
    const float height = ImGui::GetWindowHeight();
    ImGui::End();
    ImGui::PopStyleVar();
    repaint_if_changed(before, height);
    return height;
}

void PanelLayout::top(const char* id, const std::function<void()>& body) { min_.y += edge_panel(id, min_, max_, true, body); }

void PanelLayout::bottom(const char* id, const std::function<void()>& body) {
    max_.y -= edge_panel(id, min_, max_, false, body);
}

void PanelLayout::left(const char* id, float default_width, float min_width, const std::function<void()>& body) {
    const float height = std::max(0.0f, max_.y - min_.y);
    const float max_width = std::max(min_width, max_.x - min_.x);
    ImGui::SetNextWindowPos(min_);
    // The default width applies only when the window appears; afterwards ImGui keeps the width the
    // user dragged, clamped by the constraints below.
    ImGui::SetNextWindowSize(ImVec2(default_width, height), ImGuiCond_Appearing);
    ImGui::SetNextWindowSizeConstraints(ImVec2(min_width, height), ImVec2(max_width, height));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::Begin(id, nullptr, PANEL_FLAGS);
    body();
    // The panel's current width is taken off, so the next panel starts at its right edge.
    const float width = ImGui::GetWindowWidth();
    ImGui::End();
    ImGui::PopStyleVar();
    min_.x += width;
}

void PanelLayout::central(const char* id, const std::function<void()>& body) {
    ImGui::SetNextWindowPos(min_);
    ImGui::SetNextWindowSize(ImVec2(std::max(0.0f, max_.x - min_.x), std::max(0.0f, max_.y - min_.y)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin(id, nullptr, PANEL_FLAGS | ImGuiWindowFlags_NoResize);
    body();
    ImGui::End();
    ImGui::PopStyleVar(2);
    // Nothing remains after the central panel.
    min_ = max_;
}

}  // namespace zavu::ui::gui
