#!/usr/bin/env bash
# Large downloads: decoding speed on every core, resumption after a kill and
# after a cut connection, and peak memory. One 400 MiB file of mixed system
# content (bzip2 -9, one stream) over HTTPS on loopback. With --content zeros
# or runs (8 MiB of random bytes, so that the download is a big one, then 1 GiB
# of zero bytes or of long runs of a few byte values, whose blocks decode to the
# most a bzip2 block can), only the fresh download's speed and peak memory are
# measured. --size-mib sets the size of the mixed file (default 400).
# Usage: bench/resume/run.sh [--runs R] [--threads P] [--rate-mib N] [--content mixed|zeros|runs] [--size-mib N]
#        [--wlk-patch PATH]
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
RUNS=3
THREADS=$(nproc)
RATE_MIB=20
WLK_PATCH=""
CONTENT=mixed
SIZE_MIB=400
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS=$2; shift 2 ;;
    --threads) THREADS=$2; shift 2 ;;
    --rate-mib) RATE_MIB=$2; shift 2 ;;
    --content) CONTENT=$2; shift 2 ;;
    --size-mib) SIZE_MIB=$2; shift 2 ;;
    --wlk-patch) WLK_PATCH=$2; shift 2 ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
# shellcheck source=../common.sh
. "$HERE/../common.sh"
require_wlk_patch "$ROOT"
command -v lbzip2 >/dev/null || { echo "lbzip2 is needed for the baseline" >&2; exit 2; }

make_workdir wlk-bench-resume
PROXY_PID=""
trap 'for p in "$NGINX_PID" "$PROXY_PID"; do [ -n "$p" ] && kill "$p" 2>/dev/null; done; rm -rf "$WORK"' EXIT INT TERM
make_certificates
PORT=$(free_port)
URL="https://127.0.0.1:$PORT"

mkdir -p "$WORK/site/big/api" "$WORK/site/big/content" "$WORK/site/big/files" "$WORK/site/slow/api" \
  "$WORK/site/slow/content"
case "$CONTENT" in
  mixed)
    log "generating the $SIZE_MIB MiB file of mixed system content"
    { find /usr/share/doc /usr/include /usr/lib/x86_64-linux-gnu /usr/bin -type f -size +0 2>/dev/null \
        | LC_ALL=C sort | xargs cat 2>/dev/null || true; } | head -c $((SIZE_MIB << 20)) > "$WORK/big.raw"
    [ "$(stat -c %s "$WORK/big.raw")" = $((SIZE_MIB << 20)) ] || { echo "not enough system files for $SIZE_MIB MiB" >&2; exit 1; }
    ;;
  zeros)
    log "generating 8 MiB of random bytes and 1 GiB of zero bytes"
    { head -c $((8 << 20)) /dev/urandom; head -c $((1 << 30)) /dev/zero; } > "$WORK/big.raw"
    ;;
  runs)
    log "generating 8 MiB of random bytes and 1 GiB of long runs of a few byte values"
    head -c $((8 << 20)) /dev/urandom > "$WORK/big.raw"
    python3 -c '
import random, sys
rng = random.Random(20)
left = 1 << 30
while left > 0:
    n = min(left, rng.randrange(1 << 16, 1 << 22))
    sys.stdout.buffer.write(bytes([rng.choice(b"\x00\xff AZ")]) * n)
    left -= n' >> "$WORK/big.raw"
    ;;
  *) echo "unknown content $CONTENT" >&2; exit 2 ;;
esac
if [ "$CONTENT" = mixed ]; then
  lbzip2 -9 -n "$THREADS" -c "$WORK/big.raw" > "$WORK/site/big/files/big.bin.bz2"
else
  # bzip2 fills each block with all it can stand for (about 46 MB of runs); lbzip2's blocks stand for less.
  bzip2 -9 -c "$WORK/big.raw" > "$WORK/site/big/files/big.bin.bz2"
fi
SHA=$(sha1sum < "$WORK/big.raw" | cut -d' ' -f1)
rm -f "$WORK/big.raw"
BZ="$WORK/site/big/files/big.bin.bz2"
SIZE=$(stat -c %s "$BZ")
for site in big slow; do
  printf '{"big.bin": {"only": ["linux"], "hash": "%s", "dl": "big.bin.bz2", "compHash": null, "patches": {}}}' \
    "$SHA" > "$WORK/site/$site/content/patchmanifest.txt"
done
printf '["%s/big/files/"]' "$URL" > "$WORK/site/big/api/mirrors"
printf '["%s/slow/files/"]' "$URL" > "$WORK/site/slow/api/mirrors"
ln -s ../big/files "$WORK/site/slow/files"

# Bytes sent for each answer, and the slow site limited to RATE_MIB MiB/s.
NGINX_HTTP_EXTRA="log_format sent '\$uri \$body_bytes_sent';"
NGINX_SERVER_EXTRA="access_log $WORK/sent.log sent; location /slow/ { limit_rate $((RATE_MIB << 20)); }"
start_nginx "$PORT" "$WORK/site" "$THREADS" 256

INST="$WORK/inst"
ours() {  # SITE_URL [extra options]
  rm -rf "$INST"; mkdir -p "$INST"
  "$WLK_PATCH" --base "$INST" --site "$1" --ca-bundle "$WORK/ca.pem" --threads "$THREADS" --platform linux "${@:2}" >/dev/null
}
installed() { [ "$(sha1sum < "$INST/big.bin" | cut -d' ' -f1)" = "$SHA" ] || { echo "wrong content installed" >&2; exit 1; }; }
sent() { awk '$1 ~ /big.bin.bz2$/ { s += $2 } END { print s + 0 }' "$WORK/sent.log"; }

# d: the same download with (almost) no records of where a later run could go
# on from, every 2 GiB decoded and once per length: what the records cost.
a=(); b=(); c=(); d=()
for _ in $(seq "$RUNS"); do
  t0=$(now); ours "$URL/big"; a+=($(since "$t0")); installed
  if [ "$CONTENT" = mixed ]; then
    t0=$(now); ours "$URL/big" --record-every 2147483647 --records 1; d+=($(since "$t0")); installed
  fi
  t0=$(now); lbzip2 -d -n "$THREADS" < "$BZ" | sha1sum | grep -q "^$SHA "; b+=($(since "$t0"))
  t0=$(now); bunzip2 -c "$BZ" | sha1sum | grep -q "^$SHA "; c+=($(since "$t0"))
done
ma=$(median "${a[@]}"); mb=$(median "${b[@]}"); mc=$(median "${c[@]}")
log "wlk-patch ${ma}s, lbzip2 -d -n$THREADS | sha1sum ${mb}s, bunzip2 | sha1sum ${mc}s (compressed: $SIZE bytes)"
echo "RATIO fresh_big_limit $(ratio "$ma" "$mb")"
echo "RATIO fresh_big $(ratio "$ma" "$mc")"

if [ "$CONTENT" = mixed ]; then
  md=$(median "${d[@]}")
  log "the download with the records as by default ${ma}s, without records ${md}s"
  echo "RATIO record_cost $(ratio "$ma" "$md")"
fi

# Into an empty directory: the file the runs above installed would be current.
rm -rf "$INST"; mkdir -p "$INST"
kib=$( { /usr/bin/time -f '%M' "$WLK_PATCH" --base "$INST" --site "$URL/big" --ca-bundle "$WORK/ca.pem" \
          --threads "$THREADS" --platform linux >/dev/null; } 2>&1 | tail -1)
installed
rm -rf "$INST"
echo "PEAK_RSS_MIB fresh_big $(( (kib + 1023) / 1024 ))"
# The decoder alone, from disk, when its program is built.
BUNZIP2FILE=$(built_program "$ROOT" bench/wlk_bunzip2file)
[ -z "$BUNZIP2FILE" ] || "$BUNZIP2FILE" "$THREADS" < "$BZ" | grep '^PEAK_RSS_MIB'
[ "$CONTENT" = mixed ] || exit 0

log "killed at about half way at $RATE_MIB MiB/s, then run again"
rm -rf "$INST"; mkdir -p "$INST"
: > "$WORK/sent.log"
"$WLK_PATCH" --base "$INST" --site "$URL/slow" --ca-bundle "$WORK/ca.pem" --threads "$THREADS" --platform linux >/dev/null &
victim=$!
sleep "$(python3 -c "print($SIZE / ($RATE_MIB << 20) / 2)")"
kill -KILL "$victim"; wait "$victim" 2>/dev/null || true
sleep 1 # nginx logs the cut answer when it notices
"$WLK_PATCH" --base "$INST" --site "$URL/slow" --ca-bundle "$WORK/ca.pem" --threads "$THREADS" --platform linux >/dev/null
installed
log "bytes sent over both runs: $(sent) of $SIZE ($(uptime | sed 's/.*load/load/'))"
echo "RATIO resume_bytes $(ratio "$(sent)" "$SIZE")"

log "connection cut at about half way"
PROXY_PORT=$(free_port)
python3 "$HERE/cutproxy.py" "$PROXY_PORT" "$PORT" "$((SIZE / 2))" > "$WORK/proxy.out" &
PROXY_PID=$!
for _ in $(seq 50); do grep -q ready "$WORK/proxy.out" 2>/dev/null && break; sleep 0.1; done
# Two entries for the one server: the cut one is dropped as any failing mirror is.
printf '["https://127.0.0.1:%s/big/files/", "https://127.0.0.1:%s/slow/files/"]' "$PROXY_PORT" "$PROXY_PORT" \
  > "$WORK/site/big/api/mirrors"
: > "$WORK/sent.log"
ours "https://127.0.0.1:$PROXY_PORT/big"
installed
log "bytes sent: $(sent) of $SIZE"
echo "RATIO drop_bytes $(ratio "$(sent)" "$SIZE")"
