#!/usr/bin/env bash
# The real program under Xvfb saves what is typed: a file named on the command line gets one cell
# typed into it, Ctrl+S writes it in place (its mode kept, nothing left beside it), and Ctrl+Shift+S
# asks the stand-in portal for a name, which gets the extension and becomes the document's file.
# Usage: save_test.sh PATH-TO-QELG
set -euo pipefail

qelg=$1
support="${QELG_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}/tests/e2e/support"
source "$support/desktop.sh"
require_desktop_tools unzip

start_work
mkdir -p "$work/docs"

start_display
export DISPLAY=$display
start_bus
start_portal FAKE_PORTAL_URIS="file://$work/docs/saved%20as"

doc="$work/docs/budget.ods"
cp "$corpus/openspout/two_sheets_with_custom_names.ods" "$doc"
chmod 600 "$doc"

"${qelg_env[@]}" DBUS_SESSION_BUS_ADDRESS="$bus" "$qelg" "$doc" </dev/null >"$work/app.out" 2>"$work/app.err" &
app=$!
pids+=($app)
win=$(find_window) || fail "no window of class qelg ($(cat "$work/app.err"))"
wait_title "$win" "budget.ods — qelg" || fail "the document did not open ($(cat "$work/app.err"))"
wait_drawn "$win" || fail "the window stayed blank"
sleep 1
xdotool windowfocus --sync "$win" 2>/dev/null || true

# Type into A1 and commit with Enter, at a steady pace: the document is changed. The keys after
# the first belong to the edit it opened, however soon they come.
xdotool type --delay 80 "Zebra42"
xdotool key Return
wait_title "$win" "● budget.ods — qelg" || fail "typing did not change the document"

# Ctrl+S: written in place.
xdotool key ctrl+s
wait_title "$win" "budget.ods — qelg" || fail "Ctrl+S did not save"
unzip -p "$doc" content.xml | grep -q "<text:p>Zebra42</text:p>" || fail "the saved file does not hold the typed text"
[ "$(stat -c %a "$doc")" = 600 ] || fail "the saved file has mode $(stat -c %a "$doc"), not 600"
[ "$(ls -A "$work/docs")" = budget.ods ] || fail "the folder holds: $(ls -A "$work/docs")"
echo "ok: Ctrl+S wrote the typed cell in place with mode 600"

# Ctrl+Shift+S: the portal proposes the current name and folder; its answer gets ".ods".
xdotool key ctrl+shift+s
wait_title "$win" "saved as.ods — qelg" || fail "save as did not take the portal's name ($(cat "$work/portal.log"))"
grep -qx "call SaveFile" "$work/portal.log" || fail "the portal was not asked: $(cat "$work/portal.log")"
grep -qxF "option current_name s 'budget.ods'" "$work/portal.log" || fail "no proposed name: $(cat "$work/portal.log")"
grep -qxF "option current_folder ay b'$work/docs\\x00'" "$work/portal.log" ||
  fail "no proposed folder: $(cat "$work/portal.log")"
unzip -p "$work/docs/saved as.ods" content.xml | grep -q "<text:p>Zebra42</text:p>" || fail "saved as.ods lacks the typed text"
echo "ok: save as through the portal wrote saved as.ods"

close_and_wait "$win" "$app"
echo "save test passed"
