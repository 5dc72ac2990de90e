#!/usr/bin/env bash
# The real window's peak resident size with a file whose one cell is repeated over
# 999,999,999 rows and columns, before and after a search for its text (Ctrl+F, "X"), and how
# long the search took to show its count. A window that passes LIMIT_MIB is stopped there.
# Usage: bench/find_memory.sh [PATH-TO-QELG]  (default: the release build, made first)
set -euo pipefail
source "$(dirname "$0")/support/release_qelg.sh"
limit_mib=${LIMIT_MIB:-2048}
support="$root/tests/e2e/support"
source "$support/desktop.sh"
require_desktop_tools
corpus="${QELG_CORPUS_DIR:-$root/../shared/corpus}"

start_work
start_display
export DISPLAY=$display
start_bus

doc="$work/issue_594_dos.ods"
cp "$corpus/calamine/issue_594_dos.ods" "$doc"
chmod u+w "$doc"

"${qelg_env[@]}" DBUS_SESSION_BUS_ADDRESS="$bus" "$qelg" "$doc" </dev/null >"$work/app.out" 2>"$work/app.err" &
app=$!
pids+=($app)
win=$(find_window) || fail "no window of class qelg ($(cat "$work/app.err"))"
wait_title "$win" "issue_594_dos.ods — qelg" || fail "the document did not open ($(cat "$work/app.err"))"
wait_drawn "$win" || fail "the window stayed blank"
kib() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$app/status"; }
opened=$(kib VmHWM)
xdotool windowfocus --sync "$win" 2>/dev/null || true

xdotool key ctrl+f
xdotool type X
started=$(date +%s.%N)
# The search runs in the frame that follows the typed text; the window is idle again once it
# has shown the count. Waits at most 60 s, and stops a window that grows past the limit.
outcome="settled"
idle=0
while :; do
  rss=$(kib VmRSS)
  [ -z "$rss" ] && { outcome="exited"; break; }
  if [ "$rss" -gt $((limit_mib * 1024)) ]; then outcome="passed $limit_mib MiB"; break; fi
  ticks=$(awk '{ print $14 + $15 }' "/proc/$app/stat")
  sleep 0.5
  now=$(awk '{ print $14 + $15 }' "/proc/$app/stat")
  if [ "$now" = "$ticks" ]; then idle=$((idle + 1)); else idle=0; fi
  [ "$idle" -ge 4 ] && break
  if python3 -c "import sys; sys.exit(0 if float(sys.argv[2]) - float(sys.argv[1]) > 60 else 1)" "$started" "$(date +%s.%N)"; then
    outcome="still busy after 60 s"; break
  fi
done
ended=$(date +%s.%N)
peak=$(kib VmHWM)
import -window "$win" "$shots/find_memory.png" 2>/dev/null || true
if [ "$outcome" = "settled" ]; then
  close_and_wait "$win" "$app"
else
  stop_pid "$app"
fi
python3 - "$opened" "$peak" "$started" "$ended" "$outcome" <<'PY'
import sys
opened, peak = int(sys.argv[1]) / 1024, int(sys.argv[2]) / 1024
took = float(sys.argv[4]) - float(sys.argv[3])
print(f"issue_594_dos.ods: peak RSS {opened:.0f} MiB after the open, {peak:.0f} MiB after a find of \"X\" "
      f"({sys.argv[5]}; measured {took:.1f} s after the typed X)")
PY
