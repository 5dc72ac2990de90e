#!/usr/bin/env bash
# The unsaved-changes prompt of the real program under Xvfb: after typing into a cell, the window
# manager's close message does not close the window but shows the prompt; Escape cancels it and
# the window stays with its changes; Ctrl+S saves them to the file; Ctrl+W then closes the
# document without asking; a last close message ends the program with status 0.
# Usage: prompt_test.sh PATH-TO-QELG. Screenshots go to $QELG_SCREENSHOT_DIR when set.
set -euo pipefail

qelg=$1
py=/usr/bin/python3  # the system interpreter, which has python3-xlib
support="${QELG_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}/tests/e2e/support"
for tool in Xvfb xdotool import convert compare; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (bash scripts/setup --tests installs it)"; exit 1; }
done
"$py" -c 'import Xlib' 2>/dev/null || { echo "FAIL: python3-xlib is missing"; exit 1; }

work=$(mktemp -d)
shots=${QELG_SCREENSHOT_DIR:-$work}
mkdir -p "$shots" "$work/runtime" "$work/config"
chmod 700 "$work/runtime"
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# -noreset: the tools that come and go between the steps must not make the server reset.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"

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

title_of() {  # the title the program set: the bytes of WM_NAME read as UTF-8
  "$py" - "$1" <<'PY'
import sys
from Xlib import X, Xatom, display
d = display.Display()
window = d.create_resource_object('window', int(sys.argv[1]))
name = window.get_full_property(Xatom.WM_NAME, X.AnyPropertyType)
value = name.value if name else b''
sys.stdout.write((value if isinstance(value, bytes) else value.encode('latin-1')).decode('utf-8', 'replace'))
PY
}

wait_title() {  # the exact title to wait for
  local title=
  for _ in $(seq 100); do
    title=$(title_of "$win")
    [ "$title" = "$1" ] && return 0
    sleep 0.1
  done
  fail "the title stayed \"$title\", not \"$1\""
}

shot() { import -window "$win" "$shots/$1.png"; }
# Pixels that differ between two screenshots.
differ() { compare -metric AE "$shots/$1.png" "$shots/$2.png" null: 2>&1 || true; }
alive() { kill -0 "$app_pid" 2>/dev/null || fail "the program ended: $(cat "$work/app.err")"; }
key() { xdotool key --clearmodifiers "$@"; sleep 0.7; }

env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=C.UTF-8 \
  XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config" DBUS_SESSION_BUS_ADDRESS=disabled: \
  LSAN_OPTIONS=detect_leaks=0 "$qelg" "$doc" </dev/null >"$work/app.out" 2>"$work/app.err" &
app_pid=$!
win=
for _ in $(seq 300); do
  win=$(xdotool search --classname '^qelg$' 2>/dev/null | head -n1 || true)
  [ -n "$win" ] && break
  alive
  sleep 0.1
done
[ -n "$win" ] || fail "no window appeared"
wait_title "budget.ods — qelg"
sleep 2  # the frames after the open: fonts, then the sheet
xdotool windowfocus --sync "$win" 2>/dev/null || true
sleep 0.5
shot opened

# 1. Typing replaces A1; Enter commits it, and the title marks the change.
xdotool type "7"  # one character: the view starts the edit with it
sleep 0.5
key Return
wait_title "● budget.ods — qelg"
shot edited

# 2. The close message: the window stays and the prompt asks.
"$py" "$support/close_window.py" "$win"
sleep 1.5
alive
shot prompt
[ "$(title_of "$win")" = "● budget.ods — qelg" ] || fail "the title changed under the prompt"
changed=$(differ edited prompt)
[ "${changed%% *}" -gt 20000 ] || fail "no prompt over the window ($changed pixels changed)"
echo "ok: the close message brought up the prompt ($changed pixels changed, $shots/prompt.png)"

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
wait_title "budget.ods — qelg"
[ "$(first_cell)" = 7 ] || fail "the file holds $(first_cell) after Ctrl+S, not 7"
shot saved
echo "ok: Ctrl+S saved A1 = 7"

# 5. Ctrl+W closes the clean document at once: the empty state, no prompt.
key ctrl+w
wait_title "qelg"
alive
shot closed
echo "ok: Ctrl+W closed the document without a prompt ($shots/closed.png)"

# 6. Without changes the close message ends the program.
"$py" "$support/close_window.py" "$win"
for _ in $(seq 150); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "the program did not exit after the close message"
set +e
wait "$app_pid"
status=$?
set -e
app_pid=
[ "$status" -eq 0 ] || fail "exit status $status after the close message"
echo "prompt test passed"
