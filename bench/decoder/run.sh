#!/usr/bin/env bash
# The parallel decoder alone (bench/wlk_bunzip2file, from disk, output
# counted and dropped) on streams of unusual shapes, CPU seconds (user +
# system, all threads) against `bzip2 -d` of the same stream:
#   tiny_blocks   one stream of --blocks N (default 2,000,000) one-byte blocks
#                 (44 MB), on every core
#   false_magics  --mib M (default 64) MiB of text in blocks of 850 kB, each
#                 holding 33 false block magics, on every core; also against
#                 the same text without them (what the false magics cost)
# Usage: bench/decoder/run.sh [--blocks N] [--mib M] [--threads P]
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BLOCKS=2000000
MIB=64
THREADS=$(nproc)
while [ $# -gt 0 ]; do
  case "$1" in
    --blocks) BLOCKS=$2; shift 2 ;;
    --mib) MIB=$2; shift 2 ;;
    --threads) THREADS=$2; shift 2 ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
# shellcheck source=../common.sh
. "$HERE/../common.sh"
DECODER=$(built_program "$ROOT" bench/wlk_bunzip2file)
CRAFT=$(built_program "$ROOT" bench/wlk_bzip2craft)
[ -x "$DECODER" ] && [ -x "$CRAFT" ] || { echo "build bench/wlk_bunzip2file and bench/wlk_bzip2craft first" >&2; exit 2; }
make_workdir wlk-bench-decoder

# CPU seconds of a command reading FILE on standard input.
cpu() {  # FILE COMMAND...
  local file=$1
  shift
  /usr/bin/time -f '%U %S %e' -o "$WORK/time" "$@" < "$file" > /dev/null
  read -r user sys wall < "$WORK/time"
  python3 -c "print(f'{$user + $sys:.2f}')"
  log "$* < $(basename "$file"): ${user}s user, ${sys}s system, ${wall}s wall"
}

log "making $BLOCKS one-byte blocks"
"$CRAFT" tiny "$BLOCKS" > "$WORK/tiny.bz2"
ours=$(cpu "$WORK/tiny.bz2" "$DECODER" "$THREADS")
theirs=$(cpu "$WORK/tiny.bz2" bzip2 -d)
echo "RATIO tiny_blocks_cpu $(ratio "$ours" "$theirs")"

log "making $MIB MiB of text with 33 false magics in each block, and without"
"$CRAFT" magics 33 "$MIB" > "$WORK/magics.bz2"
"$CRAFT" magics 0 "$MIB" > "$WORK/plain.bz2"
ours=$(cpu "$WORK/magics.bz2" "$DECODER" "$THREADS")
plain=$(cpu "$WORK/plain.bz2" "$DECODER" "$THREADS")
theirs=$(cpu "$WORK/magics.bz2" bzip2 -d)
echo "RATIO false_magics_cpu $(ratio "$ours" "$theirs")"
echo "RATIO false_magics_vs_none_cpu $(ratio "$ours" "$plain")"
