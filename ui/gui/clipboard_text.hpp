// ui/gui/clipboard_text.hpp: what the desktop clipboards share about the texts they carry.
#pragma once

#include <string>
#include <string_view>

namespace zavu::ui::gui {

// Older holders offer Latin-1 (X11's STRING); the program works in UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

}  // namespace zavu::ui::gui
