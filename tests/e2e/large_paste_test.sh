#!/usr/bin/env bash
# The real program under Xvfb, beside busy loops, with 10 MB of tab-separated text that xclip
# offers on the CLIPBOARD selection (far more than one X request holds).
# Ctrl+V pastes it into A3, Ctrl+C hands the pasted block back whole, a click then selects one
# cell and Ctrl+S saves; LibreOffice reads every pasted value and the cells around as they were.
# Usage: large_paste_test.sh PATH-TO-QELG. Screenshots go to $QELG_SCREENSHOT_DIR when set.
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
# Without BIG-REQUESTS one X request carries at most 256 KiB, so the text crosses in INCR chunks
# both ways: from xclip on the paste and from the program on the copy.
start_display -extension BIG-REQUESTS
export DISPLAY=$display

# The document (A1 "top", B2 "x y", C2 2.5), the text to paste, and the CSV that LibreOffice
# should write for the saved file: text quoted, numbers bare, every line as wide as the widest.
doc="$work/large.ods"
"$py" - "$doc" "$work/paste.tsv" "$work/want.csv" "$support" <<'PY'
import random, sys
doc, paste, want, support = sys.argv[1:]
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, support)
from small_doc import write_small_doc
write_small_doc(doc)

# Rows of four fields: a whole number, a decimal, and two texts with letters beyond ASCII; now
# and then the second text is left empty. About 10 MB in all.
rng = random.Random(7)
words = ['Grüße', 'naïve', 'Straße', '東京', 'Ελλάδα', 'smile 🙂', 'a "quoted" word', 'x, y', 'plain']
rows = []
size = 0
while size < 10_000_000:
    n = len(rows)
    texts = [f'{rng.choice(words)} {n} ' + ' '.join(rng.choice(words) for _ in range(4)),
             '' if n % 17 == 0 else f'row {n} {rng.choice(words)}']
    row = [str(rng.randint(-10**6, 10**6)), f'{rng.randint(0, 9999)}.{rng.randint(1, 99):02d}'.rstrip('0')] + texts
    rows.append(row)
    size += len('\t'.join(row).encode()) + 1
with open(paste, 'w', encoding='utf-8', newline='') as f:
    f.write(''.join('\t'.join(r) + '\n' for r in rows))

def q(s): return '"' + s.replace('"', '""') + '"'
lines = ['"top",,,', ',"x y",2.5,']
for r in rows:
    lines.append(','.join([r[0], r[1], q(r[2]), q(r[3]) if r[3] else '']))
with open(want, 'w', encoding='utf-8', newline='') as f:
    f.write('\n'.join(lines) + '\n')
PY
echo "ok: $(wc -c <"$work/paste.tsv") bytes in $(wc -l <"$work/paste.tsv") rows to paste"

# A loaded machine: one busy loop per two cores while the window works.
busy=()
for _ in $(seq $(( ($(nproc) + 1) / 2 ))); do
  ( while :; do :; done ) &
  busy+=($!)
done
pids+=("${busy[@]}")

"${qelg_env[@]}" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$qelg" "$doc" \
  </dev/null >"$work/qelg.out" 2>"$work/qelg.err" &
app=$!
pids+=("$app")
win=$(find_window) || fail "no window appeared ($(cat "$work/qelg.err"))"
wait_title "$win" "large.ods — qelg" || fail "the document did not open ($(cat "$work/qelg.err"))"
xdotool windowfocus --sync "$win" 2>/dev/null || true

find_a1 "$win" "$shots/large-paste-opened.png"

xclip -quiet -selection clipboard -i "$work/paste.tsv" >/dev/null 2>&1 &
pids+=($!)
sleep 0.3
click_cell 2 0
start=$(date +%s%N)
xdotool key ctrl+v
wait_title "$win" "● large.ods — qelg" || fail "the paste changed nothing ($(cat "$work/qelg.err"))"
echo "ok: pasted in $(( ($(date +%s%N) - start) / 1000000 )) ms"
import -window "$win" "$shots/large-paste-pasted.png"

# The pasted block is selected: Ctrl+C offers the same text back.
xdotool key ctrl+c
got=
for _ in $(seq 100); do
  timeout 60 xclip -o -selection clipboard >"$work/copied.tsv" 2>/dev/null || true
  cmp -s "$work/copied.tsv" "$work/paste.tsv" && { got=1; break; }
  sleep 0.2
done
[ -n "$got" ] || fail "the clipboard holds $(wc -c <"$work/copied.tsv") bytes after Ctrl+C, not the pasted text"
echo "ok: Ctrl+C offered the pasted block back, byte for byte"

# After the paste a plain click selects one cell (the view has followed the cursor to the
# block's last row, so which one is not known here), and Ctrl+S saves.
click_cell 5 0
xdotool key ctrl+c
for _ in $(seq 50); do
  xclip -o -selection clipboard >"$work/one" 2>/dev/null || true
  [ "$(wc -c <"$work/one")" -lt 100 ] && break
  sleep 0.1
done
grep -qxE -- '-?[0-9]+' "$work/one" && [ "$(wc -l <"$work/one")" = 1 ] ||
  fail "a click selected more than one cell of column A ($(head -c 200 "$work/one" | od -c | head -n3))"
echo "ok: a click selects one cell"
xdotool key ctrl+s
wait_title "$win" "large.ods — qelg" || fail "Ctrl+S did not save ($(cat "$work/qelg.err"))"
echo "ok: saved"
close_and_wait "$win" "$app"
for pid in "${busy[@]}"; do stop_pid "$pid"; done  # the peer's conversion needs no load

filter='csv:Text - txt - csv (StarCalc):44,34,76,1'
timeout 300 soffice -env:UserInstallation="file://$work/profile" --headless --norestore \
  --convert-to "$filter" --outdir "$work/csv" "$doc" >"$work/soffice.log" 2>&1 ||
  { cat "$work/soffice.log"; fail "LibreOffice did not convert the saved file"; }
csv="$work/csv/large.csv"
[ -f "$csv" ] || { cat "$work/soffice.log"; fail "LibreOffice wrote no CSV"; }
cmp -s "$csv" "$work/want.csv" || fail "LibreOffice reads otherwise: $(diff "$work/want.csv" "$csv" | head -n 8)"
echo "ok: LibreOffice reads all $(wc -l <"$work/paste.tsv") pasted rows and the cells around exactly"
echo "large paste test passed"
