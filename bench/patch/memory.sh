#!/usr/bin/env bash
# Peak memory of patching large files: wlk-patch applies a BSDIFF40 patch to
# each of two files of --size-mib MiB (default 200) on two threads, over HTTPS
# on loopback, measured with /usr/bin/time -v. Baseline: Debian's bspatch on
# one of the files (it holds the old and the new content in memory).
# Usage: bench/patch/memory.sh [--size-mib N] [--wlk-patch PATH]
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
SIZE_MIB=200
WLK_PATCH=""
while [ $# -gt 0 ]; do
  case "$1" in
    --size-mib) SIZE_MIB=$2; shift 2 ;;
    --wlk-patch) WLK_PATCH=$2; shift 2 ;;
    -h|--help) sed -n '2,6p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
# shellcheck source=../common.sh
. "$HERE/../common.sh"
require_wlk_patch "$ROOT"

make_workdir wlk-bench-mem

make_certificates
PORT=$(free_port)
URL="https://127.0.0.1:$PORT"

# Two old files, their new versions (a few edits each) and one patch per file:
# a single control entry adding a diff block of zeros with the edits, which
# makes the applier read all of the old file and write all of the new one.
log "generating two ${SIZE_MIB} MiB files and their patches"
python3 - "$WORK" "$URL" "$SIZE_MIB" <<'PY'
import bz2, hashlib, json, os, random, struct, sys
work, url, mib = sys.argv[1], sys.argv[2], int(sys.argv[3])
size = mib << 20
os.makedirs(f"{work}/inst/data", exist_ok=True)
os.makedirs(f"{work}/site/files/patches/data", exist_ok=True)
os.makedirs(f"{work}/site/files/data", exist_ok=True)
os.makedirs(f"{work}/site/api", exist_ok=True)
os.makedirs(f"{work}/site/content", exist_ok=True)

def offt(v):
    return struct.pack("<Q", v) if v >= 0 else struct.pack("<Q", (-v) | (1 << 63))

manifest = {}
for n in range(2):
    rng = random.Random(n)
    block = bytearray(1 << 20)
    for i in range(0, len(block), 4096):
        block[i:i + 32] = rng.randbytes(32)
    name = f"data/big{n}.pak"
    edits = [(rng.randrange(size - 64), rng.randbytes(64)) for _ in range(16)]
    old_sha, new_sha = hashlib.sha1(), hashlib.sha1()
    diff = bytearray(size)
    with open(f"{work}/inst/{name}", "wb") as f:
        for m in range(mib):
            f.write(block)
            old_sha.update(block)
    edits_by_mib = {}
    for at, data in edits:
        for k, b in enumerate(data):
            pos = at + k
            edits_by_mib.setdefault(pos >> 20, []).append((pos & 0xFFFFF, b))
            diff[pos] = (b - block[pos & 0xFFFFF]) & 0xFF
    # The new content: the old one with the edits; published compressed for the fallback.
    comp = bz2.BZ2Compressor(1)
    with open(f"{work}/site/files/{name}.bz2", "wb") as fresh:
        for m in range(mib):
            chunk = bytearray(block)
            for off, b in edits_by_mib.get(m, []):
                chunk[off] = b
            new_sha.update(chunk)
            fresh.write(comp.compress(bytes(chunk)))
        fresh.write(comp.flush())
    ctrl = bz2.compress(offt(size) + offt(0) + offt(0), 9)
    diffb = bz2.compress(bytes(diff), 9)
    extra = bz2.compress(b"", 9)
    patch = b"BSDIFF40" + offt(len(ctrl)) + offt(len(diffb)) + offt(size) + ctrl + diffb + extra
    open(f"{work}/site/files/patches/{name}.patch.bz2", "wb").write(bz2.compress(patch, 9))
    open(f"{work}/{n}.patch", "wb").write(patch)
    manifest[name] = {"only": ["linux"], "hash": new_sha.hexdigest(), "dl": name + ".bz2", "compHash": None,
                      "patches": {old_sha.hexdigest(): {"filename": f"patches/{name}.patch.bz2",
                                                        "patchHash": hashlib.sha1(patch).hexdigest(),
                                                        "compPatchHash": None}}}
json.dump(manifest, open(f"{work}/site/content/patchmanifest.txt", "w"))
json.dump([url + "/files/"], open(f"{work}/site/api/mirrors", "w"))
PY

start_nginx "$PORT" "$WORK/site" 2 64

log "wlk-patch, two files on two threads"
"$(command -v /usr/bin/time)" -v "$WLK_PATCH" --base "$WORK/inst" --site "$URL" --ca-bundle "$WORK/ca.pem" \
  --threads 2 --platform linux --verbose > "$WORK/out.txt" 2> "$WORK/time.txt" || { cat "$WORK/out.txt" "$WORK/time.txt" >&2; exit 1; }
grep -q "Updated 2 / 2" "$WORK/out.txt" || { echo "wlk-patch did not patch both files" >&2; exit 1; }
[ "$(grep -c 'INFO Patched file.' "$WORK/time.txt")" = 2 ] || { echo "a file was not patched" >&2; exit 1; }
ours=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$WORK/time.txt")
secs=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$WORK/time.txt")
log "wlk-patch: ${ours} KiB peak, ${secs} wall"
# Both files must now be the new versions; the patched path (not a fresh download) must have served.
python3 - "$WORK" <<'PY'
import hashlib, json, sys
work = sys.argv[1]
m = json.load(open(f"{work}/site/content/patchmanifest.txt"))
for name, e in m.items():
    h = hashlib.sha1(open(f"{work}/inst/{name}", "rb").read()).hexdigest()
    assert h == e["hash"], name
PY

log "baseline: Debian's bspatch on one file"
cp "$WORK/inst/data/big0.pak" "$WORK/old0"
"$(command -v /usr/bin/time)" -v bspatch "$WORK/old0" "$WORK/new0" "$WORK/0.patch" 2> "$WORK/btime.txt"
theirs=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$WORK/btime.txt")
log "bspatch: ${theirs} KiB peak for one file"

echo "PEAK_RSS_MIB patch2x${SIZE_MIB} $(( (ours + 1023) / 1024 ))"
echo "RATIO peak_vs_bspatch_one_file $(ratio "$ours" "$theirs")"
