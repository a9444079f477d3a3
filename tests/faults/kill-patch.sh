#!/usr/bin/env bash
# Kills wlk-patch with SIGKILL at many moments of a run and checks after each
# kill that every installed file is old or new and that a rerun completes:
# once with the temporary folder on the installation's file system, once on
# another one (a tmpfs; /dev/shm unless given).
# Usage: tests/faults/kill-patch.sh [--points N] [--other-fs DIR] [--build DIR]
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
POINTS=60
OTHER=/dev/shm
BUILD="$ROOT/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --points) POINTS=$2; shift 2 ;;
    --other-fs) OTHER=$2; shift 2 ;;
    --build) BUILD=$2; shift 2 ;;
    -h|--help) sed -n '2,7p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
TEST="$BUILD/tests/tools/wlk_patch_kill_test"
[ -x "$TEST" ] || { echo "build wlk_patch_kill_test first (cmake --build $BUILD --target wlk_patch_kill_test)" >&2; exit 2; }

status=0
echo "== temporary folder on the installation's file system"
WLK_KILL_POINTS=$POINTS "$TEST" --gtest_filter='KillPatch.EveryFile*:KillPatch.AKilledLarge*' | grep -E '^kill points|OK|FAILED|Failure|stray|neither|vanished|bytes=' || status=1
if [ "$(stat -c %d "$OTHER")" = "$(stat -c %d "${TMPDIR:-/tmp}")" ]; then
  echo "== $OTHER is on the same file system as ${TMPDIR:-/tmp}; pass --other-fs DIR on another one" >&2
  exit 2
fi
echo "== temporary folder on $OTHER ($(stat -f -c %T "$OTHER"))"
WLK_KILL_POINTS=$POINTS WLK_KILL_TEMP_DIR=$OTHER "$TEST" --gtest_filter='KillPatch.EveryFile*' | grep -E '^kill points|OK|FAILED|Failure|stray|neither|vanished' || status=1
exit $status
