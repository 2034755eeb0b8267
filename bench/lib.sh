# shellcheck shell=bash
# Shared by the benchmark scripts (sourced, never run): a scratch directory
# removed at exit with every process started through it, free loopback
# ports, the development store, the service, and CPU readings from /proc.
#
# The sourcing script sets BIN (the service binary) before start_service.

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

need_tools() {  # tool...
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is not installed" >&2; exit 1; }
  done
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_ready() {  # url
  for _ in $(seq 1 100); do
    curl -sf --max-time 2 -o /dev/null "$1" && return 0
    sleep 0.1
  done
  echo "bench: nothing answers at $1" >&2
  exit 1
}

# The development store on a free loopback port; sets `store` to HOST:PORT.
start_devstore() {
  /usr/bin/python3 tools/devstore/devstore.py --port 0 >"$work/devstore.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do
    grep -q "devstore ready on" "$work/devstore.log" && break
    sleep 0.1
  done
  store=$(sed -n 's/^devstore ready on \(.*\)$/\1/p' "$work/devstore.log")
  [ -n "$store" ] || { echo "bench: the development store did not start" >&2; exit 1; }
}

# The service against the store, with extra environment assignments; sets
# `service_pid` and `service_port` and waits until /ready answers.
start_service() {  # VAR=value...
  local port
  port=$(free_port)
  env SERVER_HOST=127.0.0.1 SERVER_PORT="$port" MONGODB_URI="mongodb://$store" MONGOC_DISABLE_SHM=1 \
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

# User plus system CPU of the given processes (all their threads), in clock
# ticks. The command name in /proc/PID/stat may hold blanks: fields are
# counted after its closing parenthesis.
cpu_ticks() {  # pid...
  local total=0 pid fields
  for pid in "$@"; do
    fields=$(sed 's/^.*) //' "/proc/$pid/stat" 2>/dev/null) || continue
    total=$(( total + $(awk '{print $12 + $13}' <<<"$fields") ))
  done
  echo "$total"
}

# Microseconds of CPU per request: tick delta, request count.
us_per_request() {
  python3 -c "import os,sys; t,n=int(sys.argv[1]),float(sys.argv[2] or 0); hz=os.sysconf('SC_CLK_TCK'); print('%.1f' % (t*1e6/hz/n if n else 0))" "$1" "$2"
}

ratio() { python3 -c "import sys; a,b=float(sys.argv[1] or 0),float(sys.argv[2] or 0); print('%.2fx' % (a/b if b else 0))" "$1" "$2"; }

load_average() { cut -d' ' -f1-3 /proc/loadavg; }

# Voluntary plus involuntary context switches of all threads of a process:
# each voluntary one is a thread going to sleep and, later, a wake-up.
context_switches() {  # pid
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ {n += $2} END {print n + 0}'
}

# Registers an account through the service's API; sets `token` and `user_id`.
register_user() {  # email
  local answer
  answer=$(curl -sf --max-time 60 -X POST "http://127.0.0.1:$service_port/api/auth/register" \
    -H 'content-type: application/json' \
    -d "{\"email\":\"$1\",\"username\":\"bench\",\"password\":\"${BENCH_PASSWORD}\"}") ||
    { echo "bench: registering $1 failed" >&2; exit 1; }
  # shellcheck disable=SC2034 # read by the sourcing script
  token=$(python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])' <<<"$answer")
  # shellcheck disable=SC2034
  user_id=$(python3 -c 'import json,sys; print(json.load(sys.stdin)["user_id"])' <<<"$answer")
}
BENCH_PASSWORD=${BENCH_PASSWORD:-Bench-passw0rd-long-enough}
