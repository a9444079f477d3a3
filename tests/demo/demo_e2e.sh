#!/usr/bin/env bash
# The whole road on one machine: the demo launcher against the demo server, on
# a virtual X display, driven by xdotool as a player would (click, type, keys).
#
#   demo_e2e.sh --launcher EXE --engine WLKEngine --grab wlk_screengrab
#               --build DIR --port PORT --source DIR [--windows-dist DIR]
#
# With --windows-dist (the folder scripts/build-windows gathers, built for the
# same demo endpoints) the Windows launcher runs under Wine instead, installed
# beside the game as the installer puts it, and the demo site publishes the
# Windows demo game for it. Without Wine or that folder the test is skipped.
#
# 1. demo/demo logs in: the sample game is downloaded, the demo game starts
#    with a play cookie, Quit brings the launcher back;
# 2. twostep/demo is asked for the code 424242 and then plays;
# 3. banned/demo is refused with the server's banner.
# Screenshots of each step are left in BUILD/screenshots.
set -euo pipefail

while [ $# -gt 0 ]; do
  case $1 in
  --launcher) launcher=$2 ;;
  --engine) engine=$2 ;;
  --grab) grab=$2 ;;
  --build) build=$2 ;;
  --port) port=$2 ;;
  --source) source=$2 ;;
  --windows-dist) windist=$2 ;;
  *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
windist=${windist:-}
if [ -n "$windist" ]; then
  command -v wine >/dev/null || { echo "demo_e2e: no Wine here: skipped"; exit 77; }
fi
for tool in xdotool Xvfb curl; do
  command -v "$tool" >/dev/null || { echo "demo_e2e: $tool is missing (scripts/setup-deps installs it)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/wlk-demo-e2e.XXXXXX)
shots=$build/screenshots
install=$work/installation
mkdir -p "$install" "$shots"
pids=()
cleanup() {
  local status=$?
  [ $status -ne 77 ] || { rm -rf "$work"; return; } # skipped: nothing started yet
  # Before the display ends: which X servers were there when the test failed.
  [ $status -eq 0 ] || show_display_state || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -z "${windist:-}" ] || wineserver -k 2>/dev/null || true
  if [ $status -ne 0 ]; then
    echo "--- demo server log"; cat "$work/server.log" 2>/dev/null || true
    echo "--- launcher output"; cat "$work/launcher.out" 2>/dev/null || true
    echo "--- launcher log"; cat "$install"/logs_launcher/*.log 2>/dev/null || true
    echo "--- demo game log"; cat "$install/demo-game.log" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" TERM INT HUP # ctest ends a test that overruns with a signal: clean up all the same

fail() { echo "demo_e2e: $*" >&2; exit 1; }
step() { echo "demo_e2e: $*"; }
. "$(dirname "$0")/demo-common.sh"
shot() { "$grab" "$shots/$1" 30 >/dev/null 2>&1 || fail "no screenshot $1"; }

take_demo_port "$port"
if [ -n "$windist" ]; then
  # The Windows demo build is brought up to date where the Windows SDK is built.
  build_windows_demo "$source" "https://127.0.0.1:$port"
  [ -f "$windist/wendlewick-launcher.exe" ] || { echo "demo_e2e: no Windows demo build in $windist (scripts/run --windows makes it): skipped"; exit 77; }
fi

# --- server side ---
"$source/scripts/demo-prepare" "$build/demo" "$port" "$engine" ${windist:+"$windist/WLKEngine64.exe"} >/dev/null
"$source/tools/wlk-demo-server/wlk-demo-server" --dir "$build/demo" --port "$port" >"$work/server.log" 2>&1 &
pids+=($!)
wait_for 20 curl -sf --cacert "$build/demo/ca.pem" "https://127.0.0.1:$port/status" || fail "the demo server did not start"

# --- a virtual display ---
start_display

# No session bus: the saved-login store then reports no credential store at
# once, instead of starting whatever keyring the machine's D-Bus would activate
# (the keyring has tests of its own).
if [ -n "$windist" ]; then
  # The launcher's files in the installation, as the installer leaves them; the game comes from the demo site.
  tar -C "$windist" --exclude=./WLKEngine64.exe --exclude=./wlk-patch.exe -cf - . | tar -C "$install" -xf -
  cp "$build/demo/ca.pem" "$install/cacert.pem" # the bundle the launcher trusts, beside it
  export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  "$source/scripts/wine-prefix"
  PATCHER_BASE=$(winepath -w "$install") wine "$install/wendlewick-launcher.exe" >"$work/launcher.out" 2>&1 &
  pids+=($!)
  other_platform_file=./WLKEngine
else
  DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-session-bus PATCHER_BASE=$install "$launcher" >"$work/launcher.out" 2>&1 &
  pids+=($!)
  other_platform_file=./WLKEngine64.exe
fi
launcher_shown() { [ -n "$(launcher_window)" ]; }
wait_for 30 launcher_shown || fail "the launcher window did not appear"
wait_for 30 status_shown || fail "the launcher showed no status"
shot 01-launcher.png

# Types `user` and `password` into the window's boxes, once they take it, and presses Return.
log_in() {
  local window
  wait_for 20 password_box_ready || fail "the login boxes did not unlock"
  window=$(launcher_window)
  xdotool windowfocus --sync "$window"
  xdotool mousemove --window "$window" 620 337 click 1 key ctrl+a type --delay 30 "$1"
  xdotool mousemove --window "$window" 620 378 click 1 key ctrl+a type --delay 30 "$2"
  xdotool key Return
}
game_window() { xdotool search --onlyvisible --name '^Wendlewick demo game$' | head -n 1; }
game_shown() { [ -n "$(game_window)" ]; }
game_gone() { [ -z "$(game_window)" ]; }
# Quits the demo game with its Q key and waits for the launcher to come back.
play_and_quit() {
  wait_for 90 game_shown || fail "the demo game did not start"
  shot "$1"
  local game
  game=$(game_window)
  xdotool windowfocus --sync "$game" key q
  wait_for 20 game_gone || fail "the demo game did not quit"
  wait_for 20 launcher_shown || fail "the launcher did not come back"
}

step "demo/demo: download, play, quit"
log_in demo demo
play_and_quit 02-demo-game.png
wait_for 20 password_box_ready || fail "the login boxes did not unlock after the game"
shot 03-play-again.png
for f in $(cd "$build/demo/game-v1" && find . -type f); do
  [ "$f" != "$other_platform_file" ] || continue
  cmp -s "$build/demo/game-v1/$f" "$install/$f" || fail "$f was not installed as published"
done
grep -q "play cookie arrived" "$install/demo-game.log" || fail "the game got no play cookie"
grep -q "game server play.demo.wendlewick.example:7198" "$install/demo-game.log" || fail "the game got no game server"

step "twostep/demo: the code dialog"
log_in twostep demo
wait_for 30 xdotool search --onlyvisible --name '^Two-Step Login$' || fail "no two-step code dialog"
shot 04-twostep-code.png
xdotool windowfocus --sync "$(xdotool search --onlyvisible --name '^Two-Step Login$' | head -n 1)"
xdotool type --delay 30 424242
xdotool key Return
play_and_quit 05-twostep-game.png

step "banned/demo: the server's banner"
log_in banned demo
wait_for 30 xdotool search --onlyvisible --name '^Yipes!$' || fail "no error dialog for the banned account"
shot 06-banned.png
xdotool windowfocus --sync "$(xdotool search --onlyvisible --name '^Yipes!$' | head -n 1)" key Return

# Secrets stay out of the server's log: passwords and codes are masked, cookies never shown.
grep -q '"password": "\*\*\*"' "$work/server.log" || fail "the server log shows no masked password"
! grep -Eq '"password": "demo"|424242"|[0-9a-f]{48}' "$work/server.log" || fail "a secret reached the server log"
[ "$(grep -c '"success": "true"' "$work/server.log")" -ge 2 ] || fail "fewer logins than expected"
step "passed; screenshots in $shots"
