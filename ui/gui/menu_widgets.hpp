// ui/gui/menu_widgets.hpp: drop-down menus of the window's menu-bar row and their items, recorded
// for the headless runner like the other widgets.
#pragma once

#include <functional>
#include <string_view>

namespace zavu::ui::gui {

// A menu button of the menu-bar row; `items` draws the open menu's content. A click on the button
// opens the menu below it; the menu closes at the next click anywhere other than on its button,
// a click on one of its items included (the item acts first), and when Escape is pressed (which
// stays in the frame's input for others). The text is the id.
void menu(std::string_view text, const std::function<void()>& items);

// An item of an open menu; true when activated. With `closes`, activating it also closes the
// menu, however it was activated; without, only a click does.
bool menu_item(std::string_view text, bool enabled = true, bool closes = true);

// A checkbox bound to `value`; true when the user changed it.
bool menu_checkbox(std::string_view text, bool& value);

void menu_separator();

}  // namespace zavu::ui::gui
