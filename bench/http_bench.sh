#!/usr/bin/env bash
# HTTP layer benchmark: GET /ready of the service against nginx returning the
# same JSON, over HTTP/1.1 (wrk) and HTTP/2 with prior knowledge (h2load), in
# one run, on loopback only. The service is measured twice: in the default log
# configuration and with SPDLOG_LEVEL=off. Prints each rate and each side's
# CPU per request (user plus system time from /proc over the run: the
# service's process, nginx's master and workers), each with its ratio to
# nginx's. Never part of the test run.
#
#   bench/http_bench.sh                 # needs build/release/quellith-backend
#   DURATION=5 CONNECTIONS=64 bench/http_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

BIN=${BIN:-build/release/quellith-backend}
DURATION=${DURATION:-10}
CONNECTIONS=${CONNECTIONS:-64}
THREADS=${THREADS:-$(( $(nproc) > 4 ? 4 : $(nproc) ))}
STREAMS=${STREAMS:-10}  # concurrent HTTP/2 streams per connection

need_tools wrk h2load nginx curl python3 pgrep
[ -x "$BIN" ] || { echo "http_bench: build $BIN first (cmake -DCMAKE_BUILD_TYPE=Release)" >&2; exit 1; }

# The development store (the service pings it at start-up).
start_devstore

# nginx: one HTTP/1.1 port and one HTTP/2 (prior knowledge) port.
nginx_h1=$(free_port)
nginx_h2=$(free_port)
cat >"$work/nginx.conf" <<CONF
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
CONF
nginx -p "$work" -c "$work/nginx.conf" 2>"$work/nginx-start.log" &
pids+=($!)
nginx_pid=$!
wait_ready "http://127.0.0.1:$nginx_h1/ready"
# The master and its workers, all counted (the master does next to nothing).
mapfile -t nginx_pids < <(echo "$nginx_pid"; pgrep -P "$nginx_pid")

# Each load run sets `rate` (req/s), `cpu` (µs of CPU per request of the
# given processes) and `load` (the load average when it ended).
run_wrk() {  # url pid...
  local url=$1 before out
  shift
  before=$(cpu_ticks "$@")
  out=$(wrk -t"$THREADS" -c"$CONNECTIONS" -d"${DURATION}s" "$url")
  cpu=$(us_per_request $(( $(cpu_ticks "$@") - before )) \
        "$(awk '/ requests in / {print $1}' <<<"$out")")
  rate=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  load=$(load_average)
}

run_h2load() {  # url pid...
  local url=$1 before out
  shift
  before=$(cpu_ticks "$@")
  out=$(h2load -t"$THREADS" -c"$CONNECTIONS" -m"$STREAMS" -D"$DURATION" "$url" 2>/dev/null)
  cpu=$(us_per_request $(( $(cpu_ticks "$@") - before )) \
        "$(sed -n 's/^requests: .* \([0-9]*\) done,.*/\1/p' <<<"$out")")
  rate=$(sed -n 's/^finished in .*, \([0-9.]*\) req\/s.*/\1/p' <<<"$out")
  load=$(load_average)
}

row() {  # label rate cpu load [nginx-rate nginx-cpu]
  if [ $# -gt 4 ]; then
    printf '%-22s %12s req/s %6s   %7s us/req %6s   load %s\n' "$1" "$2" "$(ratio "$2" "$5")" "$3" \
      "$(ratio "$3" "$6")" "$4"
  else
    printf '%-22s %12s req/s %6s   %7s us/req %6s   load %s\n' "$1" "$2" "" "$3" "" "$4"
  fi
}

echo "nginx HTTP/1.1 ..." >&2
run_wrk "http://127.0.0.1:$nginx_h1/ready" "${nginx_pids[@]}"
nginx_wrk=$rate nginx_wrk_cpu=$cpu
results=("$(row "nginx HTTP/1.1" "$rate" "$cpu" "$load")")
echo "nginx HTTP/2 ..." >&2
run_h2load "http://127.0.0.1:$nginx_h2/ready" "${nginx_pids[@]}"
nginx_h2load=$rate nginx_h2load_cpu=$cpu
results+=("$(row "nginx HTTP/2" "$rate" "$cpu" "$load")")

for mode in default off; do
  if [ "$mode" = off ]; then start_service SPDLOG_LEVEL=off; else start_service; fi
  echo "service ($mode log) HTTP/1.1 ..." >&2
  run_wrk "http://127.0.0.1:$service_port/ready" "$service_pid"
  results+=("$(row "HTTP/1.1, log $mode" "$rate" "$cpu" "$load" "$nginx_wrk" "$nginx_wrk_cpu")")
  echo "service ($mode log) HTTP/2 ..." >&2
  run_h2load "http://127.0.0.1:$service_port/ready" "$service_pid"
  results+=("$(row "HTTP/2, log $mode" "$rate" "$cpu" "$load" "$nginx_h2load" "$nginx_h2load_cpu")")
  stop_service
done

echo
printf '%s\n' "${results[@]}"
echo "(${DURATION}s each, $CONNECTIONS connections, $THREADS client threads, $STREAMS streams per HTTP/2 connection;"
echo " each rate and CPU per request is followed by its ratio to nginx's in the same run)"
