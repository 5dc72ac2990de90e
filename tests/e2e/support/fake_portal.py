#!/usr/bin/python3
"""Stand-in for the desktop portal's FileChooser and Settings, on the bus named by
DBUS_SESSION_BUS_ADDRESS.

Prints "ready" once it owns org.freedesktop.portal.Desktop. Every call is appended to
$FAKE_PORTAL_LOG as lines:
    call <method>
    parent <text>
    title <text>
    option <name> <signature> <python repr of the value>   (sorted by name)
    end
How it answers, by $FAKE_PORTAL_MODE:
    answer (default)  reply with the request handle, then send Response on it
    early             send Response on the handle before the reply
    other-handle      reply with another handle and answer on that one
    error             fail the call with org.freedesktop.DBus.Error.Failed
    bad-reply         reply with a string instead of an object path
    bad-response      send a Response whose body is not (u, a{sv})
    vanish            reply with the handle, then quit without answering
The Response carries $FAKE_PORTAL_CODE (0 when unset) and, when $FAKE_PORTAL_URIS is set, its
lines as the "uris" result.

Settings.Read("org.freedesktop.appearance", "color-scheme") answers $FAKE_PORTAL_COLOR_SCHEME,
written TYPE:VALUE[:DEPTH] (u:1, s:dark, u:1:2 for a number inside two variants; one variant
when DEPTH is left out), or fails with org.freedesktop.portal.Error.NotFound when it is unset.
Tests make the portal send SettingChanged(namespace, key, value) by calling
org.zavu.FakePortal.EmitSettingChanged with those three arguments on the same object.
"""
import os

import dbus
import dbus.lowlevel
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
OBJECT_PATH = "/org/freedesktop/portal/desktop"
CHOOSER = "org.freedesktop.portal.FileChooser"
REQUEST = "org.freedesktop.portal.Request"
SETTINGS = "org.freedesktop.portal.Settings"
CONTROL = "org.zavu.FakePortal"

MODE = os.environ.get("FAKE_PORTAL_MODE", "answer")
LOG = os.environ.get("FAKE_PORTAL_LOG")


def signature(value):
    if isinstance(value, dbus.Boolean):
        return "b"
    if isinstance(value, dbus.Byte):
        return "y"
    if isinstance(value, dbus.UInt32):
        return "u"
    if isinstance(value, dbus.Int32):
        return "i"
    if isinstance(value, dbus.ObjectPath):
        return "o"
    if isinstance(value, dbus.String):
        return "s"
    if isinstance(value, dbus.Struct):
        return "(" + "".join(signature(v) for v in value) + ")"
    if isinstance(value, dbus.Dictionary):
        return "a{" + str(value.signature) + "}"
    if isinstance(value, dbus.Array):
        return "a" + str(value.signature)
    return "?"


def plain(value):
    if isinstance(value, dbus.Array) and value.signature == "y":
        return bytes(int(v) for v in value)
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.UInt32, dbus.Int32)):
        return int(value)
    if isinstance(value, dbus.String):
        return str(value)
    if isinstance(value, dbus.Struct):
        return tuple(plain(v) for v in value)
    if isinstance(value, dbus.Dictionary):
        return {plain(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Array):
        return [plain(v) for v in value]
    return value


def log_call(method, parent, title, options):
    if not LOG:
        return
    with open(LOG, "a", encoding="utf-8") as out:
        out.write(f"call {method}\nparent {parent}\ntitle {title}\n")
        for name in sorted(options):
            value = options[name]
            out.write(f"option {name} {signature(value)} {plain(value)!r}\n")
        out.write("end\n")


def results():
    out = dbus.Dictionary({}, signature="sv")
    if "FAKE_PORTAL_URIS" in os.environ:
        uris = os.environ["FAKE_PORTAL_URIS"].split("\n")
        out["uris"] = dbus.Array(uris, signature="s", variant_level=1)
    return out


def color_scheme():
    spec = os.environ.get("FAKE_PORTAL_COLOR_SCHEME")
    if spec is None:
        return None
    parts = spec.split(":")
    kind, text = parts[0], parts[1]
    depth = int(parts[2]) if len(parts) > 2 else 1
    if kind == "u":
        return dbus.UInt32(int(text), variant_level=depth)
    if kind == "i":
        return dbus.Int32(int(text), variant_level=depth)
    return dbus.String(text, variant_level=depth)


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, OBJECT_PATH)
        self.bus = bus

    def respond(self, handle):
        message = dbus.lowlevel.SignalMessage(handle, REQUEST, "Response")
        if MODE == "bad-response":
            message.append("nothing", signature="s")
        else:
            message.append(dbus.UInt32(int(os.environ.get("FAKE_PORTAL_CODE", "0"))), results(),
                           signature="ua{sv}")
        self.bus.send_message(message)
        return False

    def handle_for(self, sender, options):
        token = str(options.get("handle_token", "t"))
        return f"{OBJECT_PATH}/request/{sender[1:].replace('.', '_')}/{token}"

    def request(self, method, parent, title, options, sender):
        log_call(method, parent, title, options)
        if MODE == "error":
            raise dbus.exceptions.DBusException("the stand-in portal fails on purpose",
                                                name="org.freedesktop.DBus.Error.Failed")
        if MODE == "bad-reply":
            return dbus.String("not a handle")
        handle = self.handle_for(sender, options)
        if MODE == "other-handle":
            handle = f"{OBJECT_PATH}/request/elsewhere/r1"
        if MODE == "early":
            self.respond(handle)
        elif MODE == "vanish":
            GLib.timeout_add(100, loop.quit)  # the process ends, and its bus name with it
        else:
            GLib.timeout_add(50, self.respond, handle)
        return dbus.ObjectPath(handle)

    @dbus.service.method(CHOOSER, in_signature="ssa{sv}", out_signature=None, sender_keyword="sender")
    def OpenFile(self, parent, title, options, sender=None):
        return self.request("OpenFile", parent, title, options, sender)

    @dbus.service.method(CHOOSER, in_signature="ssa{sv}", out_signature=None, sender_keyword="sender")
    def SaveFile(self, parent, title, options, sender=None):
        return self.request("SaveFile", parent, title, options, sender)

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature=None)
    def Read(self, namespace, key):
        value = color_scheme()
        if namespace != "org.freedesktop.appearance" or key != "color-scheme" or value is None:
            raise dbus.exceptions.DBusException("Requested setting not found",
                                                name="org.freedesktop.portal.Error.NotFound")
        return value

    @dbus.service.signal(SETTINGS, signature="ssv")
    def SettingChanged(self, namespace, key, value):
        pass

    @dbus.service.method(CONTROL, in_signature="ssv", out_signature="")
    def EmitSettingChanged(self, namespace, key, value):
        self.SettingChanged(namespace, key, value)


DBusGMainLoop(set_as_default=True)
session = dbus.SessionBus()
name = dbus.service.BusName(BUS_NAME, session, do_not_queue=True)
portal = Portal(session)
loop = GLib.MainLoop()
print("ready", flush=True)
loop.run()
