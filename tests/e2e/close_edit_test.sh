#!/usr/bin/env bash
# An open cell edit in the real program under Xvfb. On a saved document, 555 typed into B20
# without Enter marks the title; the window manager's close message then brings up the prompt,
# whose Save (Enter) writes 555 and ends the program. Started again, 77 typed into B21 without
# Enter and SIGTERM: the prompt comes up instead of the end; Escape gives the editor back, 8 and
# Enter go on in it, Ctrl+S saves. LibreOffice reads 555 in B20 and 778 in B21. SIGTERM on the
# saved document with no edit ends the program with status 0.
# Usage: close_edit_test.sh PATH-TO-QELG. Screenshots go to $QELG_SCREENSHOT_DIR when set.
set -euo pipefail

qelg=$1
support="${QELG_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}/tests/e2e/support"
source "$support/desktop.sh"
require_display_tools compare
if ! command -v soffice >/dev/null; then
  echo "SKIPPED: LibreOffice is not installed (bash scripts/setup --tests installs libreoffice-calc-nogui)"
  exit 77
fi

start_work
mkdir -p "$work/csv" "$work/profile"
start_display
export DISPLAY=$display

# A1 "top", B2 "x y", C2 2.5, at default sizes.
doc="$work/edits.ods"
"$py" - "$doc" "$support" <<'PY'
import sys
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, sys.argv[2])
from small_doc import write_small_doc
write_small_doc(sys.argv[1])
PY

shot() { import -window "$win" "$shots/close-edit-$1.png"; }
differ() { compare -metric AE "$shots/close-edit-$1.png" "$shots/close-edit-$2.png" null: 2>&1 || true; }
alive() { kill -0 "$app" 2>/dev/null || fail "the program ended: $(cat "$work/qelg.err")"; }

start() {  # starts the program on $doc and finds A1 (find_a1); sets $app and $win
  "${qelg_env[@]}" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$qelg" "$doc" \
    </dev/null >"$work/qelg.out" 2>"$work/qelg.err" &
  app=$!
  pids+=("$app")
  win=$(find_window) || fail "no window appeared ($(cat "$work/qelg.err"))"
  wait_title "$win" "edits.ods — qelg" || fail "the document did not open ($(cat "$work/qelg.err"))"
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  find_a1 "$win" "$work/a1.png"
}
ended() {  # waits for the program to end; its exit status must be 0
  for _ in $(seq 600); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app" 2>/dev/null && fail "the program did not end"
  wait "$app" || fail "exit status $? ($(cat "$work/qelg.err"))"
}

# 1. 555 in B20 without Enter: the title marks it; the close message asks; Save writes it.
start
click_cell 19 1
xdotool type --delay 80 555
wait_title "$win" "● edits.ods — qelg" || fail "the typed text left the title unmarked"
shot typed
"$py" "$support/close_window.py" "$win"
sleep 1.5
alive
shot prompt
changed=$(differ typed prompt)
[ "${changed%% *}" -gt 20000 ] || fail "no prompt over the window ($changed pixels changed)"
echo "ok: the close message brought up the prompt over the open edit"
xdotool key Return
ended
echo "ok: Save in the prompt saved and closed"

# 2. 77 in B21 without Enter, then SIGTERM: the prompt, not the end.
start
click_cell 20 1
xdotool type --delay 80 77
wait_title "$win" "● edits.ods — qelg" || fail "the typed text left the title unmarked"
shot typed-again
kill -TERM "$app"
sleep 1.5
alive
shot signal
changed=$(differ typed-again signal)
[ "${changed%% *}" -gt 20000 ] || fail "no prompt after SIGTERM ($changed pixels changed)"
echo "ok: SIGTERM brought up the prompt"
# Escape: the editor has its text and the keyboard again.
xdotool key Escape
sleep 0.5
xdotool type --delay 80 8
xdotool key Return
sleep 0.5
xdotool key ctrl+s
wait_title "$win" "edits.ods — qelg" || fail "Ctrl+S did not save after the editor came back"
alive
echo "ok: Escape gave the editor back; typing went on in it"

# 3. SIGTERM without anything unsaved ends the program.
kill -TERM "$app"
ended
echo "ok: SIGTERM on the saved document ended the program"

filter='csv:Text - txt - csv (StarCalc):44,34,76,1'
timeout 300 soffice -env:UserInstallation="file://$work/profile" --headless --norestore \
  --convert-to "$filter" --outdir "$work/csv" "$doc" >"$work/soffice.log" 2>&1 ||
  { cat "$work/soffice.log"; fail "LibreOffice did not convert the saved file"; }
csv="$work/csv/edits.csv"
[ -f "$csv" ] || { cat "$work/soffice.log"; fail "LibreOffice wrote no CSV"; }
b20=$(sed -n 20p "$csv" | cut -d, -f2)
b21=$(sed -n 21p "$csv" | cut -d, -f2)
[ "$b20" = 555 ] || fail "LibreOffice reads \"$b20\" in B20, not 555:
$(cat "$csv")"
[ "$b21" = 778 ] || fail "LibreOffice reads \"$b21\" in B21, not 778:
$(cat "$csv")"
echo "ok: LibreOffice reads 555 in B20 and 778 in B21"
echo "close edit test passed"
