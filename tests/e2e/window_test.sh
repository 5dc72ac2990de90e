#!/usr/bin/env bash
# The real program under Xvfb: it fails cleanly without a display; with one, its window appears
# with the title "qelg", draws the empty state (in English, and differently in German), uses no CPU
# while idle, and exits with status 0 when the window manager asks it to close; FIFOs as the file
# to open and at the settings path do not keep it from its first frame.
# Usage: window_test.sh PATH-TO-QELG. Screenshots go to $QELG_SCREENSHOT_DIR when set.
set -euo pipefail

qelg=$1
support="${QELG_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}/tests/e2e/support"
source "$support/desktop.sh"
require_display_tools xprop compare

start_work
app_pid=

# 1. No display at all.
set +e
env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=C.UTF-8 \
  XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config" LSAN_OPTIONS=detect_leaks=0 \
  "$qelg" >"$work/nodisplay.out" 2>"$work/nodisplay.err" </dev/null
status=$?
set -e
[ "$status" -eq 1 ] || fail "without a display the exit status is $status, not 1"
head -c 7 "$work/nodisplay.err" | grep -qx 'Error: ' || fail "without a display stderr is: $(cat "$work/nodisplay.err")"
echo "ok: no display -> status 1, $(head -n1 "$work/nodisplay.err")"

# 2. A virtual display on a free number, which Xvfb picks itself.
start_display
export DISPLAY=$display

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

start() {  # LANG value, screenshot name; leaves app_pid and win set
  "${qelg_env[@]}" LANG="$1" "$qelg" </dev/null >"$work/$2.out" 2>"$work/$2.err" &
  app_pid=$!
  pids+=("$app_pid")
  win=$(find_window) || fail "no window of class qelg appeared ($(cat "$work/$2.err"))"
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
close_and_wait "$win" "$app_pid"
echo "ok: closed with status 0"

# 4. German: drawn, and not the same picture as in English.
start de_DE.UTF-8 german
difference=$(compare -metric AE "$shots/english.png" "$shots/german.png" null: 2>&1 || true)
[ "${difference%% *}" != 0 ] || fail "the German window looks exactly like the English one"
echo "ok: German differs from English in $difference pixels"
close_and_wait "$win" "$app_pid"
echo "ok: closed with status 0"
# 5. A FIFO named as the file to open and another at the settings path: nothing writes to either,
# and neither may hold up the first frame.
mkdir -p "$work/fifo-config/zavu"
mkfifo "$work/fifo-config/zavu/settings.toml" "$work/pipe.ods"
"${qelg_env[@]}" XDG_CONFIG_HOME="$work/fifo-config" "$qelg" "$work/pipe.ods" </dev/null >"$work/fifo.out" 2>"$work/fifo.err" &
app_pid=$!
pids+=("$app_pid")
win=$(find_window) || fail "with FIFOs to read no window appeared ($(cat "$work/fifo.err"))"
wait_drawn "$win" || fail "with FIFOs to read the window stayed blank"
[ "$(title_of "$win")" = qelg ] || fail "with a FIFO to open the title is $(title_of "$win")"
echo "ok: a FIFO to open and one at the settings path leave the window drawn"
close_and_wait "$win" "$app_pid"
echo "ok: closed with status 0"
echo "window test passed"
