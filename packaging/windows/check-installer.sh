#!/usr/bin/env bash
# Checks the Windows installer under Wine, in a Wine prefix of its own: a silent install puts the
# launcher, its Start-menu entry and its uninstall entry in place; the installed launcher starts
# (it writes its log); a silent uninstall removes the launcher and keeps the game beside it.
#
#   packaging/windows/check-installer.sh SETUP.exe
set -euo pipefail
setup=$(realpath "$1")
fail() { printf 'check-installer: FAILED: %s\n' "$*" >&2; exit 1; }
step() { printf 'check-installer: %s\n' "$*"; }

export WINEPREFIX=$(mktemp -d /tmp/wlk-installer-XXXXXX) WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
# No persistent wineserver here: "wineserver -w" waits for the server to end once the
# installer's processes have.
wine wineboot --init >/dev/null 2>&1

step "silent install"
wine "$setup" /S
wineserver -w
user_dir=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -1)
dir="$user_dir/AppData/Local/Wendlewick"
menu="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Wendlewick"
# A sample of the launcher's own files, which the uninstall takes away again.
launcher_files=(wendlewick-launcher.exe WinSparkle.dll Uninstall.exe platforms/qwindows.dll cacert.pem
  resources/Background.png)
for f in "${launcher_files[@]}"; do
  [ -f "$dir/$f" ] || fail "$f is not installed in $dir"
done
[ -f "$menu/Wendlewick.lnk" ] || fail "no Start-menu entry in $menu"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Wendlewick'
wine reg query "$key" /v UninstallString 2>/dev/null | grep -q 'Uninstall.exe' ||
  fail "no uninstall entry under $key"

step "start the installed launcher"
(cd /tmp && xvfb-run -a -s "-screen 0 1280x1024x24" wine "$dir/wendlewick-launcher.exe" >/dev/null 2>&1 &)
for _ in $(seq 60); do
  grep -qs 'Starting v' "$dir"/logs_launcher/*.log && break
  sleep 1
done
grep -qs 'Starting v' "$dir"/logs_launcher/*.log || fail "the installed launcher wrote no log in 60 s"
wineserver -k

step "silent uninstall keeps the game"
mkdir -p "$dir/data"
echo map >"$dir/data/world.map"
wine "$dir/Uninstall.exe" /S
wineserver -w
for f in "${launcher_files[@]}"; do
  [ ! -e "$dir/$f" ] || fail "$f is still there after the uninstall"
done
[ -f "$dir/data/world.map" ] || fail "the uninstall removed the game's files"
[ ! -e "$menu/Wendlewick.lnk" ] || fail "the Start-menu entry is still there"
! wine reg query "$key" >/dev/null 2>&1 || fail "the uninstall entry is still there"
step "passed"
