#!/usr/bin/env bash
# Checks the Windows installer under Wine, in a Wine prefix of its own:
#  1. a silent install puts the launcher, its Start-menu entry and its uninstall entry in place,
#     and the setup program carries the launcher's name, version, publisher and copyright;
#  2. the installed launcher starts (it writes its log);
#  3. an update as the launcher's self-update runs it (/S /RELAUNCH /D=<folder>) while the launcher
#     still runs: it waits until the launcher has ended, replaces the launcher's files (one of them
#     loaded by a running game, which keeps running), keeps the game, .users and the saved logins,
#     and starts the launcher again;
#  4. a silent uninstall removes the launcher and keeps the game and the saved logins;
#  5. a silent uninstall with /PURGE (the player's "yes" to removing the game) removes the game,
#     the logs and the launcher's saved logins in the Credential Manager, and no one else's.
#
#   packaging/windows/check-installer.sh SETUP.exe [NEXT_SETUP.exe]
#
# NEXT_SETUP, a setup program of a later version, is the update of step 3 (by default SETUP again).
set -euo pipefail
setup=$(realpath "$1")
next=$(realpath "${2:-$1}")
fail() { printf 'check-installer: FAILED: %s\n' "$*" >&2; exit 1; }
step() { printf 'check-installer: %s\n' "$*"; }

work=$(mktemp -d /tmp/wlk-installer-XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Where Wine's menu builder would write the host's menu entries, if it ran.
export XDG_DATA_HOME=$work/xdg-data XDG_CONFIG_HOME=$work/xdg-config
xvfb=
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# The relaunched launcher outlives the commands that start it: one display for the whole check.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -noreset 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
# No persistent wineserver here: "wineserver -w" waits for the server to end once the
# installer's processes have.
wine wineboot --init >/dev/null 2>&1

# Small helpers built for Windows: the Credential Manager as the launcher uses it, and a "game"
# that keeps a DLL of the launcher's folder loaded and notes that it still runs.
cat >"$work/credtool.c" <<'EOF'
#include <windows.h>
#include <wincred.h>
#include <stdio.h>
/* credtool write NAME SECRET | credtool count FILTER */
int wmain(int argc, wchar_t** argv) {
  if (argc == 4 && !wcscmp(argv[1], L"write")) {
    CREDENTIALW c = {0};
    c.Type = CRED_TYPE_GENERIC; c.TargetName = argv[2]; c.UserName = argv[2];
    c.Persist = CRED_PERSIST_LOCAL_MACHINE;
    c.CredentialBlobSize = (DWORD)(wcslen(argv[3]) * sizeof(wchar_t)); c.CredentialBlob = (LPBYTE)argv[3];
    return CredWriteW(&c, 0) ? 0 : 1;
  }
  if (argc == 3 && !wcscmp(argv[1], L"count")) {
    DWORD n = 0; PCREDENTIALW* all = NULL;
    if (CredEnumerateW(argv[2], 0, &n, &all)) CredFree(all);
    printf("%lu\n", n);
    return 0;
  }
  return 2;
}
EOF
cat >"$work/game.c" <<'EOF'
#include <windows.h>
#include <stdio.h>
/* game DLL NOTE: keeps DLL loaded and writes a count into NOTE every 100 ms */
int wmain(int argc, wchar_t** argv) {
  if (argc != 3 || !LoadLibraryW(argv[1])) return 1;
  for (unsigned n = 0;; n++) {
    FILE* f = _wfopen(argv[2], L"w");
    if (f) { fprintf(f, "%u\n", n); fclose(f); }
    Sleep(100);
  }
}
EOF
x86_64-w64-mingw32-gcc -municode -O2 -o "$work/credtool.exe" "$work/credtool.c" -ladvapi32
x86_64-w64-mingw32-gcc -municode -O2 -o "$work/game.exe" "$work/game.c"
credcount() { wine "$work/credtool.exe" count "$1" | tr -d '\r'; }

step "the setup program names the launcher"
for text in "Wendlewick Launcher" "The Wendlewick Launcher developers" "CompanyName" "LegalCopyright"; do
  strings -el "$setup" | grep -qF "$text" || fail "the setup program's version details lack \"$text\""
done

step "silent install"
wine "$setup" /S
wineserver -w
user_dir=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -1)
dir="$user_dir/AppData/Local/Wendlewick"
wdir=$(winepath -w "$dir")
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
wine reg query "$key" /v Publisher 2>/dev/null | grep -q 'Wendlewick' || fail "no publisher in $key"
[ ! -e "$XDG_DATA_HOME/applications" ] && [ ! -e "$XDG_CONFIG_HOME/menus" ] ||
  fail "the install wrote menu entries for the host's desktop"

started() { grep -ls 'Starting v' "$dir"/logs_launcher/*.log 2>/dev/null | wc -l; }
wait_started() { # COUNT SECONDS
  for _ in $(seq $(($2 * 2))); do [ "$(started)" -ge "$1" ] && return 0; sleep 0.5; done
  return 1
}
step "start the installed launcher"
(cd /tmp && setsid -f wine "$dir/wendlewick-launcher.exe" >/dev/null 2>&1)
wait_started 1 60 || fail "the installed launcher wrote no log in 60 s"

step "update in place while the launcher still runs (/S /RELAUNCH), a game running beside it"
mkdir -p "$dir/data"
echo map >"$dir/data/world.map"
echo users >"$dir/.users"
wine "$work/credtool.exe" write "wendlewick/demo" cookie-1
wine "$work/credtool.exe" write "wendlewick/zoë-фёдор" cookie-2
wine "$work/credtool.exe" write "another-program/demo" theirs
[ "$(credcount 'wendlewick/*')" = 2 ] || fail "the test could not write credentials"
cp "$work/game.exe" "$dir/WLKEngine64.exe"
(cd "$dir" && wine "$dir/WLKEngine64.exe" "$wdir\\libwinpthread-1.dll" "$wdir\\game-alive.txt" >/dev/null 2>&1 &)
for _ in $(seq 100); do [ -s "$dir/game-alive.txt" ] && break; sleep 0.1; done
[ -s "$dir/game-alive.txt" ] || fail "the test game did not start"
(cd /tmp && wine "$next" /S /RELAUNCH "/D=$wdir" >/dev/null 2>&1 &)
sleep 3
# The update must still be waiting: the launcher runs.
[ "$(started)" = 1 ] || fail "the update started the launcher again while the old one still ran"
wine taskkill /F /IM wendlewick-launcher.exe >/dev/null 2>&1 || fail "cannot end the running launcher"
wait_started 2 90 || fail "the update did not start the launcher again within 90 s"
if [ "$next" != "$setup" ]; then
  version=$(strings -el "$next" | grep -A1 -x ProductVersion | tail -1)
  grep -qs "Starting v$version" "$dir"/logs_launcher/*.log || fail "the launcher started again is not version $version"
fi
[ "$(cat "$dir/data/world.map")" = map ] || fail "the update changed the game's files"
[ "$(cat "$dir/.users")" = users ] || fail "the update changed .users"
[ "$(credcount 'wendlewick/*')" = 2 ] || fail "the update removed saved logins"
seen=$(cat "$dir/game-alive.txt"); sleep 1
[ "$(cat "$dir/game-alive.txt")" != "$seen" ] || fail "the running game was stopped by the update"
ls "$dir/.temp/"* >/dev/null 2>&1 || fail "the DLL the game holds was not moved aside"
[ -f "$dir/libwinpthread-1.dll" ] || fail "the DLL the game holds was not put in place again"
wineserver -k
wineserver -w

step "silent uninstall keeps the game and the saved logins"
wine "$dir/Uninstall.exe" /S
wineserver -w
for f in "${launcher_files[@]}"; do
  [ ! -e "$dir/$f" ] || fail "$f is still there after the uninstall"
done
[ -f "$dir/data/world.map" ] || fail "the uninstall removed the game's files"
[ -f "$dir/.users" ] || fail "the uninstall removed .users"
[ "$(credcount 'wendlewick/*')" = 2 ] || fail "the silent uninstall removed saved logins"
[ ! -e "$menu/Wendlewick.lnk" ] || fail "the Start-menu entry is still there"
! wine reg query "$key" >/dev/null 2>&1 || fail "the uninstall entry is still there"

step "uninstall with the game removed (/PURGE) removes the saved logins too"
wine "$setup" /S
wineserver -w
wine "$dir/Uninstall.exe" /S /PURGE
wineserver -w
[ ! -e "$dir" ] || fail "the purging uninstall left $dir"
[ "$(credcount 'wendlewick/*')" = 0 ] || fail "the purging uninstall left the launcher's saved logins"
[ "$(credcount 'another-program/*')" = 1 ] || fail "the purging uninstall removed another program's credential"
step "passed"
