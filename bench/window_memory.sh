#!/usr/bin/env bash
# The real window's peak resident size with the largest bench-data file open, after 100 typed
# edits and a save (Ctrl+S), against the size of the file's content.xml.
# Usage: bench/window_memory.sh [PATH-TO-QELG]  (default: the release build, made first)
set -euo pipefail
source "$(dirname "$0")/support/release_qelg.sh"
support="$root/tests/e2e/support"
source "$support/desktop.sh"
require_desktop_tools unzip
bench_data="${QELG_BENCH_DATA_DIR:-$support/../../../../shared/bench-data}"

start_work
start_display
export DISPLAY=$display
start_bus

doc="$work/large-1M-x2.ods"
cp "$bench_data/large-1M-x2.ods" "$doc"
chmod u+w "$doc"
content=$(unzip -l "$doc" content.xml | awk '$4 == "content.xml" { print $1 }')

"${qelg_env[@]}" DBUS_SESSION_BUS_ADDRESS="$bus" "$qelg" "$doc" </dev/null >"$work/app.out" 2>"$work/app.err" &
app=$!
pids+=($app)
win=$(find_window) || fail "no window of class qelg ($(cat "$work/app.err"))"
for _ in $(seq 120); do [ "$(title_of "$win")" = "large-1M-x2.ods — qelg" ] && break; sleep 1; done
[ "$(title_of "$win")" = "large-1M-x2.ods — qelg" ] || fail "the document did not open ($(cat "$work/app.err"))"
wait_drawn "$win" || fail "the window stayed blank"
sleep 1
xdotool windowfocus --sync "$win" 2>/dev/null || true

# A hundred values typed into the first column, each committed with Enter, which moves down.
for i in $(seq 100); do
  xdotool type "$((i % 10))"
  sleep 0.2
  xdotool key Return
  sleep 0.1
done
for _ in $(seq 60); do [ "$(title_of "$win")" = "● large-1M-x2.ods — qelg" ] && break; sleep 1; done
[ "$(title_of "$win")" = "● large-1M-x2.ods — qelg" ] || fail "typing did not change the document"

xdotool key ctrl+s
for _ in $(seq 120); do [ "$(title_of "$win")" = "large-1M-x2.ods — qelg" ] && break; sleep 1; done
[ "$(title_of "$win")" = "large-1M-x2.ods — qelg" ] || fail "Ctrl+S did not save ($(cat "$work/app.err"))"
peak_kib=$(awk '/^VmHWM:/ { print $2 }' "/proc/$app/status")
close_and_wait "$win" "$app"

python3 - "$peak_kib" "$content" <<'PY'
import sys
peak = int(sys.argv[1]) * 1024
content = int(sys.argv[2])
r = peak / content
print(f"{'ok  ' if r <= 1.6 else 'MISS'} window peak RSS, large-1M-x2 open, 100 edits, saved: "
      f"{peak / 2**20:.0f} MiB, {r:.2f}x content.xml (at most 1.6x)")
PY
