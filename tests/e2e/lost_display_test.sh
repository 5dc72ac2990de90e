#!/usr/bin/env bash
# The display going away under a running window (a session that ends, a harness that stops Xvfb
# first): the program ends with an "Error: " line and status 1, never with a crash, with and
# without a document open.
# Usage: lost_display_test.sh PATH-TO-QELG.
set -euo pipefail

qelg=$1
support="${QELG_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}/tests/e2e/support"
source "$support/desktop.sh"
require_display_tools

start_work
file="$corpus/odfdo/legacy_content.ods"
[ -f "$file" ] || fail "the corpus file $file is missing"

for case in empty document; do
  start_display
  xvfb_pid=${pids[-1]}
  args=()
  [ "$case" = document ] && args=("$file")
  "${qelg_env[@]}" DBUS_SESSION_BUS_ADDRESS=disabled: "$qelg" "${args[@]}" </dev/null \
    >"$work/$case.out" 2>"$work/$case.err" &
  app_pid=$!
  pids+=("$app_pid")
  win=$(find_window) || fail "$case: no window of class qelg ($(cat "$work/$case.err"))"
  wait_drawn "$win" || fail "$case: the window stayed blank"
  kill "$xvfb_pid"
  wait "$xvfb_pid" 2>/dev/null || true
  status=0
  for _ in $(seq 300); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app_pid" 2>/dev/null && fail "$case: the program kept running without its display"
  wait "$app_pid" || status=$?
  [ "$status" -eq 1 ] || fail "$case: exit status $status without the display, not 1 ($(tail -n3 "$work/$case.err"))"
  grep -q '^Error: ' "$work/$case.err" || fail "$case: no \"Error: \" line: $(cat "$work/$case.err")"
  echo "ok: $case: status 1, $(grep '^Error: ' "$work/$case.err" | head -n1)"
done
echo "lost display test passed"
