// ui/gui/wayland_clipboard.hpp: the Wayland selection, read and offered through a data device of
// our own on the window's display connection, so that texts of any size travel whole. SDL's
// own Wayland clipboard gives up on a holder that pauses while it writes, and can stop offering
// after a paste.
#pragma once

#include "ui/gui/frame.hpp"

#include <memory>
#include <optional>
#include <string>

struct wl_display;

namespace zavu::ui::gui {

class WaylandClipboard {
public:
    // None when libwayland-client cannot be loaded or the display has no seat or no data device
    // manager. `display` is the window's connection: only its input gives the serials that a
    // compositor asks for when a client takes the selection. Called on the thread that runs the
    // window's event loop, before that loop starts.
    static std::unique_ptr<WaylandClipboard> open(wl_display* display);
    ~WaylandClipboard();
    WaylandClipboard(const WaylandClipboard&) = delete;
    WaylandClipboard& operator=(const WaylandClipboard&) = delete;

    // The selection's text: empty when nobody holds it. Blocks until the holder has handed it
    // over; a holder that falls silent for a few seconds gives NoAnswer. None when the holder
    // closed the transfer without a byte, which may be an empty text or a compositor that serves
    // only another data device of this program (weston): the window's own reader decides.
    std::optional<ClipboardRead> text();
    // Takes the selection with `text`, which is served to every program that asks until another
    // program takes the selection.
    void set_text(std::string text);

    struct Worker;

private:
    explicit WaylandClipboard(std::unique_ptr<Worker> worker);
    std::unique_ptr<Worker> worker_;
};

}  // namespace zavu::ui::gui
