// ui/gui/panels.hpp: the window's panels, laid out from the edges inwards each frame.
#pragma once

#include <imgui.h>

#include <functional>

namespace zavu::ui::gui {

// Each call takes its panel off the remaining area; `central` takes the rest. Panels of the same
// kind stack inwards in call order. Heights of top and bottom panels follow their content as it was
// measured, so a change of height shows fully in the next frame, for which a repaint is requested.
class PanelLayout {
public:
    PanelLayout();  // the whole display

    // A full-width panel at the top whose content is the window's menu-bar row.
    void top_menu_bar(const char* id, const std::function<void()>& row);
    void top(const char* id, const std::function<void()>& body);
    void bottom(const char* id, const std::function<void()>& body);
    // A panel on the left, resizable by its right edge, at least `min_width` wide.
    void left(const char* id, float default_width, float min_width, const std::function<void()>& body);
    void central(const char* id, const std::function<void()>& body);

    ImVec2 remaining_min() const { return min_; }
    ImVec2 remaining_max() const { return max_; }

private:
    ImVec2 min_, max_;
};

}  // namespace zavu::ui::gui
