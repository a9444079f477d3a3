#!/usr/bin/env bash
# The Windows launcher updates itself, under Wine: a launcher 1.5.10 installed by its installer
# reads the demo site's update feed (tools/wlk-release, signed with a key made here), and
#  - a proper release of 1.5.11: the launcher closes, the installer runs silently and the
#    launcher comes back as 1.5.11, with the game's files and .users unchanged;
#  - a tampered installer, a signature by another key, an item without a signature, an older
#    version and an http:// enclosure: each leaves 1.5.10 installed and running, with one line
#    in the update library's log (update-feed.log beside the launcher), printed here.
# Screenshots before and after the update are left in BUILD/screenshots.
#
#   launcher_update_windows.sh --source DIR --engine WLKEngine --grab wlk_screengrab --build DIR
#
# It takes the Windows demo builds that scripts/run --windows --launcher-update makes (for the
# demo port 47443): build-windows-demo (1.5.10) and build-windows-demo-next (1.5.11), brought up
# to date first where the Windows SDK is built; skipped without them or without Wine.
set -euo pipefail
while [ $# -gt 0 ]; do
  case $1 in
  --source) source=$2 ;;
  --engine) engine=$2 ;;
  --grab) grab=$2 ;;
  --build) build=$2 ;;
  *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
port=47443
site=https://127.0.0.1:$port
old=$source/build-windows-demo
new=$source/build-windows-demo-next
command -v wine >/dev/null || { echo "launcher_update: no Wine here: skipped"; exit 77; }
fail() { echo "launcher_update: FAILED: $*" >&2; exit 1; }
step() { echo "launcher_update: $*"; }
. "$(dirname "$0")/demo-common.sh"
# Held from here on: the demo builds below are shared by every run of the demo
# tests of this checkout, and rebuilt in place.
take_demo_port "$port"
build_windows_demo "$source" "$site" 1.5.11
for b in "$old" "$new"; do
  [ -f "$b/dist/wendlewick-launcher.exe" ] ||
    { echo "launcher_update: no Windows SDK and no Windows demo build in $b (scripts/run --windows --launcher-update makes it): skipped"; exit 77; }
done
for tool in xdotool Xvfb curl makensis; do
  command -v "$tool" >/dev/null || { echo "launcher_update: $tool is missing (scripts/setup-deps --windows installs it)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/wlk-launcher-update.XXXXXX)
shots=$build/screenshots
demo=$build/demo
mkdir -p "$shots" "$demo"
pids=()
install=$work/not-installed-yet
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
cleanup() {
  local status=$?
  # Before the display and Wine end: the X servers, the windows and the launcher's processes.
  if [ $status -ne 0 ]; then
    show_display_state || true
    echo "--- windows"; xdotool search --name . getwindowname %@ 2>&1 | head -n 20 || true
    echo "--- processes"; ps -eo pid,stat,etime,args | grep -iE 'wendlewick|setup' | grep -v grep || true
  fi
  wineserver -k 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ $status -ne 0 ]; then
    echo "--- demo server log"; tail -n 40 "$work/server.log" 2>/dev/null || true
    echo "--- update library log"; cat "$install/update-feed.log" 2>/dev/null || true
    echo "--- launcher logs"; cat "$install"/logs_launcher/*.log 2>/dev/null || true
    # The launcher's output and Wine's, with what the installer and the launcher it started wrote.
    echo "--- launcher output"; tail -n 40 "$work/launcher.out" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" TERM INT HUP
# --- server side: the demo site, two key pairs, the two installers ---
"$source/scripts/demo-prepare" "$demo" "$port" "$engine" >/dev/null
"$source/tools/wlk-demo-server/wlk-demo-server" --dir "$demo" --port "$port" >"$work/server.log" 2>&1 &
pids+=($!)
wait_for 20 curl -sf --cacert "$demo/ca.pem" "$site/status" || fail "the demo server did not start (is port $port taken?)"
for k in ours other; do
  "$source/scripts/release-key" --no-passphrase --public "$work/$k.pub.pem" "$work/$k.pem" >/dev/null
done
# An installer of each build that carries the demo CA as its trusted roots and our key.
installer() { # BUILD NAME
  local b=$work/$2
  mkdir -p "$b/src/start"
  cp "$1/CMakeCache.txt" "$b/"
  cp "$1/src/start/wendlewick.ico" "$b/src/start/"
  cp -r "$1/dist" "$b/dist"
  cp "$demo/ca.pem" "$b/dist/cacert.pem"
  cp "$work/ours.pub.pem" "$b/dist/resources/dsa_pub.pem"
  "$source/packaging/windows/make-installer.sh" "$b" "$work" 2>"$work/$2-makensis.log"
}
setup_old=$(installer "$old" old)
setup_new=$(installer "$new" new)
case $setup_old:$setup_new in *-1.5.10.exe:*-1.5.11.exe) ;; *) fail "the demo builds are not 1.5.10 and 1.5.11: $setup_old $setup_new" ;; esac

# A release of the new installer in the demo site; $1 the version the feed names, the rest for wlk-release.
feed=$demo/launcher/windows/appcast.xml
release() {
  rm -rf "$demo/launcher"
  local version=$1; shift
  "$source/tools/wlk-release/wlk-release" --site "$demo" --installer "$setup_new" --version "$version" \
    --download-base-url "$site" --key "$work/ours.pem" --public "$work/ours.pub.pem" "$@" >/dev/null
}

# --- the player's machine ---
start_display
"$source/scripts/wine-prefix"
install_w='C:\Games\Wendlewick'
install=$(winepath -u "$install_w" 2>/dev/null)
step "install 1.5.10"
wine "$setup_old" /S "/D=$install_w"
wineserver -w
[ -f "$install/wendlewick-launcher.exe" ] || fail "the installer put nothing in $install"
mkdir -p "$install/data"
echo "the village green" >"$install/data/world.map"
printf 'saved account names\n' >"$install/.users"
cp "$install/wendlewick-launcher.exe" "$work/launcher-1.5.10.exe"
# The demo launcher is no packaged build: it is told where its installation and pictures are.
export PATCHER_BASE=$install_w RESOURCES_BASE=$install_w

launcher_shown() { [ -n "$(launcher_window)" ]; }
# Whether the process runs (a child that ended stays a zombie until waited for).
running() { ps -o stat= -p "$1" | grep -q '^[^Z]'; }
launcher_gone() { ! running "$launcher"; }
log_lines() { if [ -f "$install/update-feed.log" ]; then wc -l <"$install/update-feed.log"; else echo 0; fi; }
log_grown() { [ "$(log_lines)" -gt "$1" ]; }
start_launcher() {
  (cd "$install" && exec wine "$install/wendlewick-launcher.exe") >"$work/launcher.out" 2>&1 &
  launcher=$!
  wait_for 60 launcher_shown || fail "the launcher window did not appear"
}
stop_launcher() {
  wine taskkill /F /IM wendlewick-launcher.exe >/dev/null 2>&1 || true
  wait "$launcher" 2>/dev/null || true
  wineserver -w
}
still_1_5_10() {
  cmp -s "$install/wendlewick-launcher.exe" "$work/launcher-1.5.10.exe" || fail "$1: the launcher was replaced"
  ! grep -qs "Starting v1.5.11" "$install"/logs_launcher/*.log || fail "$1: a launcher 1.5.11 started"
}

# Each refused release: the launcher keeps running as 1.5.10, and the library logs why.
refused() { # WHAT, then the commands that spoil the release
  local what=$1; shift
  "$@"
  local before
  before=$(log_lines)
  start_launcher
  wait_for 60 log_grown "$before" || fail "$what: the update library logged nothing in 60 s"
  sleep 5 # time to close the window, were it going to
  running "$launcher" && launcher_shown || fail "$what: the launcher did not keep running"
  step "$what: refused: $(tail -n +$((before + 1)) "$install/update-feed.log" | tr '\n' ' ')"
  stop_launcher
  still_1_5_10 "$what"
}
tamper() {
  release 1.5.11
  local file
  file=$(ls "$demo"/launcher/windows/*.exe)
  printf 'X' | dd of="$file" bs=1 seek=$(( $(stat -c %s "$file") / 2 )) conv=notrunc status=none
}
other_key() { release 1.5.11 --key "$work/other.pem" --public "$work/other.pub.pem"; }
unsigned() { release 1.5.11 && sed -i 's/ sparkle:dsaSignature="[^"]*"//' "$feed" && ! grep -q dsaSignature "$feed"; }
older() { release 1.5.9; }
plain_http() { release 1.5.11 && sed -i 's|url="https://|url="http://|' "$feed" && grep -q 'url="http://' "$feed"; }

refused "a tampered installer" tamper
refused "a signature by another key" other_key
refused "an item without a signature" unsigned
refused "an older version" older
refused "an http:// enclosure" plain_http

step "a release of 1.5.11: the launcher closes, updates itself and comes back"
release 1.5.11
start_launcher
wait_for 30 status_shown || fail "the launcher showed no status before the update"
"$grab" "$shots/update-1-before.png" 30 >/dev/null 2>&1 || fail "no screenshot before the update"
wait_for 90 launcher_gone || fail "the launcher did not close for the update"
updated() { grep -qs "Starting v1.5.11" "$install"/logs_launcher/*.log; } # the new log's name is not known yet
wait_for 120 updated || fail "no launcher 1.5.11 started within 120 s"
wait_for 60 launcher_shown || fail "the updated launcher's window did not appear"
wait_for 30 status_shown || fail "the updated launcher showed no status"
"$grab" "$shots/update-2-after.png" 30 >/dev/null 2>&1 || fail "no screenshot after the update"
! cmp -s "$install/wendlewick-launcher.exe" "$work/launcher-1.5.10.exe" || fail "the launcher's program was not replaced"
[ "$(cat "$install/data/world.map")" = "the village green" ] || fail "the update changed the game's files"
[ "$(cat "$install/.users")" = "saved account names" ] || fail "the update changed .users"
step "updated: $(tail -n 3 "$install/update-feed.log" | tr "\n" " ")"
wine taskkill /F /IM wendlewick-launcher.exe >/dev/null 2>&1 || true
step "passed; screenshots in $shots"
