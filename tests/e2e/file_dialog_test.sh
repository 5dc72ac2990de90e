#!/usr/bin/env bash
# The real program under Xvfb with a desktop of stand-ins: a private session bus with the stand-in
# portal (tests/e2e/support/fake_portal.py) and a stand-in zenity first on PATH. The empty
# state's "Open a document…" asks the portal, which answers with a file:// URI, and the document
# opens; without a session bus zenity is asked instead; a file named on the command line opens
# at start. Then, with a window manager and the real zenity driven through its keyboard: Open…
# and Save as… work, and a name that gets the extension and meets another file is asked about
# before anything is replaced; with zenity hidden from PATH too, a banner says why no dialog
# comes. Screenshots go to $QELG_SCREENSHOT_DIR when set.
# Usage: file_dialog_test.sh PATH-TO-QELG
set -euo pipefail

qelg=$1
support="${QELG_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}/tests/e2e/support"
source "$support/desktop.sh"
require_desktop_tools openbox zenity compare unzip xprop xwininfo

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

# 4. A window manager and the real zenity, no portal.
DISPLAY="$display" openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  DISPLAY="$display" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done
DISPLAY="$display" xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id" || fail "openbox did not start"

shot() { DISPLAY="$display" import -window "$1" "$shots/$2.png"; }
differ() { compare -metric AE "$shots/$1.png" "$shots/$2.png" null: 2>&1 || true; }
xkey() { DISPLAY="$display" xdotool key --clearmodifiers "$@"; }
# Typed at a steady pace, then a look at the line before Enter, as a person would: the file
# chooser drops an Enter that comes while it still completes what was typed.
xtype() { DISPLAY="$display" xdotool type --delay 40 "$@"; sleep 1; }
zenity_window() {  # the id of zenity's dialog, once it is shown and has the keyboard focus
  local dialog=
  for _ in $(seq 300); do
    dialog=$(DISPLAY="$display" xdotool search --onlyvisible --class '^zenity$' 2>/dev/null | head -n1) &&
      [ -n "$dialog" ] && [ "$(DISPLAY="$display" xdotool getwindowfocus 2>/dev/null)" = "$dialog" ] &&
      { echo "$dialog"; return 0; }
    sleep 0.1
  done
  return 1
}
zenity_gone() {
  for _ in $(seq 300); do
    DISPLAY="$display" xdotool search --onlyvisible --class '^zenity$' >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}

other="$work/docs dir/other.ods"
cp "$corpus/openspout/one_sheet_with_strings.ods" "$other"
"${qelg_env[@]}" DBUS_SESSION_BUS_ADDRESS=disabled: "$qelg" "$doc" </dev/null >"$work/4.out" 2>"$work/4.err" &
app=$!
pids+=("$app")
win=$(find_window) || fail "no window of class qelg ($(cat "$work/4.err"))"
wait_title "$win" "Haushalt ä.ods — qelg" || fail "the command-line file did not open ($(cat "$work/4.err"))"
wait_drawn "$win" || fail "the window stayed blank"

# Open…: a path typed into the location field, then Enter.
xkey ctrl+o
zenity_window >/dev/null || fail "no zenity dialog came up for Open…"
xkey ctrl+l
xtype "$other"
xkey Return
zenity_gone || fail "the open dialog stayed"
wait_title "$win" "other.ods — qelg" || fail "the file chosen in zenity did not open"
echo "ok: opened through the real zenity"

# Save as…: the proposed name replaced by a path without the extension.
xkey ctrl+shift+s
zenity_window >/dev/null || fail "no zenity dialog came up for Save as…"
xkey ctrl+a
xtype "$work/docs dir/copy"
xkey Return
zenity_gone || fail "the save dialog stayed"
wait_title "$win" "copy.ods — qelg" || fail "save as through zenity did not take the new name"
texts() { unzip -p "$1" content.xml | grep -o '<text:p>[^<]*</text:p>'; }
[ -n "$(texts "$other")" ] && [ "$(texts "$work/docs dir/copy.ods")" = "$(texts "$other")" ] ||
  fail "copy.ods does not hold other.ods's cells"
echo "ok: saved as copy.ods through the real zenity"

# Save as… "other": zenity confirmed "other", not other.ods, so qelg asks; Escape keeps the file.
cp "$other" "$work/other before.ods"
sleep 1
shot "$win" before_question
xkey ctrl+shift+s
zenity_window >/dev/null || fail "no zenity dialog came up for the second Save as…"
xkey ctrl+a
xtype "$work/docs dir/other"
xkey Return
zenity_gone || fail "the save dialog stayed"
sleep 1
shot "$win" replace_question
changed=$(differ before_question replace_question)
[ "${changed%% *}" -gt 5000 ] || fail "no question over the window ($changed pixels changed)"
xkey Escape
sleep 1
cmp -s "$other" "$work/other before.ods" || fail "other.ods was replaced without being confirmed"
[ "$(title_of "$win")" = "copy.ods — qelg" ] || fail "the document's file changed to $(title_of "$win")"
echo "ok: qelg asked before replacing other.ods ($shots/replace_question.png), and Escape kept it"
close_and_wait "$win" "$app"

# 5. Neither a portal nor zenity: Open… says why, in a banner.
mkdir -p "$work/no zenity"
"${qelg_env[@]}" PATH="$work/no zenity" DBUS_SESSION_BUS_ADDRESS=disabled: "$qelg" "$doc" \
  </dev/null >"$work/5.out" 2>"$work/5.err" &
app=$!
pids+=("$app")
win=$(find_window) || fail "no window of class qelg ($(cat "$work/5.err"))"
wait_title "$win" "Haushalt ä.ods — qelg" || fail "the command-line file did not open ($(cat "$work/5.err"))"
wait_drawn "$win" || fail "the window stayed blank"
sleep 1
shot "$win" before_banner
xkey ctrl+o
sleep 1
shot "$win" no_dialog_banner
# The banner is a row at the bottom of the window; the document above it is unchanged.
bottom=$(DISPLAY="$display" xwininfo -id "$win" | awk '/Height:/ {print $2 - 40}')
changed=$(compare -metric AE "$shots/before_banner.png[1000x40+0+$bottom]" "$shots/no_dialog_banner.png[1000x40+0+$bottom]" null: 2>&1 || true)
[ "${changed%% *}" -gt 500 ] || fail "no banner at the bottom of the window ($changed pixels changed)"
[ "$(title_of "$win")" = "Haushalt ä.ods — qelg" ] || fail "the title changed to $(title_of "$win")"
echo "ok: without a dialog a banner says why ($shots/no_dialog_banner.png)"
close_and_wait "$win" "$app"
echo "file dialog test passed"
