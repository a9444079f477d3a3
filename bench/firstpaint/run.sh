#!/usr/bin/env bash
# Start to first paint: how long after its start the launcher's window is mapped under Xvfb,
# against a bare Qt window of the same size showing the same background picture (medians
# of interleaved runs).
# Usage: bench/firstpaint/run.sh [--runs R] [--build DIR]
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
RUNS=9
BUILD=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS=$2; shift 2 ;;
    --build) BUILD=$2; shift 2 ;;
    -h|--help) sed -n '2,5p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

find_program() {  # NAME
  local where
  where=$(cd "${BUILD:-$ROOT}" && pwd)
  find "$where" -name "$1" -type f -perm -u+x 2>/dev/null | head -1
}
LAUNCHER=$(find_program wendlewick-launcher)
BARE=$(find_program wlk_barewindow)
WATCH=$(find_program wlk_mapwatch)
for p in "$LAUNCHER" "$BARE" "$WATCH"; do
  [ -x "$p" ] || { echo "build wendlewick-launcher, wlk_barewindow and wlk_mapwatch first" >&2; exit 2; }
done

WORK=$(mktemp -d /tmp/wlk-firstpaint.XXXXXX)
trap 'rm -rf "$WORK"' EXIT INT TERM

# The launcher as built: its news host does not resolve here, so the news
# request ends at the failed name lookup. Its installation is empty.
export LAUNCHER BARE WATCH RUNS WORK ROOT
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash -c '
  cd "$WORK"
  for i in $(seq "$RUNS"); do
    echo "ours $(PATCHER_BASE="$WORK" RESOURCES_BASE="$ROOT" "$WATCH" 20000 "$LAUNCHER" 2>/dev/null)"
    echo "bare $("$WATCH" 20000 "$BARE" "$ROOT/resources/Background.png" 2>/dev/null)"
    echo "bare_raster $("$WATCH" 20000 "$BARE" "$ROOT/resources/Background.png" --raster 2>/dev/null)"
  done
' > "$WORK/times"

python3 - "$WORK/times" <<'PY'
import statistics, sys
times = {"ours": [], "bare": [], "bare_raster": []}
for line in open(sys.argv[1]):
    name, *value = line.split()
    if not value:
        sys.exit(f"no window was mapped ({name})")
    times[name].append(float(value[0]))
ours, bare = statistics.median(times["ours"]), statistics.median(times["bare"])
for name, values in times.items():
    print(f"# {name}: median {statistics.median(values):.0f} ms of", " ".join(f"{v:.0f}" for v in values), file=sys.stderr)
print(f"RATIO first_paint {ours / bare:.2f}")
print(f"# ours against the bare window drawing with the raster engine only, as ours does: "
      f"{ours / statistics.median(times['bare_raster']):.2f}", file=sys.stderr)
PY
