#!/usr/bin/env bash
# The real program under Xvfb: it fails cleanly without a display; with one, its window appears
# with the title "qelg", draws the empty state (in English, and differently in German), uses no CPU
# while idle, and exits with status 0 when the window manager asks it to close.
# Usage: window_test.sh PATH-TO-QELG. Screenshots go to $QELG_SCREENSHOT_DIR when set.
set -euo pipefail

qelg=$1
py=/usr/bin/python3  # the system interpreter, which has python3-xlib
support="${QELG_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}/tests/e2e/support"
for tool in Xvfb xdotool xprop import convert compare; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (bash scripts/setup --tests installs it)"; exit 1; }
done
"$py" -c 'import Xlib' 2>/dev/null || { echo "FAIL: python3-xlib is missing"; exit 1; }

work=$(mktemp -d)
shots=${QELG_SCREENSHOT_DIR:-$work}
mkdir -p "$shots" "$work/runtime"
chmod 700 "$work/runtime"
xvfb_pid=
app_pid=
stop_pid() {  # asks, then insists: a program stuck before its first frame may not heed SIGTERM
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 20); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$1" 2>/dev/null || true
}
cleanup() {
  [ -n "$app_pid" ] && stop_pid "$app_pid"
  [ -n "$xvfb_pid" ] && stop_pid "$xvfb_pid"
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; exit 1; }

# A clean environment for the program: no inherited language, display or video driver choice,
# and a runtime directory without any Wayland socket.
# Under the sanitizer build, memory errors still fail the run, but leak reports at exit would be
# about the system's libraries (SDL's D-Bus connection, Mesa): the unit tests check our own.
run_env=(env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u LANGUAGE -u LC_ALL -u LC_MESSAGES
         XDG_RUNTIME_DIR="$work/runtime" LSAN_OPTIONS=detect_leaks=0)

# 1. No display at all.
set +e
"${run_env[@]}" LANG=C.UTF-8 "$qelg" >"$work/nodisplay.out" 2>"$work/nodisplay.err" </dev/null
status=$?
set -e
[ "$status" -eq 1 ] || fail "without a display the exit status is $status, not 1"
head -c 7 "$work/nodisplay.err" | grep -qx 'Error: ' || fail "without a display stderr is: $(cat "$work/nodisplay.err")"
echo "ok: no display -> status 1, $(head -n1 "$work/nodisplay.err")"

# 2. A virtual display on a free number, which Xvfb picks itself.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"

find_window() {
  for _ in $(seq 300); do
    if win=$(xdotool search --name '^qelg$' 2>/dev/null | head -n1) && [ -n "$win" ]; then
      echo "$win"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

close_window() {  # the window manager's close message, WM_DELETE_WINDOW
  "$py" "$support/close_window.py" "$1"
}

wait_exit() {  # the program's exit status, or fail after 15 s
  for _ in $(seq 150); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$app_pid" 2>/dev/null && fail "the program did not exit after the close message"
  set +e
  wait "$app_pid"
  local s=$?
  set -e
  app_pid=
  return $s
}

start() {  # LANG value, screenshot name; leaves app_pid and win set
  "${run_env[@]}" DISPLAY="$DISPLAY" LANG="$1" "$qelg" </dev/null >"$work/$2.out" 2>"$work/$2.err" &
  app_pid=$!
  win=$(find_window) || fail "no window titled qelg appeared ($(cat "$work/$2.err"))"
  # The first frames may take a while on a slow machine; a blank screen after 30 s is a failure.
  for _ in $(seq 60); do
    sleep 0.5
    import -window root "$shots/$2.png"
    colours=$(convert "$shots/$2.png" -format %k info:)
    [ "$colours" -gt 8 ] && break
  done
  [ "$colours" -gt 8 ] || fail "the $2 screenshot is blank ($colours colours)"
  sleep 1  # the frames after the first, which settle the layout
  echo "ok: $2 window $win drawn, $colours colours in $shots/$2.png"
}

# 3. English: the window, its class and minimum size, an idle CPU, and the close message.
start C.UTF-8 english
xprop -id "$win" WM_CLASS | grep -q '"qelg"' || fail "WM_CLASS is $(xprop -id "$win" WM_CLASS)"
xprop -id "$win" WM_NORMAL_HINTS | grep -q 'minimum size: 420 by 320' || fail "no 420 x 320 minimum size"
before=$(cpu_ticks "$app_pid")
sleep 10
after=$(cpu_ticks "$app_pid")
idle=$((after - before))
hz=$(getconf CLK_TCK)
echo "idle: $idle ticks of 1/$hz s over 10 s"
[ "$idle" -le $((hz / 20)) ] || fail "the idle window used $idle ticks of CPU in 10 s (more than 0.5 %)"
close_window "$win"
if wait_exit; then echo "ok: closed with status 0"; else fail "exit status $? after the close message"; fi

# 4. German: drawn, and not the same picture as in English.
start de_DE.UTF-8 german
difference=$(compare -metric AE "$shots/english.png" "$shots/german.png" null: 2>&1 || true)
[ "${difference%% *}" != 0 ] || fail "the German window looks exactly like the English one"
echo "ok: German differs from English in $difference pixels"
close_window "$win"
if wait_exit; then echo "ok: closed with status 0"; else fail "exit status $? after the close message"; fi
echo "window test passed"
