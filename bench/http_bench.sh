#!/usr/bin/env bash
# HTTP layer benchmark: GET /ready of the service against nginx returning the
# same JSON, over HTTP/1.1 (wrk) and HTTP/2 with prior knowledge (h2load), in
# one run, on loopback only. The service is measured twice: in the default log
# configuration and with SPDLOG_LEVEL=off. Prints each rate and its ratio to
# nginx (the goal is at least 0.8x). Never part of the test run.
#
#   bench/http_bench.sh                 # needs build/release-clang/quellith-backend
#   DURATION=5 CONNECTIONS=64 bench/http_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."

BIN=${BIN:-build/release-clang/quellith-backend}
DURATION=${DURATION:-10}
CONNECTIONS=${CONNECTIONS:-64}
THREADS=${THREADS:-$(( $(nproc) > 4 ? 4 : $(nproc) ))}
STREAMS=${STREAMS:-10}  # concurrent HTTP/2 streams per connection

for tool in wrk h2load nginx curl python3; do
  command -v "$tool" >/dev/null || { echo "http_bench: $tool is not installed" >&2; exit 1; }
done
[ -x "$BIN" ] || { echo "http_bench: build $BIN first (cmake -DCMAKE_BUILD_TYPE=Release)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_ready() {  # url
  for _ in $(seq 1 100); do
    curl -sf -o /dev/null "$1" && return 0
    sleep 0.1
  done
  echo "http_bench: nothing answers at $1" >&2
  exit 1
}

# The development store (the service pings it at start-up).
/usr/bin/python3 tools/devstore/devstore.py --port 0 >"$work/devstore.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  grep -q "devstore ready on" "$work/devstore.log" && break
  sleep 0.1
done
store=$(sed -n 's/^devstore ready on \(.*\)$/\1/p' "$work/devstore.log")
[ -n "$store" ] || { echo "http_bench: the development store did not start" >&2; exit 1; }

# nginx: one HTTP/1.1 port and one HTTP/2 (prior knowledge) port.
nginx_h1=$(free_port)
nginx_h2=$(free_port)
cat >"$work/nginx.conf" <<EOF
worker_processes auto;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_h1;
    listen 127.0.0.1:$nginx_h2 http2;
    location = /ready { default_type application/json; return 200 '{"status":"ready"}'; }
  }
}
EOF
nginx -p "$work" -c "$work/nginx.conf" 2>"$work/nginx-start.log" &
pids+=($!)
wait_ready "http://127.0.0.1:$nginx_h1/ready"

start_service() {  # extra environment assignments...
  local port
  port=$(free_port)
  env SERVER_HOST=127.0.0.1 SERVER_PORT="$port" MONGODB_URI="mongodb://$store" \
    JWT_SECRET="${JWT_SECRET:-bench-secret-bench-secret-bench-secret}" NO_COLOR=1 "$@" \
    "$BIN" >"$work/service-$port.log" 2>&1 &
  pids+=($!)
  service_pid=$!
  service_port=$port
  wait_ready "http://127.0.0.1:$port/ready"
}

stop_service() {
  kill "$service_pid" 2>/dev/null || true
  wait "$service_pid" 2>/dev/null || true
}

wrk_rate() {  # url
  wrk -t"$THREADS" -c"$CONNECTIONS" -d"${DURATION}s" "$1" | awk '/^Requests\/sec:/ {print $2}'
}

h2load_rate() {  # url
  h2load -t"$THREADS" -c"$CONNECTIONS" -m"$STREAMS" -D"$DURATION" "$1" 2>/dev/null |
    sed -n 's/^finished in .*, \([0-9.]*\) req\/s.*/\1/p'
}

ratio() { python3 -c "import sys; a,b=float(sys.argv[1] or 0),float(sys.argv[2] or 0); print('%.2fx' % (a/b if b else 0))" "$1" "$2"; }

echo "nginx HTTP/1.1 ..." >&2
nginx_wrk=$(wrk_rate "http://127.0.0.1:$nginx_h1/ready")
echo "nginx HTTP/2 ..." >&2
nginx_h2load=$(h2load_rate "http://127.0.0.1:$nginx_h2/ready")

results=()
for mode in default off; do
  if [ "$mode" = off ]; then start_service SPDLOG_LEVEL=off; else start_service; fi
  echo "service ($mode log) HTTP/1.1 ..." >&2
  svc_wrk=$(wrk_rate "http://127.0.0.1:$service_port/ready")
  echo "service ($mode log) HTTP/2 ..." >&2
  svc_h2=$(h2load_rate "http://127.0.0.1:$service_port/ready")
  stop_service
  results+=("$(printf '%-22s %12s req/s   %s of nginx' "HTTP/1.1, log $mode" "$svc_wrk" "$(ratio "$svc_wrk" "$nginx_wrk")")")
  results+=("$(printf '%-22s %12s req/s   %s of nginx' "HTTP/2, log $mode" "$svc_h2" "$(ratio "$svc_h2" "$nginx_h2load")")")
done

echo
printf '%-22s %12s req/s\n' "nginx HTTP/1.1" "$nginx_wrk"
printf '%-22s %12s req/s\n' "nginx HTTP/2" "$nginx_h2load"
printf '%s\n' "${results[@]}"
echo "(${DURATION}s each, $CONNECTIONS connections, $THREADS client threads, $STREAMS streams per HTTP/2 connection; goal >= 0.80x)"
