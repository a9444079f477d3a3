#!/usr/bin/env bash
# Peak memory of many large downloads at once: wlk-patch downloads --files N
# (default 16) files of --size-mib S MiB (default 40) each into an empty
# directory on N threads (or --threads P), over HTTPS on loopback, measured with
# /usr/bin/time -v. With --content mixed (the default) the files hold system
# files (bzip2 -9 blocks of about 900 kB); with --content runs 5 MiB of
# random bytes (so that the download is large enough to be decoded on the
# pool) and then long runs of a few byte values, whose blocks each decode
# to about 46 MB. Baseline: the
# run's decoding budget (PatcherOptions::decodeBudget, 256 MiB).
# Usage: bench/patch/downloads.sh [--files N] [--size-mib S] [--threads P] [--content mixed|runs] [--wlk-patch PATH]
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
FILES=16
SIZE_MIB=40
THREADS=""
CONTENT=mixed
BUDGET_MIB=256
WLK_PATCH=""
while [ $# -gt 0 ]; do
  case "$1" in
    --files) FILES=$2; shift 2 ;;
    --size-mib) SIZE_MIB=$2; shift 2 ;;
    --threads) THREADS=$2; shift 2 ;;
    --content) CONTENT=$2; shift 2 ;;
    --wlk-patch) WLK_PATCH=$2; shift 2 ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
THREADS=${THREADS:-$FILES}
# shellcheck source=../common.sh
. "$HERE/../common.sh"
require_wlk_patch "$ROOT"
command -v lbzip2 >/dev/null || { echo "lbzip2 is needed to make the files" >&2; exit 2; }

make_workdir wlk-bench-downloads
make_certificates
PORT=$(free_port)
URL="https://127.0.0.1:$PORT"
mkdir -p "$WORK/site/api" "$WORK/site/content" "$WORK/site/files" "$WORK/inst"

log "generating $FILES files of $SIZE_MIB MiB ($CONTENT)"
if [ "$CONTENT" = mixed ]; then
  { find /usr/share/doc /usr/include /usr/lib/x86_64-linux-gnu /usr/bin -type f -size +0 2>/dev/null \
      | LC_ALL=C sort | xargs cat 2>/dev/null || true; } | head -c $((FILES * SIZE_MIB << 20)) > "$WORK/all.raw"
  [ "$(stat -c %s "$WORK/all.raw")" = $((FILES * SIZE_MIB << 20)) ] || { echo "not enough system files" >&2; exit 1; }
  for n in $(seq 0 $((FILES - 1))); do
    dd if="$WORK/all.raw" of="$WORK/$n.raw" bs=1M skip=$((n * SIZE_MIB)) count="$SIZE_MIB" status=none
  done
  rm -f "$WORK/all.raw"
else
  for n in $(seq 0 $((FILES - 1))); do
    python3 - "$n" "$SIZE_MIB" > "$WORK/$n.raw" <<'PY'
import random, sys
rng = random.Random(int(sys.argv[1]))
sys.stdout.buffer.write(rng.randbytes(5 << 20))
left = int(sys.argv[2]) << 20
while left > 0:
    k = min(left, rng.randrange(1 << 16, 1 << 22))
    sys.stdout.buffer.write(bytes([rng.choice(b"\x00\xff AZ")]) * k)
    left -= k
PY
  done
fi
manifest="{"
for n in $(seq 0 $((FILES - 1))); do
  if [ "$CONTENT" = mixed ]; then
    lbzip2 -9 -c "$WORK/$n.raw" > "$WORK/site/files/big$n.bin.bz2"
  else
    # bzip2 fills each block with all it can stand for; lbzip2's blocks stand for less.
    bzip2 -9 -c "$WORK/$n.raw" > "$WORK/site/files/big$n.bin.bz2" &
  fi
done
wait
for n in $(seq 0 $((FILES - 1))); do
  sha=$(sha1sum < "$WORK/$n.raw" | cut -d' ' -f1)
  rm -f "$WORK/$n.raw"
  [ "$n" = 0 ] || manifest+=", "
  manifest+="\"big$n.bin\": {\"only\": [\"linux\"], \"hash\": \"$sha\", \"dl\": \"big$n.bin.bz2\", \"compHash\": null, \"patches\": {}}"
done
echo "$manifest}" > "$WORK/site/content/patchmanifest.txt"
printf '["%s/files/"]' "$URL" > "$WORK/site/api/mirrors"
start_nginx "$PORT" "$WORK/site" 4 256

log "wlk-patch, $FILES downloads at once on $THREADS threads"
"$(command -v /usr/bin/time)" -v "$WLK_PATCH" --base "$WORK/inst" --site "$URL" --ca-bundle "$WORK/ca.pem" \
  --threads "$THREADS" --platform linux > "$WORK/out.txt" 2> "$WORK/time.txt" || { cat "$WORK/out.txt" "$WORK/time.txt" >&2; exit 1; }
grep -q "Updated $FILES / $FILES" "$WORK/out.txt" || { echo "wlk-patch did not install every file" >&2; exit 1; }
ours=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$WORK/time.txt")
secs=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$WORK/time.txt")
log "wlk-patch: ${ours} KiB peak, ${secs} wall"
echo "PEAK_RSS_MIB downloads${FILES}x${SIZE_MIB}_$CONTENT $(( (ours + 1023) / 1024 ))"
echo "RATIO downloads${FILES}x${SIZE_MIB}_${CONTENT}_peak_vs_budget $(ratio "$ours" $((BUDGET_MIB << 10)))"
