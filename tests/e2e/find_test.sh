#!/usr/bin/env bash
# The real program under Xvfb finds and replaces: Ctrl+F and a typed text highlight the hits,
# Enter steps to the next one and Shift+Enter back, Ctrl+H goes to the replacement, "Replace all"
# writes it into the text cells (the formula cell keeps its result), and Ctrl+S saves what was
# replaced.
# Usage: find_test.sh PATH-TO-QELG
set -euo pipefail

qelg=$1
support="${QELG_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}/tests/e2e/support"
source "$support/desktop.sh"
require_desktop_tools unzip

start_work
start_display
export DISPLAY=$display
start_bus

# A1 and A2 hold "apple" in text, B1 is a formula whose stored result is "Apple", B2 a number.
doc="$work/fruit.ods"
"$py" - "$doc" <<'PY'
import sys, zipfile
office = "urn:oasis:names:tc:opendocument:xmlns:office:1.0"
def text(t, extra=""):
    return f'<table:table-cell{extra} office:value-type="string"><text:p>{t}</text:p></table:table-cell>'
content = ('<?xml version="1.0" encoding="UTF-8"?>'
           f'<office:document-content xmlns:office="{office}"'
           ' xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"'
           ' xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2">'
           '<office:body><office:spreadsheet><table:table table:name="Sheet1">'
           '<table:table-row>' + text("apple pie") + text("Apple", ' table:formula="of:=&quot;Apple&quot;"') +
           '</table:table-row><table:table-row>' + text("Crab APPLE") +
           '<table:table-cell office:value-type="float" office:value="3"><text:p>3</text:p></table:table-cell>'
           '</table:table-row></table:table></office:spreadsheet></office:body></office:document-content>')
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
    z.writestr("content.xml", content, compress_type=zipfile.ZIP_DEFLATED)
PY

shoot() { import -window "$win" "$shots/$1.png"; }

# How many pixels of a screenshot have the colour "R,G,B".
pixels() { convert "$shots/$1.png" -fill black +opaque "rgb($2)" -fill white -opaque "rgb($2)" -format '%[fx:int(mean*w*h+0.5)]' info:; }

# Shoots until the screenshot has pixels of the colour; false after a while.
wait_colour() {  # screenshot name, "R,G,B"
  for _ in $(seq 50); do
    shoot "$1"
    [ "$(pixels "$1" "$2")" -gt 0 ] && return 0
    sleep 0.2
  done
  return 1
}

# The centre of the second button of the bar's second row, "Replace all", in window
# coordinates: the second run of the field colour down the field's left padding is the replace
# field, and along its top padding row, clear of any text, the second run of the button colour
# is that button.
replace_all_at() {  # screenshot name
  convert "$shots/$1.png" ppm:- | "$py" -c '
import sys
data = sys.stdin.buffer.read()
fields, pos = [], 0
while len(fields) < 4:  # magic, width, height, maximum, each after white space
    while data[pos:pos + 1].isspace(): pos += 1
    start = pos
    while not data[pos:pos + 1].isspace(): pos += 1
    fields.append(data[start:pos])
w, h = int(fields[1]), int(fields[2])
pixels = data[pos + 1:]
at = lambda x, y: tuple(pixels[3 * (y * w + x):3 * (y * w + x) + 3])
def runs(points, colour):
    found, start = [], None
    for i, p in enumerate(points):
        if p == colour and start is None: start = i
        if p != colour and start is not None: found.append((start, i)); start = None
    return [r for r in found if r[1] - r[0] >= 8]
field, button = (29, 47, 73), (35, 69, 109)
rows = runs([at(10, y) for y in range(h // 3)], field)
cols = runs([at(x, rows[1][0] + 1) for x in range(w)], button)
print((cols[1][0] + cols[1][1]) // 2, (rows[1][0] + rows[1][1]) // 2)
'
}

"${qelg_env[@]}" DBUS_SESSION_BUS_ADDRESS="$bus" "$qelg" "$doc" </dev/null >"$work/app.out" 2>"$work/app.err" &
app=$!
pids+=($app)
win=$(find_window) || fail "no window of class qelg ($(cat "$work/app.err"))"
wait_title "$win" "fruit.ods — qelg" || fail "the document did not open ($(cat "$work/app.err"))"
wait_drawn "$win" || fail "the window stayed blank"
sleep 1
xdotool windowfocus --sync "$win" 2>/dev/null || true

# The middle of the area drawn in the colour "R,G,B" in a screenshot, as "X Y".
where() { convert "$shots/$1.png" -fill black +opaque "rgb($2)" -fill white -opaque "rgb($2)" -trim -format '%[fx:int(page.x+w/2)] %[fx:int(page.y+h/2)]\n' info:; }

# The hits are filled yellow, the current one orange; Enter moves the orange one on, and
# Shift+Enter back, also as xdotool sends the chord: Shift comes up before Enter does.
xdotool key ctrl+f
sleep 0.5
xdotool type --delay 80 "apple"
wait_colour found "255,150,40" || fail "no current hit was highlighted"
[ "$(pixels found "250,220,90")" -gt 0 ] || fail "the other hits were not highlighted"
# Waits only to see the frame the key asked for; the keys themselves go at xdotool's pace.
wait_current() {  # screenshot name, "moved" or "at", the place it is measured against
  for _ in $(seq 50); do
    shoot "$1"
    here=$(where "$1" "255,150,40")
    if [ "$2" = moved ]; then [ "$here" != "$3" ] && return 0; else [ "$here" = "$3" ] && return 0; fi
    sleep 0.2
  done
  return 1
}
first=$(where found "255,150,40")
xdotool key Return
wait_current stepped moved "$first" || fail "Enter did not step to the next hit"
xdotool key shift+Return
wait_current stepped_back at "$first" || fail "Shift+Enter did not step back to the first hit"
xdotool key Return
sleep 0.5
xdotool key ctrl+h
sleep 0.5
xdotool type --delay 80 "pear"
sleep 0.5
shoot find_bar
echo "ok: the find bar found the hits ($shots/find_bar.png)"

read -r x y < <(replace_all_at find_bar) || fail "no \"Replace all\" button in the bar"
xdotool mousemove --window "$win" "$x" "$y" click 1
wait_title "$win" "● fruit.ods — qelg" || fail "Replace all changed nothing"

xdotool key ctrl+s
wait_title "$win" "fruit.ods — qelg" || fail "Ctrl+S did not save"
unzip -p "$doc" content.xml | "$py" -c '
import sys
import xml.etree.ElementTree as ET
ns = {"table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
      "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
      "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0"}
root = ET.fromstring(sys.stdin.buffer.read())
rows = root.findall(".//table:table-row", ns)
cells = [[c for c in r if c.tag.endswith("}table-cell")] for r in rows]
text = lambda c: "\n".join("".join(p.itertext()) for p in c.findall("text:p", ns))
attr = lambda c, n: c.get("{%s}%s" % (ns[n.split(":")[0]], n.split(":")[1]))
got = [[text(c) for c in r] for r in cells]
assert got == [["pear pie", "Apple"], ["Crab pear", "3"]], got
assert attr(cells[0][0], "office:value-type") == "string", "A1 is no longer text"
assert attr(cells[0][1], "table:formula") == "of:=\"Apple\"", "the formula changed"
assert attr(cells[1][1], "office:value") == "3", "the number changed"
' || fail "the saved cells are not the replaced ones"
echo "ok: Replace all and Ctrl+S wrote pear into the text cells only"

close_and_wait "$win" "$app"
echo "find test passed"
