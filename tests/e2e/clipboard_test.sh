#!/usr/bin/env bash
# The real program under Xvfb with the X11 CLIPBOARD selection: text that xclip offers is pasted
# into C3 with Ctrl+V and saved with Ctrl+S, and LibreOffice reads the numbers 1 to 4 in C3:D4 of
# the saved file; B2:C3 copied with Ctrl+C is, for xclip, exactly its tab-separated text.
# Usage: clipboard_test.sh PATH-TO-QELG. Screenshots go to $QELG_SCREENSHOT_DIR when set.
set -euo pipefail

qelg=$1
support="${QELG_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}/tests/e2e/support"
source "$support/desktop.sh"
require_display_tools xclip
if ! command -v soffice >/dev/null; then
  echo "SKIPPED: LibreOffice is not installed (bash scripts/setup --tests installs libreoffice-calc-nogui)"
  exit 77
fi

start_work
mkdir -p "$work/csv" "$work/profile"
start_display
export DISPLAY=$display

# The document: A1 "top", B2 "x y", C2 the number 2.5; columns and rows at their default sizes.
doc="$work/pasted.ods"
"$py" - "$doc" "$support" <<'PY'
import sys
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, sys.argv[2])
from small_doc import write_small_doc
write_small_doc(sys.argv[1])
PY

"${qelg_env[@]}" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$qelg" "$doc" \
  </dev/null >"$work/qelg.out" 2>"$work/qelg.err" &
app=$!
pids+=("$app")
win=$(find_window) || fail "no window appeared ($(cat "$work/qelg.err"))"
wait_title "$win" "pasted.ods — qelg" || fail "the document did not open ($(cat "$work/qelg.err"))"
xdotool windowfocus --sync "$win" 2>/dev/null || true

# Where the grid is: the cursor's outline on A1 after the open, in the theme's selection stroke
# colour. Cell (r, c) lies 64 pixels per column and 13 per row from there.
xdotool mousemove --window "$win" 990 750  # off every button, which would hover in that colour
a1=
for _ in $(seq 30); do
  sleep 0.5
  import -window "$win" "$shots/clipboard-opened.png"
  a1=$(convert "$shots/clipboard-opened.png" -fill black +opaque "srgb(66,150,250)" -format %@ info:)
  [[ "$a1" =~ ^64x13\+ ]] && break
done
[[ "$a1" =~ ^64x13\+([0-9]+)\+([0-9]+)$ ]] || fail "no cursor outline of 64 x 13 on A1 (found $a1)"
x0=${BASH_REMATCH[1]}
y0=${BASH_REMATCH[2]}
cell_x() { echo $((x0 + 64 * $1 + 32)); }
cell_y() { echo $((y0 + 13 * $1 + 6)); }
click_cell() {  # row, column, extra xdotool words around the click (a held Shift)
  xdotool mousemove --window "$win" "$(cell_x "$2")" "$(cell_y "$1")"
  sleep 0.3  # a frame sees the pointer over the cell before the press
  if [ "${3:-}" = shift ]; then xdotool keydown shift click 1 keyup shift; else xdotool click 1; fi
  sleep 0.3
}
echo "ok: A1 at $x0,$y0"

# Paste: xclip owns the CLIPBOARD selection until the program takes it over.
printf '1\t2\r\n3\t4\r\n' | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
pids+=($!)
sleep 0.3
click_cell 2 2
xdotool key ctrl+v
wait_title "$win" "● pasted.ods — qelg" || fail "the paste changed nothing"
import -window "$win" "$shots/clipboard-pasted.png"
xdotool key ctrl+s
wait_title "$win" "pasted.ods — qelg" || fail "Ctrl+S did not save"
echo "ok: pasted and saved"

filter='csv:Text - txt - csv (StarCalc):44,34,76,1'
timeout 300 soffice -env:UserInstallation="file://$work/profile" --headless --norestore \
  --convert-to "$filter" --outdir "$work/csv" "$doc" >"$work/soffice.log" 2>&1 ||
  { cat "$work/soffice.log"; fail "LibreOffice did not convert the saved file"; }
csv="$work/csv/pasted.csv"
[ -f "$csv" ] || { cat "$work/soffice.log"; fail "LibreOffice wrote no CSV"; }
# Text comes out quoted and numbers bare, so the pasted fields must have become numbers.
want=$(printf '%s\n' '"top",,,' ',"x y",2.5,' ',,1,2' ',,3,4')
[ "$(cat "$csv")" = "$want" ] || fail "LibreOffice reads
$(cat "$csv")
instead of
$want"
echo "ok: LibreOffice reads 1, 2, 3 and 4 in C3:D4"

# Copy: B2:C3 as the program writes it, with no change to the text on the way.
click_cell 1 1
click_cell 2 2 shift
import -window "$win" "$shots/clipboard-selected.png"
xdotool key ctrl+c
printf 'x y\t2.5\n\t1\n' >"$work/want"
for _ in $(seq 50); do
  xclip -o -selection clipboard >"$work/got" 2>/dev/null || true
  cmp -s "$work/got" "$work/want" && break
  sleep 0.1
done
cmp -s "$work/got" "$work/want" || fail "the clipboard holds $(od -c "$work/got" | head -n3), not $(od -c "$work/want")"
echo "ok: Ctrl+C put B2:C3 on the clipboard"

close_and_wait "$win" "$app"
echo "clipboard test passed"
