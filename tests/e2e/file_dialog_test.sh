#!/usr/bin/env bash
# The real program under Xvfb with a desktop of stand-ins: a private session bus with the stand-in
# portal (tests/e2e/support/fake_portal.py) and a stand-in zenity first on PATH. The empty
# state's "Open a document…" asks the portal, which answers with a file:// URI, and the document
# opens; without a session bus zenity is asked instead; a file named on the command line opens
# at start.
# Usage: file_dialog_test.sh PATH-TO-QELG
set -euo pipefail

qelg=$1
support="${QELG_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}/tests/e2e/support"
source "$support/desktop.sh"
require_desktop_tools

start_work
mkdir -p "$work/bin" "$work/docs dir"
ln -s "$support/zenity" "$work/bin/zenity"

start_display
start_bus

doc="$work/docs dir/Haushalt ä.ods"
cp "$corpus/openspout/two_sheets_with_custom_names.ods" "$doc"
uri="file://$(printf '%s' "$work/docs dir/Haushalt ä.ods" | "$py" -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.stdin.buffer.read()))')"

start_portal FAKE_PORTAL_URIS="$uri"

# The stand-in zenity comes first on PATH.
run_env=("${qelg_env[@]}" PATH="$work/bin:$PATH" FAKE_ZENITY_LOG="$work/zenity.log")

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
pids+=("$app")
win=$(find_window) || fail "no window of class qelg ($(cat "$work/1.err"))"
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
pids+=("$app")
win=$(find_window) || fail "no window of class qelg ($(cat "$work/2.err"))"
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
pids+=("$app")
win=$(find_window) || fail "no window of class qelg ($(cat "$work/3.err"))"
wait_title "$win" "Haushalt ä.ods — qelg" || fail "the command-line file did not open ($(cat "$work/3.err"))"
echo "ok: opened from the command line"
close_and_wait "$win" "$app"
echo "file dialog test passed"
