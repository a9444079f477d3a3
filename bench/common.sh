# Shared by the benchmarks: a CA of our own, a certificate for 127.0.0.1 and
# nginx on a loopback port. The functions write to WORK (a scratch directory),
# which must be set before they are called.

log() { echo "# $*" >&2; }
now() { date +%s.%N; }
median() { python3 -c 'import statistics,sys; print(statistics.median(float(x) for x in sys.argv[1:]))' "$@"; }
ratio() { python3 -c 'import sys; print(f"{float(sys.argv[1])/float(sys.argv[2]):.2f}")' "$1" "$2"; }
since() { python3 -c "import sys; print(f'{float(sys.argv[2])-float(sys.argv[1]):.3f}')" "$1" "$(now)"; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Makes the scratch directory WORK (/tmp/PREFIX.XXXXXX) and removes it, and
# stops nginx when started, as the script ends.
make_workdir() {  # PREFIX; sets WORK and NGINX_PID
  WORK=$(mktemp -d "/tmp/$1.XXXXXX")
  chmod 755 "$WORK"
  NGINX_PID=""
  trap 'if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; fi; rm -rf "$WORK"' EXIT INT TERM
}

# Sets WLK_PATCH to the one built under ROOT unless the caller gave one, or
# exits when there is none.
# A program of the plain build (ROOT/build) first: a sanitized or fuzzing build's
# copy would measure its instrumentation.
built_program() {  # ROOT PATH-UNDER-A-BUILD
  local found
  found=$(find "$1/build" -path "*/$2" -type f -perm -u+x -print -quit 2>/dev/null || true)
  [ -n "$found" ] ||
    found=$(find "$1" -path "*/$2" -type f -perm -u+x ! -path '*asan*' ! -path '*fuzz*' -print -quit 2>/dev/null || true)
  echo "$found"
}

require_wlk_patch() {  # ROOT
  [ -n "$WLK_PATCH" ] || WLK_PATCH=$(built_program "$1" wlk-patch/wlk-patch)
  [ -x "$WLK_PATCH" ] || { echo "wlk-patch not found; build it or pass --wlk-patch" >&2; exit 2; }
}

make_certificates() {  # writes $WORK/ca.pem, server.pem, server.key, bundle.pem (the system's roots and ca.pem)
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=wlk bench CA" \
    -keyout "$WORK/ca.key" -out "$WORK/ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$WORK/server.key" -out "$WORK/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\n' > "$WORK/san.ext"
  openssl x509 -req -in "$WORK/server.csr" -CA "$WORK/ca.pem" -CAkey "$WORK/ca.key" -CAcreateserial \
    -days 2 -extfile "$WORK/san.ext" -out "$WORK/server.pem" 2>/dev/null
  # The launcher ships the system's roots as its bundle (about 150 of them): a
  # program that reads its bundle more than once pays for each reading.
  cat /etc/ssl/certs/ca-certificates.crt "$WORK/ca.pem" > "$WORK/bundle.pem" 2>/dev/null ||
    cp "$WORK/ca.pem" "$WORK/bundle.pem"
}

# NGINX_HTTP_EXTRA and NGINX_SERVER_EXTRA, when set, are added to the http
# and the server block.
start_nginx() {  # PORT ROOT WORKERS [CONNECTIONS, default 1024]; sets NGINX_PID
  mkdir -p "$WORK/nginx"
  cat > "$WORK/nginx.conf" <<CONF
worker_processes $3;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections ${4:-1024}; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 100000;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  default_type application/octet-stream;
  ${NGINX_HTTP_EXTRA:-}
  server {
    listen 127.0.0.1:$1 ssl;
    ssl_certificate $WORK/server.pem;
    ssl_certificate_key $WORK/server.key;
    root $2;
    ${NGINX_SERVER_EXTRA:-}
  }
}
CONF
  nginx -p "$WORK/nginx" -c "$WORK/nginx.conf" -g "daemon off; user $(id -un);" &
  NGINX_PID=$!
  for _ in $(seq 50); do
    curl -s --cacert "$WORK/ca.pem" -o /dev/null "https://127.0.0.1:$1/" && return 0
    sleep 0.1
  done
  echo "nginx did not start" >&2
  return 1
}
