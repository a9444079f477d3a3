#!/usr/bin/env bash
# Patch benchmark: wlk-patch against shell baselines over HTTPS on loopback.
# Usage: bench/patch/run.sh [--size-mib N] [--runs R] [--threads P] [--wlk-patch PATH] [--skip-1g] [--skip-big]
#        [--skip-recheck] [--recheck-mib N] [--recheck-files N]
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
SIZE_MIB=32
RUNS=3
THREADS=$(nproc)
WLK_PATCH=""
SKIP_1G=0
SKIP_BIG=0
SKIP_RECHECK=0
RECHECK_MIB=2048
RECHECK_FILES=2000
while [ $# -gt 0 ]; do
  case "$1" in
    --size-mib) SIZE_MIB=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    --threads) THREADS=$2; shift 2 ;;
    --wlk-patch) WLK_PATCH=$2; shift 2 ;;
    --skip-1g) SKIP_1G=1; shift ;;
    --skip-big) SKIP_BIG=1; shift ;;
    --skip-recheck) SKIP_RECHECK=1; shift ;;
    --recheck-mib) RECHECK_MIB=$2; shift 2 ;;
    --recheck-files) RECHECK_FILES=$2; shift 2 ;;
    -h|--help) sed -n '2,4p' "$0"; exit 0 ;;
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
ours() { "$WLK_PATCH" --base "$INST" --site "$1" --ca-bundle "$WORK/bundle.pem" --threads "$THREADS" --platform linux "${@:2}" >/dev/null; }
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
log "everything current, every file read (--verify)"
run_case current setup_current "ours $URL --verify" baseline_current
log "everything current, the digests of the run before believed"
ours "$URL" # believed only when read well after the files' last change: this run reads them
run_case current_cached setup_current "ours $URL" baseline_current
log "every file patched"
run_case patched setup_old "ours $URL" baseline_patched

if [ "$SKIP_BIG" = 0 ]; then
  log "fresh 400 MiB file of mixed content"
  big_ours() {
    rm -rf "$INST"; mkdir -p "$INST"
    "$WLK_PATCH" --base "$INST" --site "$URL/bigmix" --ca-bundle "$WORK/bundle.pem" --threads "$THREADS" --platform linux >/dev/null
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
  kib=$( { /usr/bin/time -f '%M' "$WLK_PATCH" --base "$INST" --site "$URL/big" --ca-bundle "$WORK/bundle.pem" \
            --threads "$THREADS" --platform linux >/dev/null; } 2>&1 | tail -1)
  echo "PEAK_RSS_MIB fresh1g $(( (kib + 1023) / 1024 ))"
fi

if [ "$SKIP_RECHECK" = 0 ]; then
  log "re-checking an unchanged installation of $RECHECK_MIB MiB in $RECHECK_FILES files"
  RECHECK="$WORK/recheck"
  mkdir -p "$RECHECK/inst" "$WORK/site/recheck/api" "$WORK/site/recheck/content" "$WORK/site/recheck/files"
  # Sizes log-uniform over three orders of magnitude, scaled to the whole; the
  # downloads are never fetched, so one small file stands for each.
  python3 - "$RECHECK/inst" "$WORK/site/recheck" "$URL" "$RECHECK_MIB" "$RECHECK_FILES" <<'PY'
import hashlib, json, os, random, sys
inst, site, url, mib, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
rng = random.Random(11)
weights = [10 ** rng.uniform(0, 3) for _ in range(count)]
scale = (mib << 20) / sum(weights)
pool = rng.randbytes(16 << 20)
manifest = {}
open(os.path.join(site, "files", "stand-in.bz2"), "wb").write(b"BZh9" + b"\0" * 60)
for i, w in enumerate(weights):
    name = f"data{i % 20:02d}/asset{i:05d}.pak"
    size = max(1, int(w * scale))
    os.makedirs(os.path.join(inst, os.path.dirname(name)), exist_ok=True)
    sha = hashlib.sha1()
    with open(os.path.join(inst, name), "wb") as f:
        head = i.to_bytes(8, "little")
        f.write(head); sha.update(head)
        left, at = size - 8, (i * 7919) % len(pool)
        while left > 0:
            piece = pool[at:at + min(left, len(pool) - at)]
            f.write(piece); sha.update(piece)
            left -= len(piece); at = 0
    manifest[name] = {"only": ["linux"], "hash": sha.hexdigest(), "dl": "stand-in.bz2", "compHash": None, "patches": {}}
json.dump(manifest, open(os.path.join(site, "content", "patchmanifest.txt"), "w"))
json.dump([url + "/recheck/files/"], open(os.path.join(site, "api", "mirrors"), "w"))
PY
  sleep 2 # the files' last change further back than the granularity the digests are kept to
  drop_caches() { sync; echo 3 > /proc/sys/vm/drop_caches 2>/dev/null; }
  if drop_caches; then cold="page cache dropped before each"; else cold="page cache NOT dropped (not allowed here)"; fi
  check() {  # NAME: wall seconds and bytes read from disk (read_bytes of /proc/PID/io, as getrusage gives it)
    drop_caches || true
    local t0 blocks
    t0=$(now) # time's own %e has hundredths of a second only
    /usr/bin/time -f '%I' -o "$WORK/$1.time" "$WLK_PATCH" --base "$RECHECK/inst" --site "$URL/recheck" \
      --ca-bundle "$WORK/bundle.pem" --threads "$THREADS" --platform linux >/dev/null
    printf -v "${1}_WALL" '%s' "$(python3 -c "print($(now)-$t0)")"
    read -r blocks < "$WORK/$1.time"
    printf -v "${1}_READ" '%s' "$((blocks * 512))"
  }
  total=$(du -sb "$RECHECK/inst" | cut -f1)
  # What starting the program reads (itself and its libraries) is no part of the check.
  drop_caches || true
  /usr/bin/time -f '%I' -o "$WORK/start.time" "$WLK_PATCH" --help >/dev/null
  start_read=$(( $(cat "$WORK/start.time") * 512 ))
  # --runs pairs, medians of each: one cold start varies by tens of milliseconds.
  first_walls=(); second_walls=(); second_reads=()
  for _ in $(seq "$RUNS"); do
    rm -f "$RECHECK/inst/.wlk.digests" # the first check knows no digest
    check first; check second
    first_walls+=("$first_WALL"); second_walls+=("$second_WALL"); second_reads+=("$second_READ")
  done
  first_WALL=$(median "${first_walls[@]}"); second_WALL=$(median "${second_walls[@]}")
  second_READ=$(python3 -c "print(int($(median "${second_reads[@]}")))")
  log "first check $(printf '%.3f' "$first_WALL")s; second $(printf '%.3f' "$second_WALL")s ($(python3 -c "print(f'{$second_WALL / $first_WALL:.3f}')") of the first), $second_READ bytes read, $start_read of them by starting the program; of $total bytes; medians of $RUNS; $cold; $(uptime | sed 's/.*load/load/')"
  echo "RATIO recheck_read_bytes $(python3 -c "print(f'{max(0, $second_READ - $start_read) / $total:.4f}')")"
  echo "RATIO recheck_time $(ratio "$second_WALL" "$first_WALL")"
  rm -rf "$RECHECK"
fi
