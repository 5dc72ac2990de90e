// ui/gui/x11_clipboard.hpp: the X11 CLIPBOARD selection, read and offered over a connection of
// our own, so that texts of any size travel (in INCR chunks where the server's request limit is
// smaller than the text). SDL's own X11 clipboard reads no INCR transfer and cannot offer a text
// larger than one request.
#pragma once

#include "ui/gui/frame.hpp"

#include <memory>
#include <string>

namespace zavu::ui::gui {

class X11Clipboard {
public:
    // None when libX11 cannot be loaded or the display (DISPLAY) cannot be opened.
    static std::unique_ptr<X11Clipboard> open();
    ~X11Clipboard();
    X11Clipboard(const X11Clipboard&) = delete;
    X11Clipboard& operator=(const X11Clipboard&) = delete;

    // The clipboard's text: empty when nobody holds the clipboard. Blocks until the holder has
    // handed it over; a holder that falls silent for a few seconds gives NoAnswer.
    ClipboardRead text();
    // Takes the clipboard with `text`, which is served to every program that asks until another
    // program takes the clipboard.
    void set_text(std::string text);

    struct Worker;

private:
    explicit X11Clipboard(std::unique_ptr<Worker> worker);
    std::unique_ptr<Worker> worker_;
};

}  // namespace zavu::ui::gui
