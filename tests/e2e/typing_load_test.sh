#!/usr/bin/env bash
# Typing at a person's pace and faster on a loaded machine loses nothing: the real program under
# Xvfb gets 20 cells typed with xdotool at 10 to 50 ms a key, Enter after each, a Ctrl+Plus between
# two cells and a Ctrl+0 inside one, while busy loops hold the processors. Ctrl+S saves, and
# LibreOffice reads every typed value exactly, with every other cell of every sheet unchanged.
# Usage: typing_load_test.sh PATH-TO-QELG
set -euo pipefail

qelg=$1
support="${QELG_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}/tests/e2e/support"
source "$support/desktop.sh"
require_desktop_tools
if ! command -v soffice >/dev/null; then
  echo "SKIPPED: LibreOffice is not installed (bash scripts/setup --tests installs libreoffice-calc-nogui)"
  exit 77
fi

start_work
mkdir -p "$work/docs" "$work/peer" "$work/csv" "$work/profile"

start_display
export DISPLAY=$display
start_bus
start_portal

doc="$work/docs/typed.ods"
cp "$corpus/openspout/two_sheets_with_custom_names.ods" "$doc"
cp "$doc" "$work/peer/before.ods"

# Eight to twelve characters each, doubled letters and digits among them.
values=(Zebra42x bookkeeper mississippi aAbBcCdD 12345678 qwertzuiop Xylophone9 aabbccdd
        Helloworld1 zz9zz9zz JumpingFox Lorem1psum 9876543210 Quietly88x kkkkllll Vexation7
        pPpPqQqQ Tangerine2 Wordsmith5 LastCell20)
delays=(10 20 30 40 50)

"${qelg_env[@]}" DBUS_SESSION_BUS_ADDRESS="$bus" "$qelg" "$doc" </dev/null >"$work/app.out" 2>"$work/app.err" &
app=$!
pids+=($app)
win=$(find_window) || fail "no window of class qelg ($(cat "$work/app.err"))"
wait_title "$win" "typed.ods — qelg" || fail "the document did not open ($(cat "$work/app.err"))"
wait_drawn "$win" || fail "the window stayed blank"
xdotool windowfocus --sync "$win" 2>/dev/null || true

# The load: one busy loop per two processors, at least two, ended with the script.
for _ in $(seq $(( $(nproc) / 2 > 2 ? $(nproc) / 2 : 2 ))); do
  ( while :; do :; done ) &
  pids+=($!)
done

typed=0
for i in "${!values[@]}"; do
  value=${values[$i]}
  delay=${delays[$(( i % ${#delays[@]} ))]}
  typed=$(( typed + ${#value} ))
  if [ "$i" -eq 7 ]; then
    xdotool key ctrl+plus  # between two cells: zooms and types nothing
  fi
  if [ "$i" -eq 13 ]; then
    half=$(( ${#value} / 2 ))
    xdotool type --delay "$delay" "${value:0:half}"
    xdotool key ctrl+0  # inside a cell
    xdotool type --delay "$delay" "${value:half}"
  else
    xdotool type --delay "$delay" "$value"
  fi
  xdotool key Return  # a line feed in the typed text would be the Linefeed key, not Enter
done

wait_title "$win" "● typed.ods — qelg" || fail "typing did not change the document"
xdotool key ctrl+s
wait_title "$win" "typed.ods — qelg" || fail "Ctrl+S did not save"
DISPLAY="$display" import -window "$win" "$shots/typing_load.png" 2>/dev/null || true
close_and_wait "$win" "$app"

# LibreOffice reads the file as it was and as saved: every sheet to its own CSV file, values as
# stored, text quoted.
cp "$doc" "$work/peer/after.ods"
filter='csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,true,false,false,false,-1'
timeout 300 soffice -env:UserInstallation="file://$work/profile" --headless --norestore \
  --convert-to "$filter" --outdir "$work/csv" "$work/peer/before.ods" "$work/peer/after.ods" >"$work/soffice.log" 2>&1 ||
  { cat "$work/soffice.log"; fail "LibreOffice did not convert the files"; }
printf '%s\n' "${values[@]}" >"$work/values"
"$py" - "$work/csv" "$work/values" "$typed" <<'PY'
import csv, os, sys
csv_dir, values_file, typed = sys.argv[1], sys.argv[2], int(sys.argv[3])
values = open(values_file, encoding='utf-8').read().split('\n')[:-1]

def read(path):  # rows without trailing empty fields, without trailing empty rows
    with open(path, newline='', encoding='utf-8') as f:
        rows = [list(row) for row in csv.reader(f)]
    for row in rows:
        while row and row[-1] == '':
            row.pop()
    while rows and not rows[-1]:
        rows.pop()
    return rows

def sheets(stem):
    return sorted(n[len(stem) + 1:] for n in os.listdir(csv_dir) if n.startswith(stem + '-'))

names = sheets('before')
if not names or names != sheets('after'):
    sys.exit(f"FAIL: the sheets differ: {names} against {sheets('after')}")
problems, typed_sheets, reached = [], [], 0
for name in names:
    want = read(os.path.join(csv_dir, 'before-' + name))
    got = read(os.path.join(csv_dir, 'after-' + name))
    column = [row[0] if row else '' for row in got[:len(values)]]
    if column == values:  # the sheet typed into: column A holds the values, the rest is as it was
        typed_sheets.append(name)
        reached = sum(len(v) for v in column)
        want += [[] for _ in range(len(values) - len(want))]
        for row, v in zip(want, values):
            row[:1] = [v]
    if got != want:
        problems.append(f"{name} reads {got[:25]} instead of {want[:25]}")
print(f"characters typed: {typed}, characters in the saved cells: {reached}")
if len(typed_sheets) != 1:
    problems.append(f"the typed values are in column A of {typed_sheets}, not of one sheet")
if reached != typed:
    problems.append(f"{typed} characters typed, {reached} saved")
if problems:
    sys.exit("FAIL: " + "\n".join(problems))
PY
echo "typing under load test passed"
