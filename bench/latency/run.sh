#!/usr/bin/env bash
# Launch latency: wlk-patch on 1,000 current small files behind a delaying proxy,
# against the same HEAD requests sent one after the other by curl on one connection.
# Usage: bench/latency/run.sh [--rtt "0 20 50 100"] [--runs R] [--baseline-runs R] [--files N]
#                             [--probes N] [--ours-only] [--wlk-patch PATH]
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
RTTS="0 20 50 100"
RUNS=3
BASELINE_RUNS=1
FILES=1000
PROBES=""
OURS_ONLY=0
WLK_PATCH=""
while [ $# -gt 0 ]; do
  case "$1" in
    --rtt) RTTS=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    --baseline-runs) BASELINE_RUNS=$2; shift 2 ;;
    --files) FILES=$2; shift 2 ;;
    --probes) PROBES=$2; shift 2 ;;
    --ours-only) OURS_ONLY=1; shift ;;
    --wlk-patch) WLK_PATCH=$2; shift 2 ;;
    -h|--help) sed -n '2,5p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

WORK=$(mktemp -d /tmp/wlk-latency.XXXXXX)
chmod 755 "$WORK"
# shellcheck source=../common.sh
. "$HERE/../common.sh"
require_wlk_patch "$ROOT"

NGINX_PID=""
PROXY_PID=""
stop_proxy() { if [ -n "$PROXY_PID" ]; then kill "$PROXY_PID" 2>/dev/null || true; wait "$PROXY_PID" 2>/dev/null || true; PROXY_PID=""; fi; }
cleanup() {
  stop_proxy
  if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

make_certificates
PORT=$(free_port)
PROXY_PORT=$(free_port)
URL="https://127.0.0.1:$PROXY_PORT"

log "generating $FILES current files"
python3 - "$WORK" "$URL" "$FILES" <<'PY'
import bz2, hashlib, json, os, random, sys
work, url, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
rng = random.Random(12)
manifest = {}
with open(os.path.join(work, "urls.cfg"), "w") as urls:
    for i in range(count):
        name = f"data/d{i % 40:02d}/file{i:04d}.dat"
        data = rng.randbytes(rng.randint(200, 4000))
        for path, body in ((f"inst/{name}", data), (f"site/files/{name}.bz2", bz2.compress(data))):
            full = os.path.join(work, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(body)
        manifest[name] = {"only": ["linux"], "hash": hashlib.sha1(data).hexdigest(), "dl": name + ".bz2",
                          "compHash": None, "patches": {}}
        urls.write(f'url = "{url}/files/{name}.bz2"\n')
os.makedirs(os.path.join(work, "site/api"))
os.makedirs(os.path.join(work, "site/content"))
json.dump([url + "/files/"], open(os.path.join(work, "site/api/mirrors"), "w"))
json.dump(manifest, open(os.path.join(work, "site/content/patchmanifest.txt"), "w"))
PY

start_nginx "$PORT" "$WORK/site" 2

start_proxy() {  # RTT_MS
  local ready
  rm -f "$WORK/proxy.out"
  python3 -u "$HERE/proxy.py" "$PROXY_PORT" "$PORT" "$(python3 -c "print($1/2)")" > "$WORK/proxy.out" &
  PROXY_PID=$!
  for _ in $(seq 50); do
    ready=$(head -1 "$WORK/proxy.out" 2>/dev/null || true)
    [ "$ready" = ready ] && return 0
    sleep 0.1
  done
  echo "proxy did not start" >&2
  exit 1
}

ours() {  # [PROBES]
  local extra=()
  [ -z "${1:-}" ] || extra=(--probes "$1")
  "$WLK_PATCH" --base "$WORK/inst" --site "$URL" --ca-bundle "$WORK/ca.pem" --platform linux "${extra[@]}" \
    > "$WORK/ours.out" || { cat "$WORK/ours.out" >&2; exit 1; }
  grep -q "^PROGRESS 100% Updated $FILES / $FILES" "$WORK/ours.out" || { echo "wlk-patch did not finish" >&2; exit 1; }
  if grep -q "Downloaded\|Patched" "$WORK/ours.out"; then echo "files were not current" >&2; exit 1; fi
}
curl_heads() { curl -s --no-progress-meter -I --cacert "$WORK/ca.pem" "$@" -K "$WORK/urls.cfg" > "$WORK/curl.out"; }
sequential() { curl_heads; }
parallel16() { curl_heads --parallel --parallel-max 16; }

timed() {  # RUNS command...: prints the median seconds
  local runs=$1 t0 times=()
  shift
  for _ in $(seq "$runs"); do
    t0=$(now); "$@"; times+=("$(since "$t0")")
  done
  median "${times[@]}"
}

for rtt in $RTTS; do
  start_proxy "$rtt"
  mine=$(timed "$RUNS" ours "$PROBES")
  if [ "$OURS_ONLY" = 1 ]; then
    stop_proxy
    log "round trip ${rtt} ms: wlk-patch ${mine}s"
    echo "SECONDS latency$rtt $mine"
    continue
  fi
  theirs=$(timed "$BASELINE_RUNS" sequential)
  par=$(timed "$BASELINE_RUNS" parallel16)
  extra=""
  if [ "$rtt" = 0 ]; then extra=", wlk-patch --probes 1 $(timed "$RUNS" ours 1)s"; fi
  stop_proxy
  log "round trip ${rtt} ms: wlk-patch ${mine}s, curl one after the other ${theirs}s, curl 16 at once ${par}s${extra}"
  echo "RATIO latency$rtt $(ratio "$mine" "$theirs")"
  echo "SECONDS latency$rtt $mine"
done
