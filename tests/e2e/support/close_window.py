#!/usr/bin/python3
"""Sends the window manager's close message (WM_DELETE_WINDOW) to the window whose id is the
first argument, on the display named by DISPLAY."""
import sys

from Xlib import X, display, protocol

d = display.Display()
window = d.create_resource_object('window', int(sys.argv[1]))
protocols = d.intern_atom('WM_PROTOCOLS')
delete = d.intern_atom('WM_DELETE_WINDOW')
window.send_event(protocol.event.ClientMessage(window=window, client_type=protocols,
                                               data=(32, [delete, X.CurrentTime, 0, 0, 0])),
                  event_mask=X.NoEventMask)
# A round trip, not a flush: a server that sees this connection hang up before it has read the
# request drops it, so a sender that exits at once would lose the message on a busy machine.
# A window manager stays connected; this stand-in waits until the server has taken it.
d.sync()
