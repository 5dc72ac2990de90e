#!/usr/bin/env bash
# The real program on a Wayland compositor (weston, drawn into an Xvfb window, with no X display
# for the program), beside one busy loop per core. Twenty typed cells; Ctrl+C on a cell reaches
# wl-paste; a text that wl-copy takes the selection with afterwards is pasted, read afresh; after
# the paste Ctrl+C on the typed block and Ctrl+X on a cell still reach wl-paste, byte for byte;
# Ctrl+S saves and LibreOffice reads every value.
# Usage: wayland_clipboard_test.sh PATH-TO-QELG. Screenshots go to $QELG_SCREENSHOT_DIR when set.
set -euo pipefail

qelg=$1
support="${QELG_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}/tests/e2e/support"
source "$support/desktop.sh"
require_display_tools weston wl-copy wl-paste
if ! command -v soffice >/dev/null; then
  echo "SKIPPED: LibreOffice is not installed (bash scripts/setup --tests installs libreoffice-calc-nogui)"
  exit 77
fi

start_work
mkdir -p "$work/csv" "$work/profile"
start_display
export DISPLAY=$display

# No panel, a black background (the cursor's colour is found on the screen) and no locking.
cat >"$work/weston.ini" <<'INI'
[core]
idle-time=0
[shell]
background-color=0xff000000
panel-position=none
locking=false
INI
socket=qelg-wayland
env XDG_RUNTIME_DIR="$work/runtime" weston --config="$work/weston.ini" --backend=x11-backend.so \
  --socket="$socket" --width=1200 --height=960 >"$work/weston.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$work/runtime/$socket" ] && break; sleep 0.1; done
[ -S "$work/runtime/$socket" ] || fail "weston did not start: $(tail -n 5 "$work/weston.log")"
# The other programs on the desktop.
wayland_env=(env -u DISPLAY XDG_RUNTIME_DIR="$work/runtime" WAYLAND_DISPLAY="$socket")

doc="$work/typed.ods"
printf '12\tGrüße 東京\n-3.5\tnaïve 🙂\nplain\t42\n' >"$work/paste.tsv"
"$py" - "$doc" "$work/want.csv" "$support" <<'PY'
import sys
doc, want, support = sys.argv[1:]
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, support)
from small_doc import write_small_doc
write_small_doc(doc)

# Twenty cells typed into F1:F20, numbers and words by turns. LibreOffice's CSV of the saved
# file: text quoted, numbers bare, every line six fields wide; B2 was cut, A3:B5 pasted.
typed = [str(7 * i) if i % 2 else f'word{i}' for i in range(1, 21)]
def f(i): return typed[i] if i % 2 == 0 else '"' + typed[i] + '"'
left = ['"top",,,,', ',,2.5,,', '12,"Grüße 東京",,,', '-3.5,"naïve 🙂",,,', '"plain",42,,,'] + [',,,,'] * 15
lines = [left[i] + ',' + f(i) for i in range(20)]
with open(want, 'w', encoding='utf-8', newline='') as out:
    out.write('\n'.join(lines) + '\n')
with open(doc + '.typed', 'w') as out:
    out.write('\n'.join(typed) + '\n')
PY
mapfile -t typed <"$doc.typed"

# The client's side of its connection (WAYLAND_DEBUG) tells when the program has the keyboard.
env -u DISPLAY -u SDL_VIDEODRIVER -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=C.UTF-8 \
  XDG_RUNTIME_DIR="$work/runtime" WAYLAND_DISPLAY="$socket" WAYLAND_DEBUG=client XDG_CONFIG_HOME="$work/config" \
  LSAN_OPTIONS=detect_leaks=0 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$qelg" "$doc" </dev/null >"$work/qelg.out" 2>"$work/qelg.err" &
app=$!
pids+=("$app")
keyboard_lines() { grep -aE 'wl_keyboard@[0-9]+\.(enter|leave)\(' "$work/qelg.err" || true; }
has_keyboard_since() {  # count of keyboard lines before: true once a later enter is the last of them
  local lines
  lines=$(keyboard_lines)
  [ "$(printf '%s\n' "$lines" | grep -c .)" -gt "$1" ] && printf '%s\n' "$lines" | tail -n1 | grep -q '\.enter('
}
wait_keyboard() {  # count of keyboard lines before whatever took the keyboard away
  for _ in $(seq 600); do has_keyboard_since "$1" && return 0; sleep 0.1; done
  fail "the program did not get the keyboard back ($(tail -n 3 "$work/qelg.err"))"
}
wait_keyboard 0

# The window is drawn: the cursor's outline on A1 after the open.
a1=
for _ in $(seq 120); do
  kill -0 "$app" 2>/dev/null || fail "the program ended: $(grep -av '^\[' "$work/qelg.err" | tail -n 5)"
  import -window root "$shots/wayland-opened.png" 2>/dev/null || true
  a1=$(convert "$shots/wayland-opened.png" -fill black +opaque "srgb(66,150,250)" -format %@ info: 2>/dev/null || true)
  [[ "$a1" =~ ^64x13\+ ]] && break
  sleep 0.5
done
[[ "$a1" =~ ^64x13\+[0-9]+\+[0-9]+$ ]] || fail "no cursor outline of 64 x 13 on A1 (found $a1)"
keys() {  # key, count: presses at a fast typist's pace
  xdotool key --repeat "$2" --delay 30 "$1"
}
to_b2() {  # from anywhere: presses beyond the first row are no-ops, Home goes to column A
  keys Up 25
  keys Home 1
  keys Down 1
  keys Right 1
}

# A loaded machine: one busy loop per core while the window works.
busy=()
for _ in $(seq "$(nproc)"); do
  ( while :; do :; done ) &
  busy+=($!)
done
pids+=("${busy[@]}")

keys Right 5
for value in "${typed[@]}"; do
  xdotool type --delay 30 "$value"
  xdotool key Return
done
echo "ok: typed ${#typed[@]} cells"

wait_paste() {  # the file of the text that wl-paste should give, what was done
  local got=
  for _ in $(seq 100); do
    "${wayland_env[@]}" timeout 20 wl-paste -n >"$work/got" 2>/dev/null || true
    cmp -s "$work/got" "$1" && { got=1; break; }
    sleep 0.2
  done
  [ -n "$got" ] || fail "wl-paste gives \"$(head -c 200 "$work/got" | od -c | head -n 3)\" after $2"
}
printf 'x y\n' >"$work/b2"
printf '%s\n' "${typed[@]}" >"$work/block"

# Ctrl+C on B2 reaches wl-paste.
to_b2
before=$(keyboard_lines | grep -c . || true)
xdotool key ctrl+c
wait_paste "$work/b2" "Ctrl+C on B2"
echo "ok: Ctrl+C on B2 reached wl-paste"
wait_keyboard "$before"

# Another program takes the selection: the paste reads its text, not ours.
before=$(keyboard_lines | grep -c . || true)
"${wayland_env[@]}" wl-copy -t 'text/plain;charset=utf-8' <"$work/paste.tsv" >/dev/null 2>&1
wait_keyboard "$before"
keys Down 1
keys Home 1
xdotool key ctrl+v
echo "ok: pasted $(wc -c <"$work/paste.tsv") bytes into A3"

# After the paste Ctrl+C still reaches other programs: the typed block, F1:F20.
keys Up 25
keys End 1  # the last used column, F
xdotool keydown shift
keys Down 19
xdotool keyup shift
before=$(keyboard_lines | grep -c . || true)
xdotool key ctrl+c
wait_paste "$work/block" "Ctrl+C on F1:F20"
echo "ok: Ctrl+C on the typed block reached wl-paste, byte for byte"
wait_keyboard "$before"

# Ctrl+X offers the text too, and empties the cell.
to_b2
before=$(keyboard_lines | grep -c . || true)
xdotool key ctrl+x
wait_paste "$work/b2" "Ctrl+X on B2"
echo "ok: Ctrl+X on B2 reached wl-paste"
wait_keyboard "$before"
import -window root "$shots/wayland-edited.png" 2>/dev/null || true

inode=$(stat -c %i "$doc")
xdotool key ctrl+s
for _ in $(seq 600); do [ "$(stat -c %i "$doc")" != "$inode" ] && break; sleep 0.1; done
[ "$(stat -c %i "$doc")" != "$inode" ] || fail "Ctrl+S did not save ($(grep -av '^\[' "$work/qelg.err" | tail -n 3))"
echo "ok: saved"
kill -0 "$app" 2>/dev/null || fail "the program ended: $(grep -av '^\[' "$work/qelg.err" | tail -n 5)"
stop_pid "$app"  # the saved file is what LibreOffice checks
for pid in "${busy[@]}"; do stop_pid "$pid"; done  # the peer's conversion needs no load

filter='csv:Text - txt - csv (StarCalc):44,34,76,1'
timeout 300 soffice -env:UserInstallation="file://$work/profile" --headless --norestore \
  --convert-to "$filter" --outdir "$work/csv" "$doc" >"$work/soffice.log" 2>&1 ||
  { cat "$work/soffice.log"; fail "LibreOffice did not convert the saved file"; }
csv="$work/csv/typed.csv"
[ -f "$csv" ] || { cat "$work/soffice.log"; fail "LibreOffice wrote no CSV"; }
cmp -s "$csv" "$work/want.csv" || fail "LibreOffice reads otherwise: $(diff "$work/want.csv" "$csv" | head -n 8)"
echo "ok: LibreOffice reads the ${#typed[@]} typed cells, the pasted rows and the cells around exactly"
echo "wayland clipboard test passed"
