# Sourced by the demo tests: their virtual display, waiting for a command, the
# launcher window's state as a player sees it, and taking the demo port. Each caller defines
# fail(), $work (with xvfb.log), the array $pids and $grab (wlk_screengrab).

launcher_window() { xdotool search --onlyvisible --name '^Wendlewick Launcher$' | head -n 1; }

# A virtual display of the window's size for the test (its log in
# $work/xvfb.log, its process among $pids), named by DISPLAY. -noreset: by
# default the server resets whenever its last client leaves (between two
# launcher starts), and a client that connects meanwhile is refused or cut off.
start_display() {
  Xvfb -displayfd 3 -screen 0 1100x760x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  wait_for 20 test -s "$work/display" || fail "Xvfb did not start"
  export DISPLAY=:$(head -n 1 "$work/display")
  unset WAYLAND_DISPLAY QT_QPA_PLATFORM
}

# Which X servers there are, and what the test's own said: for a failed test,
# before its display ends.
show_display_state() {
  echo "--- the virtual display (${DISPLAY:-none})"
  cat "$work/xvfb.log" 2>/dev/null
  ls -l /tmp/.X11-unix 2>/dev/null
  ps -o pid,stat,etime,args -C Xvfb 2>/dev/null
  if xdotool getdisplaygeometry >/dev/null 2>&1; then
    echo "the display answers a new client"
  else
    echo "the display answers no new client"
  fi
  return 0
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local limit=$1; shift
  for _ in $(seq $((limit * 10))); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# The colours in a rectangle of the launcher's window: X Y WIDTH HEIGHT in the window.
window_colours() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$(launcher_window)")"
  "$grab" --colours "$((X + $1)),$((Y + $2)),$3,$4"
}
# The password box takes typing and holds none: it is drawn unlocked (#181818,
# where a locked box is #262626) with no dots right of where its text cursor
# blinks. After a game the launcher unlocks the boxes and then clears the
# password, one message a tick; what is typed before would be lost.
password_box_ready() { [ "$(window_colours 527 368 70 21)" = "#181818" ]; }
# The status plate shows a text: white, smoothed; the plate alone has no colour that light.
status_shown() { window_colours 548 140 187 75 | grep -Eq '^#([ef][0-9a-f]){3}$'; }

# The demo port is one per machine for the Windows demo builds (they are made for
# 47443), and other checkouts run these tests beside this one: one run at a time
# holds the port, and the others wait their turn (the lock, descriptor 9, ends with
# the run). The turn comes when it comes: several checkouts' self-update runs (a few
# minutes each) may be ahead, and each is bounded by its own time-out; the caller's
# time-out covers the wait. A run that takes no lock (an older checkout) is waited for too.
take_demo_port() { # PORT
  exec 9>"/tmp/wlk-demo-port-$1.lock"
  if ! flock -n 9; then
    step "port $1 is taken by another run of the demo: waiting for its end"
    flock 9
  fi
  wait_for 120 port_free "$1" || fail "port $1 stayed taken for two minutes"
}
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Where the Windows SDK is built, brings the Windows demo launchers up to date
# as scripts/run makes them for the demo site at $2: build-windows-demo (the
# running version) and, with a third argument, build-windows-demo-next (that
# version). Both are shared by the demo tests of the checkout at $1: the caller
# holds the demo port first. Without the SDK it leaves them as they are.
build_windows_demo() { # SOURCE SITE [NEXT_VERSION]
  local sdk
  sdk=$("$1/scripts/windows-sdk" --print-prefix 2>/dev/null || true)
  [ -n "$sdk" ] && [ -f "$sdk/.stamps/complete" ] || return 0
  local urls=(-DWLK_WEB_BASE_URL="$2" -DWLK_WWW_BASE_URL="$2" -DWLK_CONTENT_BASE_URL="$2"
    -DWLK_DOWNLOAD_BASE_URL="$2" -DWLK_STATUS_PAGE_URL="$2/status")
  WLK_WINDOWS_BUILD=$1/build-windows-demo "$1/scripts/build-windows" -DWLK_BUILD_TESTS=OFF "${urls[@]}" >/dev/null
  [ -z "${3:-}" ] || WLK_WINDOWS_BUILD=$1/build-windows-demo-next "$1/scripts/build-windows" -DWLK_BUILD_TESTS=OFF \
    -DWLK_VERSION="$3" "${urls[@]}" >/dev/null
}
