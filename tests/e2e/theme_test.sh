#!/usr/bin/env bash
# The desktop's colour scheme under Xvfb, from a stand-in portal on a private session bus: the
# sheet grid opens dark ((30, 30, 30)) when the portal says 1 and white when it says 0; a
# SettingChanged turns it without any input; other settings, values that are not numbers and a
# SettingChanged that another program sends straight to the window's connection change nothing;
# the waiting watcher costs no CPU; when the bus goes away the watcher thread ends and the window
# keeps its theme. Without a bus, or with a portal that answers nonsense, the window opens in the
# toolkit's own (dark) theme.
# Usage: theme_test.sh PATH-TO-QELG. Screenshots go to $QELG_SCREENSHOT_DIR when set.
set -euo pipefail

qelg=$1
support="${QELG_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}/tests/e2e/support"
source "$support/desktop.sh"
require_desktop_tools dbus-send

start_work
start_display
bus_pid=
portal_pid=
app_pid=

stop_portal_and_bus() {
  [ -n "$portal_pid" ] && stop_pid "$portal_pid"
  portal_pid=
  [ -n "$bus_pid" ] && stop_pid "$bus_pid"
  bus_pid=
  return 0
}

# The unique names of the program's connections to the bus.
app_bus_names() {
  local name pid
  for name in $(DBUS_SESSION_BUS_ADDRESS=$bus dbus-send --session --print-reply --dest=org.freedesktop.DBus \
      /org/freedesktop/DBus org.freedesktop.DBus.ListNames | grep -o '":[0-9.]*"' | tr -d '"'); do
    pid=$(DBUS_SESSION_BUS_ADDRESS=$bus dbus-send --session --print-reply --dest=org.freedesktop.DBus \
      /org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID "string:$name" 2>/dev/null |
      awk '/uint32/ { print $2 }')
    [ "$pid" = "$app_pid" ] && echo "$name"
  done
  return 0
}

setting_changed() {  # namespace key dbus-send-typed-value
  DBUS_SESSION_BUS_ADDRESS=$bus dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop \
    /org/freedesktop/portal/desktop org.zavu.FakePortal.EmitSettingChanged "string:$1" "string:$2" "variant:$3" \
    >/dev/null || fail "the stand-in portal did not take EmitSettingChanged"
}

# A one-cell spreadsheet, so that the grid fills the window.
"$py" - "$work/theme.ods" <<'PY'
import sys, zipfile
office = "urn:oasis:names:tc:opendocument:xmlns:office:1.0"
content = ('<?xml version="1.0" encoding="UTF-8"?>'
           f'<office:document-content xmlns:office="{office}"'
           ' xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"'
           ' xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2">'
           '<office:body><office:spreadsheet><table:table table:name="Sheet1"><table:table-row>'
           '<table:table-cell office:value-type="string"><text:p>theme</text:p></table:table-cell>'
           '</table:table-row></table:table></office:spreadsheet></office:body></office:document-content>')
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
    z.writestr("content.xml", content, compress_type=zipfile.ZIP_DEFLATED)
PY

start_app() {  # bus address, screenshot name, optional document; leaves app_pid and win set
  "${qelg_env[@]}" DBUS_SESSION_BUS_ADDRESS="$1" "$qelg" ${3:+"$3"} </dev/null >"$work/$2.out" 2>"$work/$2.err" &
  app_pid=$!
  pids+=("$app_pid")
  win=$(find_window) || fail "no window of class qelg appeared ($(cat "$work/$2.err"))"
  for _ in $(seq 60); do
    sleep 0.5
    shoot "$2"
    [ "$(DISPLAY=$display convert "$shots/$2.png" -format %k info:)" -gt 8 ] && break
  done
  # A loaded machine may draw the window some frames before the document is in it.
  if [ -n "${3:-}" ]; then
    wait_title "$win" "$(basename "$3") — qelg" || fail "$2: the document did not open ($(cat "$work/$2.err"))"
  fi
  settle "$2"
}

# Shoots until two screenshots in a row agree: the frames after the first have settled the layout.
settle() {
  for _ in $(seq 50); do
    cp "$shots/$1.png" "$work/previous.png"
    sleep 0.2
    shoot "$1"
    [ "$(convert "$work/previous.png" "$shots/$1.png" -metric AE -compare -format %[distortion] info: 2>/dev/null)" = 0 ] &&
      return 0
  done
  fail "$1: the window kept changing"
}

stop_app() {
  stop_pid "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=
}

shoot() { DISPLAY=$display import -window "$win" "$shots/$1.png"; }

# How many pixels of the window have the colour "R,G,B".
pixels() { convert "$shots/$1.png" -fill black +opaque "rgb($2)" -fill white -opaque "rgb($2)" -format '%[fx:int(mean*w*h+0.5)]' info:; }

# The grid's background is dark, (30, 30, 30), over most of the window, and nowhere white; or the
# other way round.
grid_is() {  # dark|white, screenshot name
  local dark white
  dark=$(pixels "$2" 30,30,30)
  white=$(pixels "$2" 255,255,255)
  grid="$dark pixels (30, 30, 30), $white white"
  if [ "$1" = dark ]; then [ "$dark" -gt 200000 ] && [ "$white" -lt 1000 ]
  else [ "$white" -gt 200000 ] && [ "$dark" -lt 1000 ]; fi
}

# Shoots until the grid is dark (or white) or 5 s have passed; the last count goes to $grid.
wait_for_grid() {
  for _ in $(seq 25); do
    shoot "$2"
    grid_is "$1" "$2" && return 0
    sleep 0.2
  done
  return 1
}

# The empty window's background, left of the empty state's text: "R G B".
background() {
  convert "$shots/$1.png" -crop 1x1+12+400 -depth 8 -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info:
}

is_dark() { read -r r g b <<<"$1"; [ "$r" -lt 60 ] && [ "$g" -lt 60 ] && [ "$b" -lt 60 ]; }
is_light() { read -r r g b <<<"$1"; [ "$r" -gt 200 ] && [ "$g" -gt 200 ] && [ "$b" -gt 200 ]; }

watcher_threads() { cat /proc/"$app_pid"/task/*/comm 2>/dev/null | grep -cx zavu-theme || true; }

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# 1. The portal says 1, inside a second VARIANT: dark from the first frame.
start_bus
start_portal FAKE_PORTAL_COLOR_SCHEME=u:1:2
start_app "$bus" dark-at-start "$work/theme.ods"
grid_is dark dark-at-start || fail "with the portal's 1 the grid starts with $grid"
echo "ok: the portal's 1 -> dark grid at start ($grid)"
[ "$(watcher_threads)" = 1 ] || fail "no thread named zavu-theme: $(cat /proc/"$app_pid"/task/*/comm | tr '\n' ' ')"
echo "ok: the thread zavu-theme runs"

# 2. The waiting watcher costs nothing.
before=$(cpu_ticks "$app_pid")
sleep 10
after=$(cpu_ticks "$app_pid")
hz=$(getconf CLK_TCK)
echo "idle: $((after - before)) ticks of 1/$hz s over 10 s"
[ $((after - before)) -le $((hz / 20)) ] || fail "the idle window used $((after - before)) ticks of CPU in 10 s"

# 3. The desktop turns light: one SettingChanged, no input.
setting_changed org.freedesktop.appearance color-scheme uint32:0
wait_for_grid white white-after-change || fail "after SettingChanged 0 the grid has $grid"
echo "ok: SettingChanged 0 -> white grid without input ($grid)"

# 4. Other settings, other namespaces and a STRING change nothing; the watcher keeps going.
setting_changed org.freedesktop.appearance accent-color uint32:1
setting_changed org.gnome.desktop.interface color-scheme uint32:1
setting_changed org.freedesktop.appearance color-scheme string:dark
# Another program sends dark straight to each of the program's connections.
names=$(app_bus_names)
[ -n "$names" ] || fail "the program has no connection to the bus"
for name in $names; do
  DBUS_SESSION_BUS_ADDRESS=$bus dbus-send --session --type=signal --dest="$name" /org/freedesktop/portal/desktop \
    org.freedesktop.portal.Settings.SettingChanged string:org.freedesktop.appearance string:color-scheme \
    variant:uint32:1 || fail "dbus-send could not send to $name"
done
sleep 1
shoot ignored
grid_is white ignored ||
  fail "a change that is not the colour scheme's number, or not the portal's, left the grid with $grid"
echo "ok: another key, another namespace, a STRING and another program's change do nothing"
setting_changed org.freedesktop.appearance color-scheme uint32:1
wait_for_grid dark dark-after-change || fail "after SettingChanged 1 the grid has $grid"
echo "ok: SettingChanged 1 -> dark grid again ($grid)"

# 5. The bus goes away: the watcher ends, the window stays as it was and keeps drawing.
stop_portal_and_bus
for _ in $(seq 50); do [ "$(watcher_threads)" = 0 ] && break; sleep 0.1; done
[ "$(watcher_threads)" = 0 ] || fail "the zavu-theme thread outlived the bus"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended with the bus"
DISPLAY=$display xdotool mousemove --window "$win" 500 300
sleep 1
shoot after-bus
grid_is dark after-bus || fail "after the bus went away the grid has $grid"
echo "ok: the bus went away -> the watcher ended, the grid stays dark"
stop_app

# 6. The portal says 0 (no preference): light from the first frame, with a document or without.
start_bus
start_portal FAKE_PORTAL_COLOR_SCHEME=u:0
start_app "$bus" white-at-start "$work/theme.ods"
grid_is white white-at-start || fail "with the portal's 0 the grid starts with $grid"
echo "ok: the portal's 0 -> white grid at start ($grid)"
stop_app
start_app "$bus" light-empty
colour=$(background light-empty)
is_light "$colour" || fail "with the portal's 0 the empty window starts with background ($colour)"
echo "ok: the portal's 0 -> light empty window at start, background ($colour)"
stop_app
stop_portal_and_bus

# 7. Answers that are no number, no portal, no bus: the toolkit's theme, and the window opens.
for answer in s:dark u:1:5 none nobus; do
  case $answer in
    none) start_bus; address=$bus ;;
    nobus) address=unix:path=$work/no-such-bus ;;
    *) start_bus; start_portal FAKE_PORTAL_COLOR_SCHEME="$answer"; address=$bus ;;
  esac
  start_app "$address" "unknown-$answer"
  colour=$(background "unknown-$answer")
  is_dark "$colour" || fail "with '$answer' the window starts with background ($colour), not the toolkit's"
  echo "ok: $answer -> the toolkit's theme, background ($colour)"
  stop_app
  stop_portal_and_bus
done
echo "theme test passed"
