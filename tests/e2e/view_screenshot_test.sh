#!/usr/bin/env bash
# The sheet view of the real program under Xvfb, on styled corpus files named on the command
# line: the window shows the sheet with its fills and borders, grid lines, the cursor outline
# and the headers; scrolling moves the cells under headers that stay in place; and on a file made
# here, a long text is clipped to its cell and the tab strip names the shown sheets only.
# Usage: view_screenshot_test.sh PATH-TO-QELG. Screenshots go to $QELG_SCREENSHOT_DIR when set.
set -euo pipefail

qelg=$1
support="${QELG_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}/tests/e2e/support"
source "$support/desktop.sh"
require_display_tools

start_work
start_display

# Pixels of one colour (#rrggbb) in an image, or in its crop WxH+X+Y.
count() {
  local image=$1 colour=$2 crop=${3:-}
  if [ -n "$crop" ]; then image="$image[$crop]"; fi
  convert "$image" -format %c histogram:info:- | awk -v c="#$colour" 'toupper($3) == toupper(c) { s += $1 } END { print s + 0 }'
}

# Starts the program on a file and leaves app_pid and win set, with the window drawn.
start() {
  "${qelg_env[@]}" DBUS_SESSION_BUS_ADDRESS=disabled: "$qelg" "$1" </dev/null >"$work/app.out" 2>"$work/app.err" &
  app_pid=$!
  pids+=("$app_pid")
  win=
  for _ in $(seq 300); do
    win=$(DISPLAY="$display" xdotool search --classname '^qelg$' 2>/dev/null | head -n1 || true)
    [ -n "$win" ] && break
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended on $1: $(cat "$work/app.err")"
    sleep 0.1
  done
  [ -n "$win" ] || fail "no document window appeared for $1"
  # Drawn once the grid lines show (a frame after the open, and one for the font sizes).
  for _ in $(seq 60); do
    sleep 0.5
    shot "$work/first.png"
    [ "$(count "$work/first.png" 3f3f3f)" -gt 5000 ] && return 0
  done
  fail "the grid of $1 was never drawn"
}

shot() { DISPLAY="$display" import -window "$win" "$1"; }

stop() {
  stop_pid "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=
}

# Dark theme (no desktop portal answers): background, grid lines at 18 % of the text colour,
# the headers' faint background and the cursor's stroke.
BACKGROUND=1e1e1e
GRID_LINE=3f3f3f
HEADER=303033
CURSOR=4296fa

# 1. Styled corpus files: their fills show, with grid lines, headers and the cursor on A1.
check_file() {  # file, screenshot name, fill colours that must show
  local file=$1 name=$2
  shift 2
  start "$corpus/$file"
  sleep 1
  shot "$shots/$name.png"
  for colour in "$BACKGROUND" "$GRID_LINE" "$HEADER" "$CURSOR" "$@"; do
    n=$(count "$shots/$name.png" "$colour")
    [ "$n" -gt 100 ] || fail "$file: only $n pixels of #$colour"
  done
  echo "ok: $file drawn with its fills $* ($shots/$name.png)"
}
check_file odftoolkit/MergedCells.ods merged c00000 92d050 7030a0
stop
check_file odftoolkit/format_cell_import_xml_MSO15.ods format_cells 9999ff ffff99 c0c0c0
stop
check_file ezodf/big-test-table.ods big_table 280099
stop

# 2. Scrolling: the cells move, the column headers stay along the top of the visible area.
check_file phpspreadsheet/OOCalcTest.ods oocalc ff0000 0000ff
eval "$(DISPLAY="$display" xdotool getwindowgeometry --shell "$win")"
DISPLAY="$display" xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
sleep 0.5
shot "$work/before.png"
for _ in 1 2 3 4 5 6; do DISPLAY="$display" xdotool click 5; sleep 0.2; done
sleep 1
shot "$shots/oocalc_scrolled.png"
# The header row: the first row from the top of the window holding header colour across.
header_y=
for y in $(seq 30 120); do
  if [ "$(count "$work/before.png" "$HEADER" "400x1+100+$y")" -gt 300 ]; then header_y=$((y + 2)); break; fi
done
[ -n "$header_y" ] || fail "no column header row found"
strip="$((WIDTH - 120))x10+60+$header_y"
same=$(convert "$work/before.png[$strip]" "$shots/oocalc_scrolled.png[$strip]" -metric AE -compare -format %[distortion] info: 2>/dev/null || true)
[ "${same%%.*}" = 0 ] || fail "the column headers moved when scrolling ($same pixels differ)"
cells="$((WIDTH - 120))x200+60+$((header_y + 30))"
moved=$(convert "$work/before.png[$cells]" "$shots/oocalc_scrolled.png[$cells]" -metric AE -compare -format %[distortion] info: 2>/dev/null || true)
[ "${moved%%.*}" -gt 100 ] || fail "scrolling did not move the cells ($moved pixels differ)"
rows="40x200+8+$((header_y + 30))"
numbers=$(convert "$work/before.png[$rows]" "$shots/oocalc_scrolled.png[$rows]" -metric AE -compare -format %[distortion] info: 2>/dev/null || true)
[ "${numbers%%.*}" -gt 10 ] || fail "the row numbers did not change when scrolling"
echo "ok: scrolling moved $moved cell pixels and kept the column headers in place"
stop

# 3. A file made here: column A 40 pt wide holds a long text, B1 is green; three sheets, the
# second hidden, so two tabs show: "First" selected and "Third".
"$py" - "$work/made.ods" <<'PY'
import sys, zipfile
content = """<?xml version="1.0" encoding="UTF-8"?>
<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.3">
<office:automatic-styles>
<style:style style:name="co1" style:family="table-column"><style:table-column-properties style:column-width="40pt"/></style:style>
<style:style style:name="green" style:family="table-cell"><style:table-cell-properties fo:background-color="#00c000"/></style:style>
<style:style style:name="white" style:family="table-cell"><style:text-properties fo:color="#ffffff"/></style:style>
</office:automatic-styles>
<office:body><office:spreadsheet>
<table:table table:name="First"><table:table-column table:style-name="co1"/><table:table-column/>
<table:table-row><table:table-cell table:style-name="white" office:value-type="string"><text:p>WWWWWWWWWWWWWWWWWWWW</text:p></table:table-cell>
<table:table-cell table:style-name="green"/></table:table-row></table:table>
<table:table table:name="Second" table:display="false"><table:table-row><table:table-cell/></table:table-row></table:table>
<table:table table:name="Third"><table:table-row><table:table-cell/></table:table-row></table:table>
</office:spreadsheet></office:body></office:document-content>"""
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet")
    z.writestr("content.xml", content, compress_type=zipfile.ZIP_DEFLATED)
PY
start "$work/made.ods"
sleep 1
shot "$shots/clipped.png"
# B1 is green and no white glyph pixel of A1's text lies on it.
green=$(count "$shots/clipped.png" 00c000)
[ "$green" -gt 200 ] || fail "B1's fill is missing ($green pixels)"
box=$(convert "$shots/clipped.png" -fill black +opaque '#00c000' -trim -format '%wx%h%O' info:)
inside=$(count "$shots/clipped.png" ffffff "$box")
[ "$inside" = 0 ] || fail "A1's text runs over B1 ($inside white pixels on it)"
echo "ok: A1's long text is clipped to its cell ($box of B1 is clean)"
# The tab strip names "First" and "Third" only: its text is as wide as those two names, not three.
eval "$(DISPLAY="$display" xdotool getwindowgeometry --shell "$win")"
tabs="$((WIDTH - 16))x40+8+$((HEIGHT - 48))"
extent=$(convert "$shots/clipped.png[$tabs]" -fuzz 25% -fill black +opaque white -trim -format '%w' info:)
[ "$extent" -gt 50 ] && [ "$extent" -lt 110 ] || fail "the tab strip's text is $extent pixels wide, not two names"
echo "ok: two tabs, $extent pixels of names ($shots/clipped.png)"
stop
echo "view screenshot test passed"
