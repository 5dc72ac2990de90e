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
    forged            before its reply, have another connection send a Response with the file
                      file:///forged.ods on the handle, straight to the caller and broadcast,
                      after a forged NameOwnerChanged that hands the portal's name to it; then
                      answer as usual
    hand-over         reply with the handle, then let another connection take the portal's
                      name over, then send Response on the handle straight to the caller
The Response carries $FAKE_PORTAL_CODE (0 when unset) and, when $FAKE_PORTAL_URIS is set, its
lines as the "uris" result.

Settings.Read("org.freedesktop.appearance", "color-scheme") answers $FAKE_PORTAL_COLOR_SCHEME,
written TYPE:VALUE[:DEPTH] (u:1, s:dark, u:1:2 for a number inside two variants; one variant
when DEPTH is left out), or fails with org.freedesktop.portal.Error.NotFound when it is unset.
Tests make the portal send SettingChanged(namespace, key, value) by calling
org.zavu.FakePortal.EmitSettingChanged with those three arguments on the same object.
SendSettingChangedDirectly sends it from the portal's connection straight to every other
connection on the bus instead; ForgeSettingChanged has another connection, which owns no name,
send it that way and broadcast, after a forged NameOwnerChanged as in the "forged" mode. Each
returns once the bus has passed the signals on.

$FAKE_PORTAL_OWNERSHIP: "replaceable" lets a later portal take the name over; "replace" takes it
over from such a portal.
"""
import os

import dbus
import dbus.bus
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

BUS = "org.freedesktop.DBus"
BUS_PATH = "/org/freedesktop/DBus"

MODE = os.environ.get("FAKE_PORTAL_MODE", "answer")
LOG = os.environ.get("FAKE_PORTAL_LOG")
OWNERSHIP = os.environ.get("FAKE_PORTAL_OWNERSHIP", "")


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


def others(connection):
    """The unique names of the other connections on the bus, this process's own left out."""
    names = connection.call_blocking(BUS, BUS_PATH, BUS, "ListNames", "", ())
    mine = {session.get_unique_name()}
    if stranger is not None:
        mine.add(stranger.get_unique_name())
    return [str(n) for n in names if n.startswith(":") and n not in mine]


def send_signal(connection, destination, path, interface, member, signature, *args):
    message = dbus.lowlevel.SignalMessage(path, interface, member)
    if destination is not None:
        message.set_destination(destination)
    message.append(*args, signature=signature)
    connection.send_message(message)


def routed(connection):
    """Returns once the bus has passed on everything that the connection sent before."""
    connection.call_blocking(BUS, BUS_PATH, BUS, "GetId", "", ())


def second_connection():
    """A connection of this process other than the portal's."""
    global stranger
    if stranger is None:
        stranger = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
    return stranger


def forge(destinations, path, interface, member, signature, *args):
    """What another program on the bus can do: claim that the portal's name is its own now, then
    send the portal's signal, straight to each destination (past their match rules) and
    broadcast."""
    forger = second_connection()
    for destination in destinations:
        send_signal(forger, destination, BUS_PATH, BUS, "NameOwnerChanged", "sss",
                    BUS_NAME, session.get_unique_name(), forger.get_unique_name())
        send_signal(forger, destination, path, interface, member, signature, *args)
    send_signal(forger, None, path, interface, member, signature, *args)
    routed(forger)


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, OBJECT_PATH)
        self.bus = bus

    def respond(self, handle, destination=None):
        message = dbus.lowlevel.SignalMessage(handle, REQUEST, "Response")
        if destination is not None:
            message.set_destination(destination)
        if MODE == "bad-response":
            message.append("nothing", signature="s")
        else:
            message.append(dbus.UInt32(int(os.environ.get("FAKE_PORTAL_CODE", "0"))), results(),
                           signature="ua{sv}")
        self.bus.send_message(message)
        return False

    def hand_over(self, handle, caller):
        # The bus has told everybody of the new owner by the time it answers the request. Sent
        # straight to the caller, as the desktop's portal sends it, the answer gets past the
        # caller's match rule, which names the portal.
        second_connection().request_name(BUS_NAME, dbus.bus.NAME_FLAG_REPLACE_EXISTING |
                                         dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
        return self.respond(handle, caller)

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
        if MODE == "forged":
            uris = dbus.Array(["file:///forged.ods"], signature="s", variant_level=1)
            forge([sender], handle, REQUEST, "Response", "ua{sv}", dbus.UInt32(0),
                  dbus.Dictionary({"uris": uris}, signature="sv"))
        if MODE == "early":
            self.respond(handle)
        elif MODE == "hand-over":
            GLib.timeout_add(50, self.hand_over, handle, sender)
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

    @dbus.service.method(CONTROL, in_signature="ssv", out_signature="")
    def SendSettingChangedDirectly(self, namespace, key, value):
        for destination in others(session):
            send_signal(session, destination, OBJECT_PATH, SETTINGS, "SettingChanged", "ssv",
                        namespace, key, value)
        routed(session)

    @dbus.service.method(CONTROL, in_signature="ssv", out_signature="")
    def ForgeSettingChanged(self, namespace, key, value):
        forge(others(session), OBJECT_PATH, SETTINGS, "SettingChanged", "ssv", namespace, key, value)


DBusGMainLoop(set_as_default=True)
session = dbus.SessionBus()
stranger = None
name = dbus.service.BusName(BUS_NAME, session, allow_replacement=OWNERSHIP == "replaceable" or MODE == "hand-over",
                            replace_existing=OWNERSHIP == "replace", do_not_queue=True)
portal = Portal(session)
loop = GLib.MainLoop()
print("ready", flush=True)
loop.run()
