#!/usr/bin/env bash
# Runs the headless patcher (wlk-patch) against a game site on loopback whose
# mirror misbehaves on purpose (tests/faults/hostile_server.py), one case at a
# time, and checks that each run ends in bounded time and memory with a clear
# failure or a correct result, the installed file old or new and nothing
# stray left in the installation.
#
# Usage: tests/faults/hostile-mirror.sh [--build DIR] [--size BYTES] [CASE...]
# Cases: endless bomb-patch bomb-fresh stall untrusted dead-proxy full-disk full-disk-patch
#        zero-progress trickle huge-manifest reserved
# (default: all). bomb-fresh and full-disk* need a tmpfs mount (root); without one they are skipped.
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD="$ROOT/build"
SIZE=$((3 << 20)) # of the game file; full-disk needs it above 2 MiB
cases=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) BUILD=$2; shift 2 ;;
    --size) SIZE=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) cases+=("$1"); shift ;;
  esac
done
[ ${#cases[@]} -gt 0 ] || cases=(endless bomb-patch bomb-fresh stall untrusted dead-proxy full-disk full-disk-patch
  zero-progress trickle huge-manifest reserved)
PATCH="$BUILD/tools/wlk-patch/wlk-patch"
[ -x "$PATCH" ] || { echo "build wlk-patch first (cmake --build $BUILD --target wlk-patch)" >&2; exit 2; }

WORK=$(mktemp -d /tmp/wlk-hostile.XXXXXX)
SERVER_PID=
MOUNTED=
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null
  [ -n "$MOUNTED" ] && umount "$MOUNTED" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

# A test CA the patcher trusts, and another one it does not.
make_ca() { # NAME
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$1" \
    -keyout "$WORK/$1.key" -out "$WORK/$1.pem" 2>/dev/null
}
make_cert() { # CA NAME
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$WORK/$2.key" -out "$WORK/$2.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\n' >"$WORK/$2.ext"
  openssl x509 -req -in "$WORK/$2.csr" -CA "$WORK/$1.pem" -CAkey "$WORK/$1.key" -CAcreateserial -days 2 \
    -extfile "$WORK/$2.ext" -out "$WORK/$2.pem" 2>/dev/null
}
make_ca trusted-ca && make_cert trusted-ca server
make_ca stranger-ca && make_cert stranger-ca stranger

start_server() { # MODE CERT
  # The previous server's port must be gone before the next one starts: the
  # background job truncates the file only once it runs, and until then the
  # wait below would read the old port, then an empty file.
  rm -f "$WORK/port"
  python3 "$ROOT/tests/faults/hostile_server.py" --mode "$1" --cert "$WORK/$2.pem" --key "$WORK/$2.key" \
    --size "$SIZE" >"$WORK/port" 2>"$WORK/server.log" &
  SERVER_PID=$!
  for _ in $(seq 3000); do # bsdiff of the content takes a while on a busy machine
    [ -s "$WORK/port" ] && break
    sleep 0.1
  done
  PORT=$(cat "$WORK/port")
  [ -n "$PORT" ] || { echo "the hostile server did not start:"; cat "$WORK/server.log"; exit 1; }
}
stop_server() {
  kill "$SERVER_PID" 2>/dev/null
  wait "$SERVER_PID" 2>/dev/null
  SERVER_PID=
}

# The installed content the manifest's patch starts from (the server's old content).
install_old() { # DIR
  python3 -c "import random,sys; sys.stdout.buffer.write(random.Random(1).randbytes($SIZE))" >"$1/game.bin"
}
mount_tmpfs() { # DIR SIZE
  mkdir -p "$1"
  mount -t tmpfs -o size="$2" tmpfs "$1" 2>/dev/null || return 1
  MOUNTED=$1
}

# Runs wlk-patch on BASE; sets STATUS, SECONDS_TAKEN, RSS_KB and leaves its output in $WORK/out.
run_patch() { # BASE [extra options...]
  local base=$1
  shift
  local start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$WORK/rss" timeout 300 "$PATCH" --base "$base" --site "https://127.0.0.1:$PORT" \
    --ca-bundle "$WORK/trusted-ca.pem" --platform linux --threads 2 "$@" >"$WORK/out" 2>&1
  STATUS=$?
  SECONDS_TAKEN=$((($(date +%s%N) - start) / 1000000000))
  RSS_KB=$(tail -1 "$WORK/rss")
}

sha() { sha1sum "$1" 2>/dev/null | cut -d' ' -f1; }
OLD_SHA=
NEW_SHA=
failures=0
pass() { echo "PASS $1: $2"; }
fail() {
  echo "FAIL $1: $2"
  sed 's/^/    /' "$WORK/out" | tail -5
  failures=$((failures + 1))
}
# Whatever the case, nothing but game.bin (and an empty .temp, the lock file
# of the installation and the digests kept for the next run) may stay.
stray_files() { find "$1" -mindepth 1 ! -name game.bin ! -path "$1/.temp" ! -path "$1/.wlk.lock" ! -path "$1/.wlk.digests" | head -3; }

check() { # NAME BASE EXPECT(ok|fail|any) MAX_SECONDS MAX_RSS_MB CONTENT(old|new|none|old-or-new)
  local name=$1 base=$2 expect=$3 max_s=$4 max_mb=$5 allowed=$6
  local got=$(sha "$base/game.bin")
  local facts="exit $STATUS, ${SECONDS_TAKEN}s, max RSS $((RSS_KB / 1024)) MiB"
  local stray=$(stray_files "$base")
  if [ "$expect" = ok ] && [ "$STATUS" -ne 0 ]; then fail "$name" "should have succeeded ($facts)"; return; fi
  if [ "$expect" = fail ] && [ "$STATUS" -eq 0 ]; then fail "$name" "should have failed ($facts)"; return; fi
  if [ "$STATUS" -eq 124 ]; then fail "$name" "hung ($facts)"; return; fi
  if [ "$SECONDS_TAKEN" -gt "$max_s" ]; then fail "$name" "took longer than ${max_s}s ($facts)"; return; fi
  if [ "$((RSS_KB / 1024))" -gt "$max_mb" ]; then fail "$name" "used more than $max_mb MiB ($facts)"; return; fi
  case "$allowed" in
    old) [ "$got" = "$OLD_SHA" ] || { fail "$name" "the installed file changed ($facts)"; return; } ;;
    new) [ "$got" = "$NEW_SHA" ] || { fail "$name" "the installed file is not the new content ($facts)"; return; } ;;
    none) [ -z "$got" ] || { fail "$name" "a file was installed ($facts)"; return; } ;;
    old-or-new) # and the exit status says which
      { [ "$STATUS" -eq 0 ] && [ "$got" = "$NEW_SHA" ]; } || { [ "$STATUS" -ne 0 ] && [ "$got" = "$OLD_SHA" ]; } ||
        { fail "$name" "the installed file does not match the outcome ($facts)"; return; } ;;
  esac
  [ -z "$stray" ] || { fail "$name" "left $stray ($facts)"; return; }
  local why=$(grep -m1 '^wlk-patch: ' "$WORK/out" | cut -c1-150)
  pass "$name" "$facts${why:+; $why}"
}

# The digests the server's manifest names.
start_server good server
mkdir -p "$WORK/probe"
install_old "$WORK/probe"
OLD_SHA=$(sha "$WORK/probe/game.bin")
run_patch "$WORK/probe"
NEW_SHA=$(sha "$WORK/probe/game.bin")
stop_server
[ "$STATUS" -eq 0 ] && [ "$OLD_SHA" != "$NEW_SHA" ] || { echo "the good site does not work:"; cat "$WORK/out"; exit 1; }

for c in "${cases[@]}"; do
  base="$WORK/$c"
  mkdir -p "$base"
  case "$c" in
    endless) # a fresh download that never ends: stopped at its bound
      start_server endless server
      run_patch "$base"
      check "$c" "$base" fail 120 400 none ;;
    bomb-patch) # a patch of a few hundred bytes that decompresses to 1 GiB: refused, fresh download used
      start_server bomb server
      install_old "$base"
      run_patch "$base"
      check "$c" "$base" ok 120 400 new ;;
    bomb-fresh) # a fresh download that decompresses to 1 GiB, into a 256 MiB tmpfs
      if ! mount_tmpfs "$base" 256m; then echo "SKIP $c: cannot mount a tmpfs"; continue; fi
      start_server bomb-fresh server
      run_patch "$base"
      check "$c" "$base" fail 120 400 none
      umount "$base" && MOUNTED= ;;
    stall) # headers and 100 bytes, then silence: the read time-out ends it
      start_server stall server
      run_patch "$base" --timeout 3
      check "$c" "$base" fail 60 400 none ;;
    untrusted) # a certificate from a CA the patcher does not trust
      start_server good stranger
      install_old "$base"
      run_patch "$base"
      check "$c" "$base" fail 30 400 old ;;
    dead-proxy) # every proxy variable names a port where nothing listens: ignored
      start_server good server
      install_old "$base"
      http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9 \
        ALL_PROXY=http://127.0.0.1:9 all_proxy=http://127.0.0.1:9 run_patch "$base"
      check "$c" "$base" ok 60 400 new ;;
    full-disk) # a fresh download into an installation on a tmpfs too small for it
      if ! mount_tmpfs "$base" $((SIZE / 2)); then echo "SKIP $c: cannot mount a tmpfs"; continue; fi
      start_server good server
      run_patch "$base"
      check "$c" "$base" fail 60 400 none
      umount "$base" && MOUNTED= ;;
    full-disk-patch) # a patch on a tmpfs that holds the old file but maybe not a new one beside it
      if ! mount_tmpfs "$base" $((SIZE + SIZE / 2)); then echo "SKIP $c: cannot mount a tmpfs"; continue; fi
      start_server good server
      install_old "$base"
      run_patch "$base"
      check "$c" "$base" any 60 400 old-or-new
      umount "$base" && MOUNTED= ;;
    zero-progress) # a patch of 845 bytes whose control block unpacks to 1 GiB of entries that make nothing
      start_server zero-progress server
      install_old "$base"
      run_patch "$base"
      check "$c" "$base" ok 60 400 new ;;
    trickle) # 5 bytes a second: below 1 KiB/s for 60 s counts as a stalled mirror
      start_server trickle server
      run_patch "$base"
      check "$c" "$base" fail 120 400 none ;;
    huge-manifest) # a manifest of 1 GiB: read no further than 64 MiB
      start_server huge-manifest server
      run_patch "$base"
      check "$c" "$base" fail 60 400 none ;;
    reserved) # the manifest also lists the launcher's own .users, .temp/x and logs_launcher/x
      start_server reserved server
      install_old "$base"
      run_patch "$base"
      check "$c" "$base" ok 60 400 new ;;
    *) echo "unknown case $c" >&2; exit 2 ;;
  esac
  stop_server
done
exit $((failures > 0))
