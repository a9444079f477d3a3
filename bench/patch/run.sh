#!/usr/bin/env bash
# Patch benchmark: wlk-patch against shell baselines over HTTPS on loopback.
# Usage: bench/patch/run.sh [--size-mib N] [--runs R] [--threads P] [--wlk-patch PATH] [--skip-1g] [--skip-big]
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
SIZE_MIB=32
RUNS=3
THREADS=$(nproc)
WLK_PATCH=""
SKIP_1G=0
SKIP_BIG=0
while [ $# -gt 0 ]; do
  case "$1" in
    --size-mib) SIZE_MIB=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    --threads) THREADS=$2; shift 2 ;;
    --wlk-patch) WLK_PATCH=$2; shift 2 ;;
    --skip-1g) SKIP_1G=1; shift ;;
    --skip-big) SKIP_BIG=1; shift ;;
    -h|--help) sed -n '2,3p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
# shellcheck source=../common.sh
. "$HERE/../common.sh"
require_wlk_patch "$ROOT"

make_workdir wlk-bench

# --- a CA of our own and a certificate for 127.0.0.1 ---
make_certificates

PORT=$(free_port)
URL="https://127.0.0.1:$PORT"

# --- the installation: generated, compressed, patched by bsdiff ---
log "generating ${SIZE_MIB} MiB installation"
python3 "$HERE/gen.py" --out "$WORK" --size-mib "$SIZE_MIB" --url "$URL"
mkdir -p "$WORK/patches"
(cd "$WORK" && xargs -P "$THREADS" -I{} sh -c 'mkdir -p "patches/$(dirname {})" && bsdiff "old/{}" "new/{}" "patches/{}.patch"' < files.txt)
python3 "$HERE/finish_manifest.py" "$WORK"

if [ "$SKIP_1G" = 0 ]; then
  log "generating the 1 GiB file"
  mkdir -p "$WORK/site/big/api" "$WORK/site/big/content" "$WORK/site/big/files"
  # Mostly runs with a little noise: cheap to compress, still 1 GiB to stream.
  python3 - "$WORK" "$URL" <<'PY'
import hashlib, json, os, random, sys
work, url = sys.argv[1], sys.argv[2]
rng = random.Random(7)
block = bytearray(b"\0" * (1 << 20))
for i in range(0, len(block), 4096):
    block[i:i + 16] = rng.randbytes(16)
sha = hashlib.sha1()
with open(os.path.join(work, "big.raw"), "wb") as f:
    for _ in range(1024):
        f.write(block)
        sha.update(block)
big = {"big.bin": {"only": ["linux"], "hash": sha.hexdigest(), "dl": "big.bin.bz2", "compHash": None, "patches": {}}}
json.dump(big, open(os.path.join(work, "site/big/content/patchmanifest.txt"), "w"))
json.dump([url + "/big/files/"], open(os.path.join(work, "site/big/api/mirrors"), "w"))
PY
  bzip2 -1 -c "$WORK/big.raw" > "$WORK/site/big/files/big.bin.bz2"
  rm -f "$WORK/big.raw"
fi

if [ "$SKIP_BIG" = 0 ]; then
  log "generating the 400 MiB file of mixed system content"
  mkdir -p "$WORK/site/bigmix/api" "$WORK/site/bigmix/content" "$WORK/site/bigmix/files"
  # Text and binaries from this system in a fixed order: documentation, headers, libraries, programs.
  { find /usr/share/doc /usr/include /usr/lib/x86_64-linux-gnu /usr/bin -type f -size +0 2>/dev/null \
      | LC_ALL=C sort | xargs cat 2>/dev/null || true; } | head -c $((400 << 20)) > "$WORK/bigmix.raw"
  [ "$(stat -c %s "$WORK/bigmix.raw")" = $((400 << 20)) ] || { echo "not enough system files for 400 MiB" >&2; exit 1; }
  bzip2 -9 -c "$WORK/bigmix.raw" > "$WORK/site/bigmix/files/bigmix.bin.bz2"
  BIGMIX_SHA=$(sha1sum < "$WORK/bigmix.raw" | cut -d' ' -f1)
  rm -f "$WORK/bigmix.raw"
  printf '{"bigmix.bin": {"only": ["linux"], "hash": "%s", "dl": "bigmix.bin.bz2", "compHash": null, "patches": {}}}' \
    "$BIGMIX_SHA" > "$WORK/site/bigmix/content/patchmanifest.txt"
  printf '["%s/bigmix/files/"]' "$URL" > "$WORK/site/bigmix/api/mirrors"
fi

# --- nginx on loopback ---
start_nginx "$PORT" "$WORK/site" "$THREADS" 256

INST="$WORK/inst"
ours() { "$WLK_PATCH" --base "$INST" --site "$1" --ca-bundle "$WORK/ca.pem" --threads "$THREADS" --platform linux >/dev/null; }
verify() { (cd "$INST" && cmp -s <(cd "$WORK/new" && xargs sha1sum < "$WORK/files.txt") <(xargs sha1sum < "$WORK/files.txt")) || { echo "installation does not match" >&2; exit 1; }; }
fresh_dirs() { rm -rf "$INST"; mkdir -p "$INST"; (cd "$INST" && xargs -n1 dirname < "$WORK/files.txt" | sort -u | xargs mkdir -p); }
export WORK URL INST

baseline_fresh() {
  xargs -P "$THREADS" -I{} sh -c 'curl -sf --cacert "$WORK/ca.pem" "$URL/files/{}.bz2" | bunzip2 | tee "$INST/{}" | sha1sum >/dev/null' < "$WORK/files.txt"
}
baseline_current() { (cd "$INST" && xargs -P "$THREADS" -n 16 sha1sum < "$WORK/files.txt" >/dev/null); }
baseline_patched() {
  xargs -P "$THREADS" -I{} sh -c 'p=$(mktemp) && curl -sf --cacert "$WORK/ca.pem" "$URL/files/patches/{}.patch.bz2" | bunzip2 > "$p" && bspatch "$INST/{}" "$INST/{}.new" "$p" && sha1sum "$INST/{}.new" >/dev/null && mv "$INST/{}.new" "$INST/{}"; rm -f "$p"' < "$WORK/files.txt"
}

declare -A T
run_case() {  # name setup ours-command baseline-command
  local name=$1 setup=$2 mine=$3 theirs=$4 a=() b=() t0
  for _ in $(seq "$RUNS"); do
    $setup; t0=$(now); $mine; a+=($(python3 -c "print($(now)-$t0)")); verify
    $setup; t0=$(now); $theirs; b+=($(python3 -c "print($(now)-$t0)")); verify
  done
  local ma mb
  ma=$(median "${a[@]}"); mb=$(median "${b[@]}")
  log "$name: wlk-patch ${ma}s, baseline ${mb}s"
  echo "RATIO $name $(ratio "$ma" "$mb")"
}

setup_fresh() { fresh_dirs; }
setup_current() { :; }
setup_old() { rm -rf "$INST"; cp -a "$WORK/old" "$INST"; }

log "fresh install"
run_case fresh setup_fresh "ours $URL" baseline_fresh
log "everything current"
run_case current setup_current "ours $URL" baseline_current
log "every file patched"
run_case patched setup_old "ours $URL" baseline_patched

if [ "$SKIP_BIG" = 0 ]; then
  log "fresh 400 MiB file of mixed content"
  big_ours() {
    rm -rf "$INST"; mkdir -p "$INST"
    "$WLK_PATCH" --base "$INST" --site "$URL/bigmix" --ca-bundle "$WORK/ca.pem" --threads "$THREADS" --platform linux >/dev/null
  }
  big_baseline() { bunzip2 -c "$WORK/site/bigmix/files/bigmix.bin.bz2" | sha1sum | grep -q "^$BIGMIX_SHA "; }
  a=(); b=()
  for _ in $(seq "$RUNS"); do
    t0=$(now); big_ours; a+=($(python3 -c "print($(now)-$t0)"))
    t0=$(now); big_baseline; b+=($(python3 -c "print($(now)-$t0)"))
  done
  rm -rf "$INST"
  ma=$(median "${a[@]}"); mb=$(median "${b[@]}")
  log "fresh_big: wlk-patch ${ma}s, bunzip2 | sha1sum from disk ${mb}s"
  echo "RATIO fresh_big $(ratio "$ma" "$mb")"
fi

if [ "$SKIP_1G" = 0 ]; then
  log "fresh 1 GiB file"
  rm -rf "$INST"; mkdir -p "$INST"
  kib=$( { /usr/bin/time -f '%M' "$WLK_PATCH" --base "$INST" --site "$URL/big" --ca-bundle "$WORK/ca.pem" \
            --threads "$THREADS" --platform linux >/dev/null; } 2>&1 | tail -1)
  echo "PEAK_RSS_MIB fresh1g $(( (kib + 1023) / 1024 ))"
fi
