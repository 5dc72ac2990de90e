#!/usr/bin/env bash
# The real program under Xvfb with a desktop of stand-ins: a private session bus with the stand-in
# portal (tests/e2e/support/fake_portal.py) and a stand-in zenity first on PATH. The empty
# state's "Open a document…" asks the portal, which answers with a file:// URI, and the document
# opens; without a session bus zenity is asked instead; a file named on the command line opens
# at start.
# Usage: file_dialog_test.sh PATH-TO-QELG
set -euo pipefail

qelg=$1
py=/usr/bin/python3  # the system interpreter, which has python3-dbus, GLib and python3-xlib
support="${QELG_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}/tests/e2e/support"
corpus="${QELG_CORPUS_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)/shared/corpus}"
for tool in Xvfb xdotool dbus-daemon import convert; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (bash scripts/setup --tests installs it)"; exit 1; }
done
"$py" -c 'import dbus, Xlib; from gi.repository import GLib' 2>/dev/null ||
  { echo "FAIL: python3-dbus, python3-gi or python3-xlib is missing"; exit 1; }

work=$(mktemp -d)
mkdir -p "$work/runtime" "$work/bin" "$work/docs dir"
chmod 700 "$work/runtime"
ln -s "$support/zenity" "$work/bin/zenity"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
display=":$(head -n1 "$work/display")"

dbus-daemon --config-file="$support/session-bus.conf" --print-address=1 --nofork --nopidfile \
  >"$work/bus" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.1; done
bus=$(head -n1 "$work/bus")
[ -n "$bus" ] || fail "dbus-daemon printed no address"

doc="$work/docs dir/Haushalt ä.ods"
cp "$corpus/openspout/two_sheets_with_custom_names.ods" "$doc"
uri="file://$(printf '%s' "$work/docs dir/Haushalt ä.ods" | "$py" -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.stdin.buffer.read()))')"

DBUS_SESSION_BUS_ADDRESS="$bus" FAKE_PORTAL_URIS="$uri" FAKE_PORTAL_LOG="$work/portal.log" \
  "$py" "$support/fake_portal.py" >"$work/portal.out" &
pids+=($!)
for _ in $(seq 100); do grep -qx ready "$work/portal.out" 2>/dev/null && break; sleep 0.1; done
grep -qx ready "$work/portal.out" || fail "the stand-in portal did not start"

# A clean environment: no inherited language or Wayland socket; the stand-in zenity comes first.
run_env=(env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=C.UTF-8
         DISPLAY="$display" XDG_RUNTIME_DIR="$work/runtime" LSAN_OPTIONS=detect_leaks=0
         PATH="$work/bin:$PATH" FAKE_ZENITY_LOG="$work/zenity.log")

title_of() {  # the title the program set: the bytes of WM_NAME read as UTF-8
  # (SDL updates _NET_WM_NAME only for titles its locale can convert; WM_NAME gets the bytes.)
  DISPLAY="$display" "$py" - "$1" <<'PY'
import sys
from Xlib import X, Xatom, display
d = display.Display()
window = d.create_resource_object('window', int(sys.argv[1]))
name = window.get_full_property(Xatom.WM_NAME, X.AnyPropertyType)
value = name.value if name else b''
sys.stdout.write((value if isinstance(value, bytes) else value.encode('latin-1')).decode('utf-8', 'replace'))
PY
}

find_window() {  # the program's window, once it has the title "qelg"
  for _ in $(seq 300); do
    if win=$(DISPLAY="$display" xdotool search --name '^qelg$' 2>/dev/null | head -n1) && [ -n "$win" ]; then
      echo "$win"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

wait_title() {  # window id, the exact title to wait for
  local title=
  for _ in $(seq 600); do  # generous: the first frames are slow on a loaded machine
    title=$(title_of "$1")
    [ "$title" = "$2" ] && return 0
    sleep 0.1
  done
  echo "the title stayed \"$title\"" >&2
  return 1
}

close_and_wait() {  # window id, pid: the window manager's close message, then exit status 0
  DISPLAY="$display" "$py" "$support/close_window.py" "$1"
  for _ in $(seq 600); do kill -0 "$2" 2>/dev/null || break; sleep 0.1; done  # slow under a loaded machine
  kill -0 "$2" 2>/dev/null && fail "the program did not exit after the close message"
  wait "$2" || fail "exit status $? after the close message"
}

wait_drawn() {  # window id: until the window shows more than a blank background
  local colours=0
  for _ in $(seq 120); do
    DISPLAY="$display" import -window "$1" "$work/shot.png" 2>/dev/null &&
      colours=$(convert "$work/shot.png" -format %k info: 2>/dev/null) && [ "$colours" -gt 8 ] && return 0
    sleep 0.5
  done
  return 1
}

click_open() {  # window id, a file that appears once a dialog was asked: clicks "Open a document…"
  # The button sits centred a little below the middle; its exact height depends on the fonts, so
  # the column is tried from top to bottom until a dialog is asked (other clicks do nothing).
  wait_drawn "$1" || return 1
  sleep 1  # the frames after the first, which settle the layout
  for _ in 1 2 3; do
    for y in 325 310 340 295 355 280 370; do
      DISPLAY="$display" xdotool mousemove --window "$1" 500 "$y"
      sleep 0.3  # a frame sees the pointer over the button before the press
      DISPLAY="$display" xdotool click 1
      for _ in $(seq 30); do [ -e "$2" ] && return 0; sleep 0.1; done
    done
  done
  return 1
}

# 1. The portal answers.
"${run_env[@]}" DBUS_SESSION_BUS_ADDRESS="$bus" "$qelg" </dev/null >"$work/1.out" 2>"$work/1.err" &
app=$!
win=$(find_window) || fail "no window titled qelg ($(cat "$work/1.err"))"
click_open "$win" "$work/portal.log" || fail "no click reached the button"
wait_title "$win" "Haushalt ä.ods — qelg" || fail "the portal's file did not open ($(cat "$work/1.err"))"
grep -qx "call OpenFile" "$work/portal.log" || fail "the portal was not asked: $(cat "$work/portal.log")"
grep -q "option filters a(sa(us)) \[('OpenDocument Spreadsheet', \[(0, '\*.ods')\])\]" "$work/portal.log" ||
  fail "the portal got other filters: $(cat "$work/portal.log")"
grep -qx "option multiple b False" "$work/portal.log" || fail "no multiple=false: $(cat "$work/portal.log")"
[ ! -e "$work/zenity.log" ] || fail "zenity ran although the portal answered"
echo "ok: opened through the portal"
close_and_wait "$win" "$app"

# 2. No session bus: zenity answers.
"${run_env[@]}" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus FAKE_ZENITY_OUTPUT="$doc" \
  "$qelg" </dev/null >"$work/2.out" 2>"$work/2.err" &
app=$!
win=$(find_window) || fail "no window titled qelg ($(cat "$work/2.err"))"
click_open "$win" "$work/zenity.log" || fail "no click reached the button"
wait_title "$win" "Haushalt ä.ods — qelg" || fail "zenity's file did not open ($(cat "$work/2.err"))"
[ -e "$work/zenity.log" ] || fail "zenity was not run"
args=$(tr '\0' '|' <"$work/zenity.log")
[ "$args" = "--no-markup|--file-selection|--file-filter|OpenDocument Spreadsheet | *.ods|" ] ||
  fail "zenity's arguments were: $args"
echo "ok: opened through zenity"
close_and_wait "$win" "$app"

# 3. A file named on the command line opens before the first frame.
"${run_env[@]}" DBUS_SESSION_BUS_ADDRESS="$bus" "$qelg" "$doc" </dev/null >"$work/3.out" 2>"$work/3.err" &
app=$!
# The window is found by its class, since its first title is already the document's.
for _ in $(seq 300); do
  win=$(DISPLAY="$display" xdotool search --classname '^qelg$' 2>/dev/null | head -n1) && [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || fail "no window of class qelg ($(cat "$work/3.err"))"
wait_title "$win" "Haushalt ä.ods — qelg" || fail "the command-line file did not open ($(cat "$work/3.err"))"
echo "ok: opened from the command line"
close_and_wait "$win" "$app"
echo "file dialog test passed"
