#!/usr/bin/env bash
# The real program under Xvfb with the X11 CLIPBOARD selection: amounts of money in B5:C6 copied
# with Ctrl+C and pasted into B20 with Ctrl+V come back as the same amounts with their currencies;
# then text that xclip offers is pasted into C3 and read as typed input; after Ctrl+S LibreOffice
# reads the numbers 1 to 4 in C3:D4 of the saved file and in B20:C21 what it reads in B5:C6; B2:C3
# copied with Ctrl+C is, for xclip, exactly its tab-separated text.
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
mkdir -p "$work/peer" "$work/profile"
start_display
export DISPLAY=$display

# The document: A1 "top", B2 "x y", C2 the number 2.5, B5:C6 money; columns and rows at their
# default sizes.
doc="$work/pasted.ods"
"$py" - "$doc" "$support" <<'PY'
import sys
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, sys.argv[2])
from small_doc import write_small_doc
write_small_doc(sys.argv[1], currency=True)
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

# The program's own copy: the values and their cell styles come back, not the text they show.
click_cell 4 1
click_cell 5 2 shift
xdotool key ctrl+c
printf '70,71 €\t1.000,00 €\n-3.00 $\t0,50 €\n' >"$work/want"
for _ in $(seq 50); do  # until the program has taken the selection over
  xclip -o -selection clipboard >"$work/got" 2>/dev/null || true
  cmp -s "$work/got" "$work/want" && break
  sleep 0.1
done
cmp -s "$work/got" "$work/want" || fail "the clipboard holds $(od -c "$work/got" | head -n3), not the shown money"
click_cell 19 1
xdotool key ctrl+v
wait_title "$win" "● pasted.ods — qelg" || fail "the paste of the program's own copy changed nothing"
xdotool key ctrl+s  # so that the next paste shows in the title again
wait_title "$win" "pasted.ods — qelg" || fail "Ctrl+S did not save"
echo "ok: B5:C6 copied and pasted into B20"

# Paste: xclip owns the CLIPBOARD selection until the program takes it over; its text is another
# than the program's copy, so it is typed input.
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

# LibreOffice writes what it read as a flat file: each cell's value type, value and currency.
timeout 300 soffice -env:UserInstallation="file://$work/profile" --headless --norestore \
  --convert-to fods --outdir "$work/peer" "$doc" >"$work/soffice.log" 2>&1 ||
  { cat "$work/soffice.log"; fail "LibreOffice did not convert the saved file"; }
[ -f "$work/peer/pasted.fods" ] || { cat "$work/soffice.log"; fail "LibreOffice wrote no flat file"; }
"$py" - "$work/peer/pasted.fods" "$support" <<'PY' || fail "LibreOffice reads other values"
import sys
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[2])
from compare_restructures import each_cell

OFFICE = '{urn:oasis:names:tc:opendocument:xmlns:office:1.0}'
TEXT = '{urn:oasis:names:tc:opendocument:xmlns:text:1.0}'
cells = {}
for sheet, row, column, c in each_cell(ET.parse(sys.argv[1]).getroot()):
    kind = c.get(OFFICE + 'value-type')
    if sheet == 0 and kind:
        value = c.get(OFFICE + 'value') if kind != 'string' else '\n'.join(''.join(p.itertext()) for p in c.iter(TEXT + 'p'))
        cells[(row, column)] = (kind, value, c.get(OFFICE + 'currency'))
want = {
    (0, 0): ('string', 'top', None), (1, 1): ('string', 'x y', None), (1, 2): ('float', '2.5', None),
    (2, 2): ('float', '1', None), (2, 3): ('float', '2', None), (3, 2): ('float', '3', None),
    (3, 3): ('float', '4', None),
    (4, 1): ('currency', '70.71', 'EUR'), (4, 2): ('currency', '1000', 'EUR'),
    (5, 1): ('currency', '-3', 'USD'), (5, 2): ('currency', '0.5', 'EUR'),
    (19, 1): ('currency', '70.71', 'EUR'), (19, 2): ('currency', '1000', 'EUR'),
    (20, 1): ('currency', '-3', 'USD'), (20, 2): ('currency', '0.5', 'EUR'),
}
if cells != want:
    for place in sorted(set(cells) | set(want)):
        if cells.get(place) != want.get(place):
            print('row %d column %d: %s, not %s' % (place[0] + 1, place[1] + 1, cells.get(place), want.get(place)))
    sys.exit(1)
PY
echo "ok: LibreOffice reads 1, 2, 3 and 4 in C3:D4 and the amounts with their currencies in B20:C21"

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
