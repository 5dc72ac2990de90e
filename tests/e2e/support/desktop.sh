# tests/e2e/support/desktop.sh: sourced by the end-to-end scripts that need a desktop of
# stand-ins: a virtual display, a private session bus, the stand-in portal, and helpers that read
# the window. Expects $support (this folder). start_work makes the scratch folder $work (with a private
# runtime folder and an empty configuration folder) and $shots, where screenshots go
# ($QELG_SCREENSHOT_DIR when set, else $work); when the script exits it ends every process listed in
# $pids and removes $work.

py=/usr/bin/python3  # the system interpreter, which has python3-dbus, GLib and python3-xlib
corpus="${QELG_CORPUS_DIR:-$support/../../../../shared/corpus}"

fail() { echo "FAIL: $*"; exit 1; }

stop_pid() {  # asks, then insists: a program stuck before its first frame may not heed SIGTERM
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 20); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$1" 2>/dev/null || true
}

start_work() {
  work=$(mktemp -d)
  shots=${QELG_SCREENSHOT_DIR:-$work}
  mkdir -p "$work/runtime" "$work/config" "$shots"
  chmod 700 "$work/runtime"
  pids=()
  trap 'for pid in "${pids[@]}"; do stop_pid "$pid"; done; rm -rf "$work"' EXIT
}

require_display_tools() {  # the display's tools, and any others named
  for tool in Xvfb xdotool import convert "$@"; do
    command -v "$tool" >/dev/null || fail "$tool is missing (bash scripts/setup --tests installs it)"
  done
  "$py" -c 'import Xlib' 2>/dev/null || fail "python3-xlib is missing"
}

require_desktop_tools() {  # the display's tools, the bus's, and any others named
  require_display_tools dbus-daemon "$@"
  "$py" -c 'import dbus; from gi.repository import GLib' 2>/dev/null || fail "python3-dbus or python3-gi is missing"
}

start_display() {  # [Xvfb options]; sets $display; the server does not reset when its last client leaves
  rm -f "$work/display"  # so that an earlier server's number is never read
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset "$@" 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  display=":$(head -n1 "$work/display")"
  # A clean environment for the program on this display: no inherited language, Wayland socket
  # or video driver choice, and no settings file of the user's. Under the sanitizer build memory
  # errors still fail the run, but leak reports at exit would be about the system's libraries.
  qelg_env=(env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=C.UTF-8
            DISPLAY="$display" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config"
            LSAN_OPTIONS=detect_leaks=0)
}

start_bus() {  # sets $bus, the address of a session bus without service activation, and $bus_pid
  rm -f "$work/bus"  # so that an earlier bus's address is never read
  dbus-daemon --config-file="$support/session-bus.conf" --print-address=1 --nofork --nopidfile \
    >"$work/bus" 2>"$work/bus.log" &
  bus_pid=$!
  pids+=($bus_pid)
  for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.1; done
  bus=$(head -n1 "$work/bus")
  [ -n "$bus" ] || fail "dbus-daemon printed no address: $(cat "$work/bus.log")"
}

start_portal() {  # NAME=VALUE settings of the stand-in portal; it logs to $work/portal.log; sets $portal_pid
  rm -f "$work/portal.out"  # so that an earlier portal's "ready" is never read
  env DBUS_SESSION_BUS_ADDRESS="$bus" FAKE_PORTAL_LOG="$work/portal.log" "$@" \
    "$py" "$support/fake_portal.py" >"$work/portal.out" 2>"$work/portal.err" &
  portal_pid=$!
  pids+=($portal_pid)
  for _ in $(seq 100); do grep -qx ready "$work/portal.out" 2>/dev/null && return 0; sleep 0.1; done
  fail "the stand-in portal did not start: $(cat "$work/portal.err")"
}

title_of() {  # window id: the title that window managers show, _NET_WM_NAME, as UTF-8
  DISPLAY="$display" "$py" - "$1" <<'PY'
import sys
from Xlib import display
d = display.Display()
window = d.create_resource_object('window', int(sys.argv[1]))
name = window.get_full_property(d.intern_atom('_NET_WM_NAME'), d.intern_atom('UTF8_STRING'))
sys.stdout.write(bytes(name.value).decode('utf-8', 'replace') if name else '')
PY
}

wait_title() {  # window id, the exact title to wait for
  local title=
  for _ in $(seq 600); do  # generous: frames are slow on a loaded machine
    title=$(title_of "$1")
    [ "$title" = "$2" ] && return 0
    sleep 0.1
  done
  echo "the title stayed \"$title\"" >&2
  return 1
}

find_window() {  # the program's window by its class; its id on stdout
  local win=
  for _ in $(seq 300); do
    win=$(DISPLAY="$display" xdotool search --classname '^qelg$' 2>/dev/null | head -n1) && [ -n "$win" ] &&
      { echo "$win"; return 0; }
    sleep 0.1
  done
  return 1
}

wait_drawn() {  # window id: until the window shows more than a blank background
  local colours=0
  for _ in $(seq 120); do
    DISPLAY="$display" import -window "$1" "$work/shot.png" 2>/dev/null &&
      colours=$(convert "$work/shot.png" -format %k info: 2>/dev/null) && [ "$colours" -gt 8 ] && return 0
    sleep 0.5
  done
  return 1
}

close_and_wait() {  # window id, pid: the window manager's close message, then exit status 0
  DISPLAY="$display" "$py" "$support/close_window.py" "$1"
  for _ in $(seq 600); do kill -0 "$2" 2>/dev/null || break; sleep 0.1; done  # slow under load
  if kill -0 "$2" 2>/dev/null; then
    # The main thread first: the others mostly wait for it.
    grep -E '^(State|Threads)' "/proc/$2/status" || true
    command -v gdb >/dev/null && gdb -p "$2" -batch -ex 'thread apply 1 bt' -ex 'thread apply all bt' 2>/dev/null | grep -E '^(#|Thread)' | head -90
    fail "the program did not exit after the close message"
  fi
  wait "$2" || fail "exit status $? after the close message"
}

find_a1() {  # window id, screenshot file: sets $x0 and $y0 to A1's corner on a sheet at default sizes
  # The cursor's outline on A1 after the open, in the theme's selection stroke colour; cell (r, c)
  # lies 64 pixels per column and 13 per row from there. The pointer goes off every button first,
  # which would hover in that colour.
  local a1=
  DISPLAY="$display" xdotool mousemove --window "$1" 990 750
  for _ in $(seq 30); do
    sleep 0.5
    DISPLAY="$display" import -window "$1" "$2"
    a1=$(convert "$2" -fill black +opaque "srgb(66,150,250)" -format %@ info:)
    [[ "$a1" =~ ^64x13\+ ]] && break
  done
  [[ "$a1" =~ ^64x13\+([0-9]+)\+([0-9]+)$ ]] || fail "no cursor outline of 64 x 13 on A1 (found $a1)"
  x0=${BASH_REMATCH[1]}
  y0=${BASH_REMATCH[2]}
}

click_cell() {  # row, column: a click in that cell of window $win, from A1 at $x0,$y0 (find_a1)
  DISPLAY="$display" xdotool mousemove --window "$win" $((x0 + 64 * $2 + 32)) $((y0 + 13 * $1 + 6))
  sleep 0.3  # a frame sees the pointer over the cell before the press
  DISPLAY="$display" xdotool click 1
  sleep 0.3
}
