#!/usr/bin/env bash
# Makes the Windows setup program from a Windows build folder (scripts/build-windows): its
# dist/ folder without the tools that are no part of the launcher, under the version the build
# was configured with.
#
#   packaging/windows/make-installer.sh BUILD [OUT_DIR]
#
# writes OUT_DIR/wendlewick-launcher-setup-VERSION.exe (OUT_DIR defaults to BUILD) and prints its
# path. With WLK_SIGN_PFX set (packaging/windows/sign.sh), the launcher, the update library,
# the uninstaller and the setup program are signed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
out=$(mkdir -p "${2:-$build}" && cd "${2:-$build}" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "make-installer: no version in $build/CMakeCache.txt" >&2; exit 2; }
# The launcher's own files: the uninstaller removes exactly these and leaves the game; an update
# replaces exactly these.
files=$build/installer-dist
rm -rf "$files"
cp -r "$build/dist" "$files"
rm -f "$files/wlk-patch.exe" "$files/WLKEngine64.exe"
sign=()
if [ -n "${WLK_SIGN_PFX:-}" ]; then
  "$root/packaging/windows/sign.sh" "$files/wendlewick-launcher.exe" "$files/WinSparkle.dll" >&2
  sign=(-DSIGN="$root/packaging/windows/sign.sh")
fi
(
  cd "$files"
  find . -type d ! -name . | sed 's|^\./||' | sort | while read -r dir; do
    printf 'CreateDirectory "$INSTDIR\\%s"\n' "${dir//\//\\}"
  done
  find . -type f | sed 's|^\./||' | sort | while read -r file; do
    printf '!insertmacro LauncherFile "%s" "%s"\n' "${file//\//\\}" "$PWD/$file"
  done
) >"$build/installer-files.nsh"
(
  cd "$files"
  find . -type f | sed 's|^\./||' | sort | while read -r file; do
    printf 'Delete "$INSTDIR\\%s"\n' "${file//\//\\}"
  done
  find . -type d ! -name . | sed 's|^\./||' | sort -r | while read -r dir; do
    printf 'RMDir "$INSTDIR\\%s"\n' "${dir//\//\\}"
  done
) >"$build/installer-unfiles.nsh"
setup=$out/wendlewick-launcher-setup-$version.exe
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DOUTFILE="$setup" \
  -DICON="$build/src/start/wendlewick.ico" -DFILES="$build/installer-files.nsh" \
  -DUNFILES="$build/installer-unfiles.nsh" "${sign[@]}" "$root/packaging/windows/installer.nsi" >&2
echo "$setup"
