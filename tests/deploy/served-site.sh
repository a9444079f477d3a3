#!/usr/bin/env bash
# Publishes a small game in two versions, serves the site through a real nginx
# on loopback with packaging/nginx/wendlewick-site.conf, checks the answers the
# launcher relies on, and brings an installation of the older version to the
# current one with wlk-patch through it. A second site, whose one big file is
# sent slowly the first time, checks that a killed wlk-patch goes on with a
# range request when run again.
# Usage: tests/deploy/served-site.sh --wlk-patch PATH [--wlk-diff PATH]
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WLK_PATCH=""
WLK_DIFF=()
while [ $# -gt 0 ]; do
  case "$1" in
    --wlk-patch) WLK_PATCH=$2; shift 2 ;;
    --wlk-diff) WLK_DIFF=(--wlk-diff "$2"); shift 2 ;;
    -h|--help) sed -n '2,6p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -x "$WLK_PATCH" ] || { echo "pass --wlk-patch PATH" >&2; exit 2; }

WORK=$(mktemp -d /tmp/wlk-served-site.XXXXXX)
chmod 755 "$WORK"
NGINX_PID=""
trap 'if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; fi; rm -rf "$WORK"' EXIT

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
expect_header() {  # WHAT HEADERS-FILE PATTERN
  grep -qiE "$3" "$2" || fail "$1: no header matching '$3' in: $(tr -d '\r' < "$2" | tr '\n' '|')"
}

# --- two versions of a small game ---
python3 - "$WORK" <<'PY'
import os, random, sys
work = sys.argv[1]
rng = random.Random(22)
def put(version, name, data):
    path = os.path.join(work, version, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
engine = rng.randbytes(300_000)
world = b"".join(b"tile %d grass stone water\n" % rng.randrange(10_000) for _ in range(80_000))
newer_world = world[:500_000] + b"a new island\n" * 50 + world[500_000:]
put("v1", "WLKEngine", engine)
put("v2", "WLKEngine", engine)
put("v1", "data/world.map", world)
put("v2", "data/world.map", newer_world)
put("v1", "data/old only.txt", b"gone in version 2\n")
put("v2", "data/sounds/new #1.ogg", rng.randbytes(50_000))
put("v3", "data/big.pak", rng.randbytes(6_000_000))  # over 4 MiB: resumable, in seven bzip2 blocks
PY
mkdir -p "$WORK/install"
cp -a "$WORK/v1/." "$WORK/install/"

# --- certificates and nginx with the site configuration ---
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=wlk test CA" \
  -keyout "$WORK/ca.key" -out "$WORK/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$WORK/server.key" -out "$WORK/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' > "$WORK/san.ext"
openssl x509 -req -in "$WORK/server.csr" -CA "$WORK/ca.pem" -CAkey "$WORK/ca.key" -CAcreateserial \
  -days 2 -extfile "$WORK/san.ext" -out "$WORK/server.pem" 2>/dev/null
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
PORT=$(free_port)
URL="https://127.0.0.1:$PORT"
SLOW_PORT=$(free_port)
SLOW_URL="https://127.0.0.1:$SLOW_PORT"

publish() {  # SITE MIRROR VERSION [--older VERSION]
  "$ROOT/tools/wlk-publish/wlk-publish" --current "$WORK/$3" "${@:4}" --out "$WORK/$1" --mirror "$2/files/" \
    --platforms linux "${WLK_DIFF[@]}" 2> "$WORK/publish.log" || { cat "$WORK/publish.log" >&2; exit 1; }
}
publish site "$URL" v2 --older "$WORK/v1"
publish slowsite "$SLOW_URL" v3

mkdir -p "$WORK/nginx"
cat > "$WORK/nginx.conf" <<CONF
worker_processes 1;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 64; }
http {
  access_log $WORK/nginx/access.log;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  server {
    listen 127.0.0.1:$PORT ssl;
    ssl_certificate $WORK/server.pem;
    ssl_certificate_key $WORK/server.key;
    root $WORK/site;
    include $ROOT/packaging/nginx/wendlewick-site.conf;
  }
  # The second site: an answer without a range goes out at 1 MiB/s, a resumed one at full speed.
  log_format ranges '"\$request" \$status \$body_bytes_sent "\$http_range"';
  map \$http_range \$first_rate { "" 1m; default 0; }
  server {
    listen 127.0.0.1:$SLOW_PORT ssl;
    ssl_certificate $WORK/server.pem;
    ssl_certificate_key $WORK/server.key;
    root $WORK/slowsite;
    access_log $WORK/nginx/slow.log ranges;
    limit_rate \$first_rate;
    include $ROOT/packaging/nginx/wendlewick-site.conf;
  }
}
CONF
nginx -p "$WORK/nginx" -c "$WORK/nginx.conf" -g "daemon off; user $(id -un);" 2> "$WORK/nginx/start.log" &
NGINX_PID=$!
for _ in $(seq 100); do
  curl -s --cacert "$WORK/ca.pem" -o /dev/null "$URL/mirrors.txt" && break
  kill -0 "$NGINX_PID" 2>/dev/null || { cat "$WORK/nginx/start.log" "$WORK/nginx/error.log" >&2; exit 1; }
  sleep 0.1
done

# --- the answers the launcher relies on ---
CURL=(curl -s --cacert "$WORK/ca.pem" -o /dev/null -D "$WORK/headers")
download=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["data/world.map"]["dl"])' "$WORK/site/content/patchmanifest.txt")
file="$WORK/site/files/$(python3 -c 'import sys,urllib.parse; print(urllib.parse.unquote(sys.argv[1]))' "$download")"
size=$(stat -c %s "$file")

"${CURL[@]}" -I -H 'Accept-Encoding: gzip, deflate, br' "$URL/files/$download"
expect_header "HEAD of a file" "$WORK/headers" "^HTTP/1.1 200"
expect_header "HEAD of a file" "$WORK/headers" "^Content-Length: $size"$'\r'"?$"
expect_header "HEAD of a file" "$WORK/headers" '^ETag: "'
expect_header "HEAD of a file" "$WORK/headers" '^Accept-Ranges: bytes'
expect_header "HEAD of a file" "$WORK/headers" '^Cache-Control: .*max-age=31536000'
grep -qi '^Content-Encoding' "$WORK/headers" && fail "a .bz2 went out compressed again"
etag=$(grep -i '^ETag:' "$WORK/headers" | cut -d' ' -f2 | tr -d '\r')

"${CURL[@]}" -H "Range: bytes=100-" -H "If-Range: $etag" "$URL/files/$download"
expect_header "resumed GET" "$WORK/headers" "^HTTP/1.1 206"
expect_header "resumed GET" "$WORK/headers" "^Content-Range: bytes 100-$((size - 1))/$size"

for document in /content/patchmanifest.txt /api/mirrors /mirrors.txt /patches/; do
  "${CURL[@]}" -I "$URL$document"
  expect_header "HEAD of $document" "$WORK/headers" "^HTTP/1.1 200"
  expect_header "HEAD of $document" "$WORK/headers" '^Cache-Control: public, max-age=60'$'\r'"?$"
done
[ "$(curl -s --cacert "$WORK/ca.pem" "$URL/patches/")" = "$(cat "$WORK/site/patches/index.html")" ] ||
  fail "/patches/ does not answer with the mirror list"

# --- the older installation brought to the current version through nginx ---
"$WLK_PATCH" --base "$WORK/install" --ca-bundle "$WORK/ca.pem" --www "$URL" --content "$URL" --download "$URL" \
  --platform linux --threads 2 > "$WORK/patch.log" 2>&1 || { cat "$WORK/patch.log" >&2; fail "wlk-patch failed"; }
for name in WLKEngine "data/world.map" "data/sounds/new #1.ogg"; do
  cmp -s "$WORK/v2/$name" "$WORK/install/$name" || fail "$name is not the current version"
done
# data/world.map came as a patch: wlk-patch only probed its whole download.
grep -q '"GET /files/patches/data/world.map/' "$WORK/nginx/access.log" ||
  fail "data/world.map was not patched"
grep -v '"curl/' "$WORK/nginx/access.log" | grep -q "\"GET /files/$download " &&
  fail "data/world.map was downloaded whole"

# --- a download killed part-way goes on with a range request ---
SLOW_PATCH=("$WLK_PATCH" --base "$WORK/install3" --ca-bundle "$WORK/ca.pem" --site "$SLOW_URL" --platform linux --threads 2)
mkdir -p "$WORK/install3"
# A resume record after every bzip2 block that has been written.
"${SLOW_PATCH[@]}" --record-every 1 > "$WORK/killed.log" 2>&1 &
victim=$!
for _ in $(seq 100); do
  compgen -G "$WORK/install3/.temp/resume-*.json" > /dev/null && break
  kill -0 "$victim" 2>/dev/null || break
  sleep 0.05
done
kill -KILL "$victim" 2>/dev/null || fail "wlk-patch ended before it was killed: $(cat "$WORK/killed.log")"
wait "$victim" 2>/dev/null || true
"${SLOW_PATCH[@]}" > "$WORK/resumed.log" 2>&1 || { cat "$WORK/resumed.log" >&2; fail "the rerun failed"; }
cmp -s "$WORK/v3/data/big.pak" "$WORK/install3/data/big.pak" || fail "data/big.pak is not the current version"
big=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["data/big.pak"]["dl"])' \
  "$WORK/slowsite/content/patchmanifest.txt")
big_size=$(stat -c %s "$WORK/slowsite/files/$big")
gets=$(grep "\"GET /files/$big " "$WORK/nginx/slow.log" || true)
echo "$gets" | grep -qE '" 206 [0-9]+ "bytes=[1-9][0-9]*-' ||
  fail "the rerun did not go on with a range: $(echo "$gets" | tr '\n' '|')"
sent=$(echo "$gets" | awk '{ s += $(NF - 1) } END { print s + 0 }')
[ "$sent" -lt $((big_size + big_size / 2)) ] || fail "$sent bytes sent for a download of $big_size"

[ "$failures" = 0 ] && echo "served site: all checks passed"
exit $((failures > 0))
