#!/usr/bin/env bash
# The parallel decoder alone (bench/wlk_bunzip2file, from disk, output
# counted and dropped) on streams of unusual shapes, CPU seconds (user +
# system, all threads) against `bzip2 -d` of the same stream:
#   tiny_blocks   one stream of --blocks N (default 2,000,000) one-byte blocks
#                 (44 MB), on every core
#   false_magics  --mib M (default 64) MiB of text in blocks of 850 kB, each
#                 holding 33 false block magics, on every core; also against
#                 the same text without them (what the false magics cost)
# With --scaling, instead: the scaling curve of the decoder, wall seconds at
# P = 1, 2, 4 and every core this process may use (pin it with taskset),
# beside `lbzip2 -d -nP` of the same stream, the better of --runs R (default
# 2) each, with the load average when measured; one RATIO per P. The stream:
#   mixed         --mib M (default 400) MiB of system files, `lbzip2 -9`
#   zeros, runs   8 MiB of random bytes and 1 GiB of zeros or of long runs
#                 of a few byte values, `bzip2 -9` (blocks of about 46 MB)
# Usage: bench/decoder/run.sh [--blocks N] [--mib M] [--threads P]
#        bench/decoder/run.sh --scaling [--content mixed|zeros|runs] [--mib M] [--runs R]
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BLOCKS=2000000
MIB=""
THREADS=$(nproc)
SCALING=""
CONTENT=mixed
RUNS=2
while [ $# -gt 0 ]; do
  case "$1" in
    --blocks) BLOCKS=$2; shift 2 ;;
    --mib) MIB=$2; shift 2 ;;
    --threads) THREADS=$2; shift 2 ;;
    --scaling) SCALING=1; shift ;;
    --content) CONTENT=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
# shellcheck source=../common.sh
. "$HERE/../common.sh"
DECODER=$(built_program "$ROOT" bench/wlk_bunzip2file)
CRAFT=$(built_program "$ROOT" bench/wlk_bzip2craft)
[ -x "$DECODER" ] && [ -x "$CRAFT" ] || { echo "build bench/wlk_bunzip2file and bench/wlk_bzip2craft first" >&2; exit 2; }
make_workdir wlk-bench-decoder

# Wall seconds of a command reading FILE on standard input, the best of RUNS.
wall() {  # FILE COMMAND...
  local file=$1 best="" t
  shift
  for _ in $(seq "$RUNS"); do
    /usr/bin/time -f '%e %M' -o "$WORK/time" "$@" < "$file" > /dev/null
    read -r t kib < "$WORK/time"
    log "$* < $(basename "$file"): ${t}s wall, peak $((kib / 1024)) MiB, load $(cut -d' ' -f1-3 /proc/loadavg)"
    best=$(python3 -c "import sys; a=[float(x) for x in sys.argv[1:] if x]; print(min(a))" "$t" "$best")
  done
  echo "$best"
}

if [ -n "$SCALING" ]; then
  command -v lbzip2 >/dev/null || { echo "lbzip2 is needed for the baseline" >&2; exit 2; }
  case "$CONTENT" in
    mixed)
      log "making ${MIB:=400} MiB of system files, lbzip2 -9"
      { find /usr/share/doc /usr/include /usr/lib/x86_64-linux-gnu /usr/bin -type f -size +0 2>/dev/null \
          | LC_ALL=C sort | xargs cat 2>/dev/null || true; } | head -c $((MIB << 20)) | lbzip2 -9 -c > "$WORK/s.bz2"
      ;;
    zeros)
      log "making 8 MiB of random bytes and 1 GiB of zeros, bzip2 -9"
      { head -c $((8 << 20)) /dev/urandom; head -c $((1 << 30)) /dev/zero; } | bzip2 -9 -c > "$WORK/s.bz2"
      ;;
    runs)
      log "making 8 MiB of random bytes and 1 GiB of long runs, bzip2 -9"
      { head -c $((8 << 20)) /dev/urandom; python3 -c '
import random, sys
rng = random.Random(20)
left = 1 << 30
while left > 0:
    n = min(left, rng.randrange(1 << 16, 1 << 22))
    sys.stdout.buffer.write(bytes([rng.choice(b"\x00\xff AZ")]) * n)
    left -= n'; } | bzip2 -9 -c > "$WORK/s.bz2"
      ;;
    *) echo "unknown content $CONTENT" >&2; exit 2 ;;
  esac
  CORES=$(nproc)
  for p in $(printf '%s\n' 1 2 4 "$CORES" | awk -v n="$CORES" '$1 <= n' | sort -nu); do
    ours=$(wall "$WORK/s.bz2" "$DECODER" "$p")
    theirs=$(wall "$WORK/s.bz2" lbzip2 -d -n "$p")
    echo "SCALING $CONTENT P=$p wlk_bunzip2file ${ours}s lbzip2 ${theirs}s load $(cut -d' ' -f1 /proc/loadavg)"
    echo "RATIO decoder_${CONTENT}_p$p $(ratio "$ours" "$theirs")"
  done
  exit 0
fi
MIB=${MIB:-64}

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
