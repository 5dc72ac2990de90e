#!/usr/bin/env bash
# Long texts and unusual sheet names in the real program under Xvfb, on files made here:
# 1. a package whose mimetype holds 20,000 characters: the window stays up, the banner keeps to
#    the bottom of the window with its message cut, and its Dismiss button removes it;
# 2. sheets named "Plan##2024", "###Notes" and in Hebrew: each tab draws its name as the content
#    line draws the same text (in visual order), pixel for pixel;
# 3. a sheet with a 100,000-character name whose A1 holds a million characters: the window
#    stays up, also while the cell is edited.
# Usage: long_text_screenshot_test.sh PATH-TO-QELG. Screenshots go to $QELG_SCREENSHOT_DIR when set.
set -euo pipefail

qelg=$1
support="${QELG_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}/tests/e2e/support"
source "$support/desktop.sh"
require_display_tools

start_work
start_display

"$py" - "$work" <<'PY'
import sys, zipfile
work = sys.argv[1]
def package(name, mimetype, tables):
    content = f"""<?xml version="1.0" encoding="UTF-8"?>
<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" office:version="1.3">
<office:body><office:spreadsheet>{tables}</office:spreadsheet></office:body></office:document-content>"""
    with zipfile.ZipFile(f"{work}/{name}", "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), mimetype)
        z.writestr("content.xml", content.encode("utf-8"), compress_type=zipfile.ZIP_DEFLATED)
def sheet(name, text):
    return (f'<table:table table:name="{name}"><table:table-row><table:table-cell office:value-type="string">'
            f'<text:p>{text}</text:p></table:table-cell></table:table-row></table:table>')
spreadsheet = "application/vnd.oasis.opendocument.spreadsheet"
package("reason.ods", ("application/vnd.oasis " * 1000)[:20000], sheet("S", "x"))
names = ["Plan##2024", "###Notes", "\u05e9\u05dc\u05d5\u05dd"]
package("tabs.ods", spreadsheet, "".join(sheet(n, n) for n in names))
package("long.ods", spreadsheet, sheet("N" * 100000, "w" * 1000000))
PY

shot() { DISPLAY="$display" import -window "$win" "$1"; }

# A screenshot once the window has settled: two in a row, half a second apart, are the same.
settled_shot() {
  shot "$1"
  for _ in $(seq 60); do
    sleep 0.5
    shot "$work/again.png"
    [ "$(convert "$1" "$work/again.png" -metric AE -compare -format %[distortion] info: 2>/dev/null || true)" = 0 ] && return 0
    cp "$work/again.png" "$1"
  done
  fail "the window never settled ($1)"
}

# Starts the program on a file; leaves app_pid and win set once the window shows something.
start() {
  "${qelg_env[@]}" DBUS_SESSION_BUS_ADDRESS=disabled: "$qelg" "$1" </dev/null >"$work/app.out" 2>"$work/app.err" &
  app_pid=$!
  pids+=("$app_pid")
  win=$(find_window) || fail "no window for $1 ($(cat "$work/app.err"))"
  wait_drawn "$win" || fail "the window for $1 stayed blank"
}

alive() { kill -0 "$app_pid" 2>/dev/null || fail "the program ended ($1): $(tail -n3 "$work/app.err")"; }

stop() {
  stop_pid "$app_pid"
  wait "$app_pid" 2>/dev/null || true
}

# The error sign's red (smoothed at its edges) as white on black.
red() { convert "$1" -fill black -opaque white -fuzz 30% -fill white -opaque '#ff0000' -fuzz 0 -fill black +opaque white "$2"; }
count_white() { convert "$1" -format %c histogram:info:- | awk '/#FFFFFF/ { s += $1 } END { print s + 0 }'; }

# Bands of light ink (text on the dark theme) in a screenshot, top to bottom: for each band its
# top and bottom row, then the groups of ink in it, left to right, that gaps of 7 or more
# columns part, each as "left-right". Or, with two boxes "x0 y0 x1 y1", whether the ink of the
# two is the same, pixel for pixel.
ink() {
  convert "$1" -colorspace Gray -depth 8 "$work/gray.pgm"
  "$py" - "$work/gray.pgm" "${@:2}" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
fields, at = [], 0
while len(fields) < 4:
    while data[at:at + 1].isspace(): at += 1
    start = at
    while not data[at:at + 1].isspace(): at += 1
    fields.append(data[start:at])
width, height = int(fields[1]), int(fields[2])
pixels = data[at + 1:]
lit = lambda x, y: pixels[y * width + x] > 160
if len(sys.argv) == 2:
    rows = [any(lit(x, y) for x in range(width)) for y in range(height)]
    y = 0
    while y < height:
        if not rows[y]: y += 1; continue
        top = y
        while y < height and rows[y]: y += 1
        columns = [x for x in range(width) if any(lit(x, r) for r in range(top, y))]
        groups, left = [], columns[0]
        for a, b in zip(columns, columns[1:] + [None]):
            if b is None or b - a >= 7:
                groups.append(f"{left}-{a}")
                left = b
        print(top, y - 1, *groups)
else:
    boxes = [list(map(int, box.split())) for box in sys.argv[2:4]]
    masks = []
    for x0, y0, x1, y1 in boxes:
        points = {(x, y) for y in range(y0, y1 + 1) for x in range(x0, x1 + 1) if lit(x, y)}
        if not points: masks.append(set()); continue
        mx, my = min(p[0] for p in points), min(p[1] for p in points)
        masks.append({(x - mx, y - my) for x, y in points})
    a, b = masks
    print("same" if a == b and a else f"differ: {len(a)} and {len(b)} ink pixels, {len(a ^ b)} apart")
PY
}

# 1. The long reason: the banner's sign in the error colour, in the bottom part of the window.
start "$work/reason.ods"
settled_shot "$shots/long_reason.png"
alive "the banner with a long reason"
eval "$(DISPLAY="$display" xdotool getwindowgeometry --shell "$win")"
red "$shots/long_reason.png" "$work/red.png"
[ "$(count_white "$work/red.png")" -gt 10 ] || fail "no error sign in the banner ($shots/long_reason.png)"
sign_top=$(convert "$work/red.png" -trim -format '%Y' info: | tr -d +)
[ "$sign_top" -gt $((HEIGHT * 2 / 3)) ] || fail "the banner reaches up to row $sign_top of $HEIGHT"
# Dismiss is the last band of ink, at the left edge below the message.
read -r top bottom first _ < <(ink "$shots/long_reason.png" | tail -n1)
left=${first%-*}
[ "$bottom" -lt "$HEIGHT" ] && [ "$left" -lt 40 ] || fail "Dismiss is not at the bottom left ($top-$bottom, $first)"
DISPLAY="$display" xdotool mousemove --window "$win" $((left + 10)) $(((top + bottom) / 2))
sleep 0.3
DISPLAY="$display" xdotool click 1
sleep 0.5
settled_shot "$shots/long_reason_dismissed.png"
alive "Dismiss"
red "$shots/long_reason_dismissed.png" "$work/red.png"
[ "$(count_white "$work/red.png")" = 0 ] || fail "the banner stayed after Dismiss ($shots/long_reason_dismissed.png)"
echo "ok: the long reason shows cut in the banner from row $sign_top of $HEIGHT, and Dismiss removes it"
stop

# 2. The tabs: the last band of ink holds the three names; each, once its tab is clicked, is
# the text of A1, which the content line (the second band) shows after "A1". A tab is compared
# while another one is selected and the pointer is away, on the background the content line has.
start "$work/tabs.ods"
settled_shot "$shots/tabs.png"
read -r tab_top tab_bottom tabs < <(ink "$shots/tabs.png" | tail -n1)
read -r -a tab_groups <<<"$tabs"
[ "${#tab_groups[@]}" = 3 ] || fail "the tab strip shows ${#tab_groups[@]} names, not 3: $tabs ($shots/tabs.png)"
for i in 0 1 2; do
  group=${tab_groups[$i]}
  DISPLAY="$display" xdotool mousemove --window "$win" $(((${group%-*} + ${group#*-}) / 2)) $(((tab_top + tab_bottom) / 2))
  sleep 0.3
  DISPLAY="$display" xdotool click 1
  sleep 0.3
  DISPLAY="$display" xdotool mousemove --window "$win" 500 300
  sleep 0.5
  settled_shot "$shots/tab_$i.png"
  alive "a click on tab $i"
done
for i in 0 1 2; do
  other=$(((i + 1) % 3))
  group=${tab_groups[$i]}
  read -r line_top line_bottom _ content _ < <(ink "$shots/tab_$i.png" | sed -n 2p)
  [ -n "$content" ] || fail "the content line of sheet $i is empty ($shots/tab_$i.png)"
  convert "$shots/tab_$i.png" -crop "${WIDTH}x$((line_bottom + 1))+0+0" +repage "$work/line.png"
  convert "$shots/tab_$other.png" -crop "${WIDTH}x$((HEIGHT - tab_top))+0+$tab_top" +repage "$work/tab.png"
  convert "$work/line.png" "$work/tab.png" -append "$work/pair.png"
  tab_y=$((line_bottom + 1))
  verdict=$(ink "$work/pair.png" "${content%-*} $line_top ${content#*-} $line_bottom" \
    "${group%-*} $tab_y ${group#*-} $((tab_y + tab_bottom - tab_top))")
  [ "$verdict" = same ] ||
    fail "tab $i does not draw its sheet's name as the content line does: $verdict ($shots/tab_$i.png, $shots/tab_$other.png)"
  echo "ok: tab $i draws its sheet's name as the content line does ($shots/tab_$i.png)"
done
stop

# 3. A million characters in a cell of a sheet with a long name, shown and edited.
start "$work/long.ods"
settled_shot "$shots/long_cell.png"
alive "the long cell"
read -r _ _ content < <(ink "$shots/long_cell.png" | sed -n 2p)
right=${content##*-}
[ "$right" -lt "$WIDTH" ] && [ "$right" -gt $((WIDTH / 2)) ] || fail "the content line ends at column $right of $WIDTH"
DISPLAY="$display" xdotool key --window "$win" Return
sleep 2
DISPLAY="$display" xdotool type --window "$win" --delay 100 zz
sleep 0.5
settled_shot "$shots/long_cell_editing.png"
alive "editing the long cell"
DISPLAY="$display" xdotool key --window "$win" Escape
sleep 1
alive "the edit's end"
echo "ok: a million characters in a cell and a 100,000-character sheet name leave the window up ($shots/long_cell.png)"
stop
echo "long text screenshot test passed"
