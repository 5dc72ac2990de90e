// app/view/input.hpp: the sheet view's input of one frame: pointer selection on the grid, the
// navigation keys, typing, Enter, F2 and Delete, and the clipboard events.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <variant>

#include "app/view/view.hpp"
#include "app/view/view_types.hpp"
#include "ui/edit.hpp"
#include "ui/gui/frame.hpp"

namespace qelg {

using ClipboardEvent = std::variant<zavu::ui::gui::Copy, zavu::ui::gui::Cut, zavu::ui::gui::Paste>;

// A walk over a frame's events for its Copy, Cut and Paste requests.
struct ClipboardEvents {
    std::span<const zavu::ui::gui::Event> events;
    std::size_t next = 0;
};

// The next clipboard request in arrival order (a Paste with a copy of its text); none at the end.
std::optional<ClipboardEvent> next_clipboard_event(ClipboardEvents& events);

// Runs after the grid, with the click it reported, whether an edit was open before the grid was
// drawn, and the frame's input (null outside a runner: then only the click counts). Nothing is
// taken out of the frame; other widgets see the same events.
void handle_grid_input(SheetView& view, std::optional<GridClick> click, bool edit_was_open,
                       zavu::ui::UndoHistory& history, bool modal_open, const zavu::ui::gui::Frame* input);

}  // namespace qelg
