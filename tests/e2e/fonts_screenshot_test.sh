#!/usr/bin/env bash
# The document's fonts in the real program under Xvfb: on a file made here, the same word drawn
# regular, bold and italic in Liberation Sans and regular in Liberation Serif shows four different
# shapes, the bold one heavier; Chinese text is drawn from a fallback face rather than as missing
# glyphs, and Hebrew text is drawn too. Each cell has a fill of its own, by which it is found.
# Text in Hebrew, Arabic, CJK, Greek, Cyrillic, symbols and emoji (one beyond U+FFFF, which the
# toolkit cannot hold as itself) never shows the missing-glyph sign "\ufffd": not while the open
# settles, not right after a zoom step. The program counts the signs each frame draws
# (ZAVU_MISSING_GLYPH_LOG); only the row of unassigned characters has any.
# Usage: fonts_screenshot_test.sh PATH-TO-QELG. Screenshots go to $QELG_SCREENSHOT_DIR when set.
set -euo pipefail

qelg=$1
support="${QELG_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}/tests/e2e/support"
source "$support/desktop.sh"
require_desktop_tools
for file in liberation/LiberationSans-Regular.ttf liberation/LiberationSerif-Regular.ttf droid/DroidSansFallbackFull.ttf \
  ancient-scripts/Symbola_hint.ttf; do
  [ -f "/usr/share/fonts/truetype/$file" ] || fail "the font $file is missing (bash scripts/setup --tests installs it)"
done

start_work
shots=${QELG_SCREENSHOT_DIR:-$work}
mkdir -p "$shots"
start_display
export DISPLAY=$display

# Row by row: fill colour, text properties, text. Rows are 30 pt high, column A 220 pt wide,
# the text 20 pt and black.
python3 - "$work/fonts.ods" <<'PY'
import sys, zipfile
rows = [
    ("ffd0d0", 'style:font-name="Liberation Sans"', "Hamburgefonstiv"),
    ("d0ffd0", 'style:font-name="Liberation Sans" fo:font-weight="bold"', "Hamburgefonstiv"),
    ("d0d0ff", 'style:font-name="Liberation Sans" fo:font-style="italic"', "Hamburgefonstiv"),
    ("ffffb0", 'style:font-name="Serif"', "Hamburgefonstiv"),
    ("b0ffff", 'style:font-name="Liberation Sans"', "\u4e2d\u6587\u5b57\u9ad4"),
    ("ffd0ff", 'style:font-name="Liberation Sans"', "\u0378\u0379\u0380\u0381"),  # unassigned: no font draws them
    ("e0c0a0", 'style:font-name="Liberation Sans"', "\u05e9\u05dc\u05d5\u05dd"),
    ("c0e0ff", 'style:font-name="Liberation Sans"', "\u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627 \u4e2d\u6587 \u231a \U0001F600"),
    ("f0c0e0", 'style:font-name="Serif" fo:font-weight="bold"', "\u0391\u03b2\u03b3 \u0416\u0438\u0437\u043d\u044c \u2260 \u2192 \u2603"),
]
styles = "".join(
    f'<style:style style:name="ce{i}" style:family="table-cell">'
    f'<style:table-cell-properties fo:background-color="#{fill}"/>'
    f'<style:text-properties {props} fo:font-size="20pt" fo:color="#000000"/></style:style>'
    for i, (fill, props, _) in enumerate(rows))
cells = "".join(
    f'<table:table-row table:style-name="ro1"><table:table-cell table:style-name="ce{i}" office:value-type="string">'
    f'<text:p>{text}</text:p></table:table-cell></table:table-row>'
    for i, (_, _, text) in enumerate(rows))
content = f"""<?xml version="1.0" encoding="UTF-8"?>
<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.3">
<office:font-face-decls>
<style:font-face style:name="Liberation Sans" svg:font-family="'Liberation Sans'"/>
<style:font-face style:name="Serif" svg:font-family="'Liberation Serif'"/>
</office:font-face-decls>
<office:automatic-styles>
<style:style style:name="co1" style:family="table-column"><style:table-column-properties style:column-width="220pt"/></style:style>
<style:style style:name="ro1" style:family="table-row"><style:table-row-properties style:row-height="30pt"/></style:style>
{styles}
</office:automatic-styles>
<office:body><office:spreadsheet><table:table table:name="Fonts"><table:table-column table:style-name="co1"/>
{cells}
</table:table></office:spreadsheet></office:body></office:document-content>"""
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet")
    z.writestr("content.xml", content.encode("utf-8"), compress_type=zipfile.ZIP_DEFLATED)
PY

"${qelg_env[@]}" DBUS_SESSION_BUS_ADDRESS=disabled: ZAVU_MISSING_GLYPH_LOG="$work/missing.log" "$qelg" "$work/fonts.ods" \
  </dev/null >"$work/app.out" 2>"$work/app.err" &
pids+=($!)
win=$(find_window) || fail "no window of class qelg ($(cat "$work/app.err"))"
wait_drawn "$win" || fail "the window stayed blank"

shot="$shots/fonts.png"
# The cell of a fill colour: its box WxH+X+Y, less a pixel at each edge (grid lines, cursor).
box_of() {
  convert "$shot" -fill black +opaque "#$1" -trim -format '%w %h %X %Y' info: |
    awk '{ printf "%dx%d+%d+%d", $1 - 4, $2 - 4, $3 + 2, $4 + 2 }'
}
# The ink of a cell as a mask: its fill white, everything else black.
mask() {  # fill colour, output; all masks have the size of the first cell's box
  local box=$(box_of "$1")
  local at=${box#*+}
  convert "$shot[${size}+${at}]" +repage -fill white -opaque "#$1" -fill black +opaque white "$2"
}
ink() { convert "$1" -format %c histogram:info:- | awk '/#000000/ { s += $1 } END { print s + 0 }'; }
differ() { convert "$1" "$2" -metric AE -compare -format %[distortion] info: 2>/dev/null || true; }

# The first frames draw with the body-size faces; wait until the cells' text is sharp, that is,
# until the last frame drawn asks for no other and two screenshots agree. The log gets a frame's
# line once the frame is on the screen, so it is read before the screenshot: a shot taken while
# a slow frame is still being drawn shows the frame before it.
settled() { [ "$(tail -n1 "$work/missing.log" 2>/dev/null | cut -d' ' -f2)" = 0 ]; }
frames() { wc -l <"$work/missing.log" 2>/dev/null || echo 0; }
shoot_settled() {  # true when $shot shows the last frame, which asked for no other
  local seen calm=
  seen=$(frames)
  settled && calm=1
  import -window "$win" "$shot"
  [ -n "$calm" ] && [ "$(frames)" = "$seen" ]
}
ready=
for _ in $(seq 40); do
  sleep 0.5
  shoot_settled && calm=1 || calm=
  [ "$(box_of ffd0d0 | cut -dx -f1)" -gt 100 ] 2>/dev/null || continue
  if [ -n "$calm" ] && [ -f "$work/previous.png" ] && [ "$(differ "$work/previous.png" "$shot")" = 0 ]; then ready=1; break; fi
  cp "$shot" "$work/previous.png"
done
[ -n "$ready" ] || fail "the window never settled ($(cat "$work/app.err"))"

size=$(box_of ffd0d0)
size=${size%%+*}
fills=(ffd0d0 d0ffd0 d0d0ff ffffb0 b0ffff ffd0ff e0c0a0)
names=(regular bold italic serif chinese missing hebrew)
for i in "${!fills[@]}"; do
  mask "${fills[$i]}" "$work/${names[$i]}.png"
  declare "ink_${names[$i]}=$(ink "$work/${names[$i]}.png")"
done
echo "ink pixels: regular $ink_regular, bold $ink_bold, italic $ink_italic, serif $ink_serif," \
  "chinese $ink_chinese, missing $ink_missing, hebrew $ink_hebrew ($shot)"

[ "$ink_regular" -gt 300 ] || fail "the regular text is hardly drawn ($ink_regular pixels)"
[ $((ink_bold * 100)) -gt $((ink_regular * 120)) ] || fail "the bold text is not heavier ($ink_bold against $ink_regular)"
for face in italic serif; do
  d=$(differ "$work/regular.png" "$work/$face.png")
  [ "${d%%.*}" -gt 200 ] || fail "the $face text has the regular face's shape ($d pixels differ)"
done
d=$(differ "$work/bold.png" "$work/italic.png")
[ "${d%%.*}" -gt 200 ] || fail "bold and italic look alike ($d pixels differ)"
echo "ok: bold, italic and the serif family draw with faces of their own"

d=$(differ "$work/chinese.png" "$work/missing.png")
[ "$ink_chinese" -gt 300 ] && [ "${d%%.*}" -gt 200 ] ||
  fail "the Chinese text is drawn as missing glyphs ($ink_chinese ink pixels, $d differ from missing ones)"
[ "$ink_hebrew" -gt 150 ] || fail "the Hebrew text is not drawn ($ink_hebrew pixels)"
echo "ok: Chinese text from a fallback face, Hebrew text drawn"

# The unassigned characters' row draws four signs a frame; no frame may draw more, and the last
# draws those four (the count sees signs at all).
unassigned=4
check_signs() {  # what the frames since line $1 of the log showed
  local most
  most=$(tail -n +"$1" "$work/missing.log" | cut -d' ' -f1 | sort -n | tail -n1)
  [ "${most:-0}" -le $unassigned ] ||
    fail "$2: a frame drew $most missing-glyph signs, $((most - unassigned)) for characters that installed faces draw"
  [ "$(tail -n1 "$work/missing.log" | cut -d' ' -f1)" = $unassigned ] || fail "$2: the settled frame shows no unassigned characters' signs"
}
check_signs 1 "the open"
echo "ok: from the first frame on, every character an installed face draws is drawn ($(wc -l <"$work/missing.log") frames)"

mask c0e0ff "$work/scripts.png"
mask f0c0e0 "$work/symbols.png"
[ "$(ink "$work/scripts.png")" -gt 300 ] && [ "$(ink "$work/symbols.png")" -gt 300 ] || fail "the rows of scripts are hardly drawn"

# A zoom step: the frames right after it, and a burst of screenshots while it settles.
before=$(wc -l <"$work/missing.log")
width_before=$(box_of c0e0ff | cut -dx -f1)
DISPLAY=$display xdotool key --window "$win" ctrl+KP_Add
for i in $(seq 6); do import -window "$win" "$shots/fonts-zoom-$i.png"; done
zoomed=
for _ in $(seq 40); do
  sleep 0.5
  shoot_settled && calm=1 || calm=
  w=$(box_of c0e0ff | cut -dx -f1)
  if [ -n "$calm" ] && [ "$w" -gt "$width_before" ] 2>/dev/null && [ "$(differ "$work/previous.png" "$shot")" = 0 ]; then
    zoomed=1
    break
  fi
  cp "$shot" "$work/previous.png"
done
[ -n "$zoomed" ] || fail "the zoom step never settled"
cp "$shot" "$shots/fonts-zoomed.png"
check_signs $((before + 1)) "the zoom step"
echo "ok: no missing-glyph sign for drawable characters after a zoom step ($(( $(wc -l <"$work/missing.log") - before )) frames)"
echo "fonts screenshot test passed"
