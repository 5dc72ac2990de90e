#!/usr/bin/env bash
# The unsaved-changes prompt of the real program under Xvfb: after typing into a cell, the window
# manager's close message does not close the window but shows the prompt, whose backdrop darkens
# fully without further input; Escape cancels it and the window stays with its changes; Ctrl+S
# saves them to the file; Ctrl+W then closes the document without asking; a last close message
# ends the program with status 0.
# Usage: prompt_test.sh PATH-TO-QELG. Screenshots go to $QELG_SCREENSHOT_DIR when set.
set -euo pipefail

qelg=$1
support="${QELG_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}/tests/e2e/support"
source "$support/desktop.sh"
require_display_tools compare

start_work
start_display
export DISPLAY=$display

# A one-sheet document: A1 holds "old".
doc="$work/budget.ods"
"$py" - "$doc" <<'PY'
import sys, zipfile
ns = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
      'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"')
content = ('<?xml version="1.0" encoding="UTF-8"?>\n<office:document-content ' + ns +
           ' office:version="1.2"><office:body><office:spreadsheet><table:table table:name="Sheet1">'
           '<table:table-row><table:table-cell office:value-type="string"><text:p>old</text:p>'
           '</table:table-cell></table:table-row></table:table></office:spreadsheet></office:body>'
           '</office:document-content>')
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr(zipfile.ZipInfo('mimetype'), 'application/vnd.oasis.opendocument.spreadsheet')
    z.writestr('content.xml', content, zipfile.ZIP_DEFLATED)
PY
first_cell() {  # the text of A1 in the file on disk
  "$py" - "$doc" <<'PY'
import re, sys, zipfile
content = zipfile.ZipFile(sys.argv[1]).read('content.xml').decode()
print(re.search(r'<text:p>([^<]*)</text:p>', content).group(1))
PY
}

shot() { import -window "$win" "$shots/$1.png"; }
# Pixels that differ between two screenshots.
differ() { compare -metric AE "$shots/$1.png" "$shots/$2.png" null: 2>&1 || true; }
alive() { kill -0 "$app_pid" 2>/dev/null || fail "the program ended: $(cat "$work/app.err")"; }
key() { xdotool key --clearmodifiers "$@"; sleep 0.7; }

"${qelg_env[@]}" DBUS_SESSION_BUS_ADDRESS=disabled: "$qelg" "$doc" </dev/null >"$work/app.out" 2>"$work/app.err" &
app_pid=$!
pids+=("$app_pid")
win=$(find_window) || fail "no window appeared ($(cat "$work/app.err"))"
wait_title "$win" "budget.ods — qelg" || fail "the title is not \"budget.ods — qelg\""
sleep 2  # the frames after the open: fonts, then the sheet
xdotool windowfocus --sync "$win" 2>/dev/null || true
sleep 0.5
shot opened

# 1. Typing replaces A1; Enter commits it, and the title marks the change.
xdotool type "7"  # one character: the view starts the edit with it
sleep 0.5
key Return
wait_title "$win" "● budget.ods — qelg" || fail "the title is not \"● budget.ods — qelg\""
shot edited

# 2. The close message: the window stays and the prompt asks.
"$py" "$support/close_window.py" "$win"
sleep 1  # and no input: the window has to finish drawing the prompt by itself
alive
shot prompt
[ "$(title_of "$win")" = "● budget.ods — qelg" ] || fail "the title changed under the prompt"
changed=$(differ edited prompt)
[ "${changed%% *}" -gt 20000 ] || fail "no prompt over the window ($changed pixels changed)"
echo "ok: the close message brought up the prompt ($changed pixels changed, $shots/prompt.png)"

# The backdrop around the prompt has darkened all the way: the toolkit's dark style lays its
# backdrop colour, grey 204, over the window at 35 %.
rgb() { convert "$shots/$1.png" -format "%[fx:int(255*p{$2,$3}.r+0.5)] %[fx:int(255*p{$2,$3}.g+0.5)] %[fx:int(255*p{$2,$3}.b+0.5)]\n" info:; }
for point in "900 700" "20 300" "150 150"; do
  read -r -a under < <(rgb edited $point)
  read -r -a over < <(rgb prompt $point)
  for c in 0 1 2; do
    full=$(( (under[c] * 65 + 204 * 35 + 50) / 100 ))
    [ $(( over[c] - full )) -le 3 ] && [ $(( full - over[c] )) -le 3 ] ||
      fail "the backdrop at ($point) is ${over[*]}, not fully dimmed from ${under[*]} (about $full)"
  done
done
echo "ok: the backdrop reached its full dim without input"

# 3. Escape cancels: the prompt goes, the window and its changes stay.
key Escape
alive
shot cancelled
left=$(differ edited cancelled)
[ "${left%% *}" -lt 2000 ] || fail "the window did not come back after Escape ($left pixels differ)"
[ "$(title_of "$win")" = "● budget.ods — qelg" ] || fail "the changes were lost by Escape"
[ "$(first_cell)" = old ] || fail "Escape wrote the file"
echo "ok: Escape cancelled the prompt ($shots/cancelled.png)"

# 4. Ctrl+S saves.
key ctrl+s
wait_title "$win" "budget.ods — qelg" || fail "the title is not \"budget.ods — qelg\""
[ "$(first_cell)" = 7 ] || fail "the file holds $(first_cell) after Ctrl+S, not 7"
shot saved
echo "ok: Ctrl+S saved A1 = 7"

# 5. Ctrl+W closes the clean document at once: the empty state, no prompt.
key ctrl+w
wait_title "$win" "qelg" || fail "the title is not \"qelg\""
alive
shot closed
echo "ok: Ctrl+W closed the document without a prompt ($shots/closed.png)"

# 6. Without changes the close message ends the program.
close_and_wait "$win" "$app_pid"
echo "prompt test passed"
