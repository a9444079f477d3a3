#!/usr/bin/env bash
# Publish benchmark: wlk-publish against lbzip2 of the same files, a republish
# after 1 % of the files changed, and the peak memory of patching a big file.
# Sizes: WLK_BENCH_PUBLISH_MIB (default 2048) of mixed content in 200 files,
# WLK_BENCH_PUBLISH_BIG_MIB (default 1024) for the big file, WLK_BENCH_PUBLISH_MEMORY
# (default 8G) for its --memory; the big file's patch is made by the built wlk-diff
# (or WLK_DIFF). Usage: bench/publish/run.sh [--skip-big | --big-only]
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
SIZE_MIB=${WLK_BENCH_PUBLISH_MIB:-2048}
BIG_MIB=${WLK_BENCH_PUBLISH_BIG_MIB:-1024}
MEMORY=${WLK_BENCH_PUBLISH_MEMORY:-8G}
CORES=$(nproc)
SKIP_BIG=0
BIG_ONLY=0
[ "${1:-}" = "--skip-big" ] && SKIP_BIG=1
[ "${1:-}" = "--big-only" ] && BIG_ONLY=1
PUBLISH="$ROOT/tools/wlk-publish/wlk-publish"
# shellcheck source=../common.sh
. "$HERE/../common.sh"
make_workdir wlk-bench-publish
MIRROR=https://mirror.invalid/files/

if [ "$BIG_ONLY" = 0 ]; then
log "generating $SIZE_MIB MiB in 200 files"
python3 "$HERE/gen.py" --out "$WORK/game" --size-mib "$SIZE_MIB"

# CPU seconds the whole machine has spent busy since it started.
machine_busy() { awk '/^cpu / { print ($2 + $3 + $4 + $7 + $8 + $9) / 100 }' /proc/stat; }

# Wall seconds and CPU seconds (user + system, children included) of a command,
# and what else ran meanwhile: the CPU seconds of other processes and the load.
timed() {  # NAME COMMAND...; sets <NAME>_WALL, <NAME>_CPU and <NAME>_OTHERS
  local name=$1 busy; shift
  busy=$(machine_busy)
  /usr/bin/time -f '%e %U %S' -o "$WORK/$name.time" "$@"
  read -r wall user system < "$WORK/$name.time"
  printf -v "${name}_WALL" '%s' "$wall"
  printf -v "${name}_CPU" '%s' "$(python3 -c "print(round($user + $system, 2))")"
  printf -v "${name}_OTHERS" 'other processes took %s CPU s meanwhile, %s' \
    "$(python3 -c "print(round(max(0, $(machine_busy) - $busy - $user - $system), 1))")" \
    "$(uptime | sed 's/.*load/load/')"
}

log "baseline: tar | lbzip2 -9 -n$CORES"
timed baseline sh -c 'tar -cf - -C "$1/game" . | lbzip2 -9 -n "$2" > "$1/baseline.tar.bz2"' sh "$WORK" "$CORES"
log "baseline ${baseline_WALL}s (CPU ${baseline_CPU}s), $(du -m "$WORK/baseline.tar.bz2" | cut -f1) MiB; $baseline_OTHERS"

timed full "$PUBLISH" --current "$WORK/game" --out "$WORK/site" --mirror "$MIRROR" --fresh 2> "$WORK/full.log"
log "full publish ${full_WALL}s (CPU ${full_CPU}s), $(du -sm "$WORK/site" | cut -f1) MiB; $full_OTHERS"
grep -m3 'compressing:' "$WORK/full.log" | sed 's/^/#   /' >&2 || true
log "CPU time against the baseline's: $(ratio "$full_CPU" "$baseline_CPU") (less sensitive to a loaded machine)"
echo "RATIO publish_full $(ratio "$full_WALL" "$baseline_WALL")"

python3 "$HERE/gen.py" --out "$WORK/game" --size-mib "$SIZE_MIB" --change 1
timed incremental "$PUBLISH" --current "$WORK/game" --out "$WORK/site" --mirror "$MIRROR" 2> "$WORK/incremental.log"
log "republish after 1 % of the files changed ${incremental_WALL}s (CPU ${incremental_CPU}s): $(grep 'reused from' "$WORK/incremental.log")"
echo "RATIO publish_incremental $(ratio "$incremental_WALL" "$full_WALL")"

fi
[ "$SKIP_BIG" = 1 ] && exit 0
WLK_DIFF=${WLK_DIFF:-$(built_program "$ROOT" wlk-diff/wlk-diff)}
[ -x "$WLK_DIFF" ] || { echo "wlk-diff not found; build it or set WLK_DIFF" >&2; exit 2; }
log "a $BIG_MIB MiB file and its older version, --memory $MEMORY, $WLK_DIFF ($(uptime | sed 's/.*load/load/'))"
rm -rf "$WORK/game" "$WORK/site" "$WORK/baseline.tar.bz2"
python3 - "$WORK" "$BIG_MIB" <<'PY'
import os, random, sys
work, mib = sys.argv[1], int(sys.argv[2])
rng = random.Random(5)
os.makedirs(os.path.join(work, "old/data"))
os.makedirs(os.path.join(work, "new/data"))
with open(os.path.join(work, "old/data/world.pak"), "wb") as old, open(os.path.join(work, "new/data/world.pak"), "wb") as new:
    for i in range(mib):
        block = bytearray(rng.randbytes(1 << 20))  # an archive of compressed assets
        old.write(block)
        if i % 64 == 7:
            block[1000:1200] = rng.randbytes(200)
        new.write(block)
PY
/usr/bin/time -f '%M %e' -o "$WORK/rss" "$PUBLISH" --current "$WORK/new" --older "$WORK/old" --out "$WORK/site" \
  --mirror "$MIRROR" --memory "$MEMORY" --wlk-diff "$WLK_DIFF" 2> "$WORK/big.log" || { cat "$WORK/big.log" >&2; exit 1; }
grep -E 'patch|no patch|dropping' "$WORK/big.log" | sed 's/^/#   /' >&2 || true
read -r rss_kib big_wall < "$WORK/rss"
log "publish ${big_wall}s ($(uptime | sed 's/.*load/load/'))"
estimate=$(( 6 * BIG_MIB + (24 * 900000 + (4 << 20)) / (1 << 20) ))
log "the publisher's estimate for wlk-diff $estimate MiB, bsdiff's $(( (17 + 3) * BIG_MIB )) MiB"
budget_kib=$(python3 -c 'import re, sys
m = re.fullmatch(r"(\d+)([KMG]?)", sys.argv[1].upper())
print(int(m[1]) << (10 * " KMG".index(m[2] or " ")) >> 10)' "$MEMORY")
whole=$(find "$WORK/site/files" -maxdepth 2 -name 'world.pak.*.bz2' -printf '%s')
patch=$(find "$WORK/site/files/patches" -name '*.bz2' -printf '%s' 2>/dev/null || true)
echo "PEAK_RSS_MIB publish_big$BIG_MIB $(( rss_kib / 1024 ))"
log "largest single process (wlk-diff) against the budget $MEMORY"
echo "RATIO publish_big_memory $(ratio "$rss_kib" "$budget_kib")"
if [ -n "$patch" ]; then
  log "the patch: $(( patch / 1024 )) KiB against a $(( whole / 1024 )) KiB download"
  echo "RATIO patch_vs_download $(ratio "$patch" "$whole")"
fi
