#!/usr/bin/env bash
# Login throughput, on loopback only: CLIENTS concurrent clients (one wrk
# thread and connection each, each its own account) log in for DURATION
# seconds while a light probe (h2load over HTTP/1.1, PROBE_RPS requests a
# second) measures GET /ready. Prints logins/s, the service's CPU per login,
# the /ready p99, and logins/s as a ratio of (cores / SHA-256 floor per hash),
# the floor being pbkdf2_bench's sha256_block_limit measured just before.
#
#   bench/login_bench.sh    # needs build/release/{quellith-backend,bench/pbkdf2_bench}
#   DURATION=10 CLIENTS=30 bench/login_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

BIN=${BIN:-build/release/quellith-backend}
PBKDF2_BENCH=${PBKDF2_BENCH:-build/release/bench/pbkdf2_bench}
DURATION=${DURATION:-10}
CLIENTS=${CLIENTS:-30}
PROBE_RPS=${PROBE_RPS:-100}

need_tools wrk h2load curl python3
for b in "$BIN" "$PBKDF2_BENCH"; do
  [ -x "$b" ] || { echo "login_bench: build $b first (-DCMAKE_BUILD_TYPE=Release -DQUELLITH_BENCH=ON)" >&2; exit 1; }
done

echo "SHA-256 floor per hash ..." >&2
floor_ms=$("$PBKDF2_BENCH" --benchmark_filter=sha256_block_limit 2>/dev/null |
  sed 's/\x1b\[[0-9;]*m//g' | awk '$1 ~ /^sha256_block_limit/ && $3 == "ms" {print $2}')
[ -n "$floor_ms" ] || { echo "login_bench: no floor from $PBKDF2_BENCH" >&2; exit 1; }
floor_load=$(load_average)

start_devstore
start_service
tag=$$
echo "registering $CLIENTS accounts ..." >&2
for i in $(seq 0 $(( CLIENTS - 1 ))); do
  curl -sf --max-time 120 -o /dev/null -X POST "http://127.0.0.1:$service_port/api/auth/register" \
    -H 'content-type: application/json' \
    -d "{\"email\":\"bench-$i-$tag@example.com\",\"username\":\"bench\",\"password\":\"$BENCH_PASSWORD\"}" &
  pids+=($!)
done
for pid in "${pids[@]:2}"; do
  wait "$pid" || { echo "login_bench: a registration failed" >&2; exit 1; }
done

echo "$CLIENTS clients logging in for ${DURATION}s ..." >&2
h2load --h1 -c1 --rps="$PROBE_RPS" -D"$DURATION" --log-file="$work/ready.log" \
  "http://127.0.0.1:$service_port/ready" >"$work/probe.out" 2>&1 &
probe=$!
pids+=("$probe")
before=$(cpu_ticks "$service_pid")
out=$(wrk -t"$CLIENTS" -c"$CLIENTS" -d"${DURATION}s" -s bench/login.lua \
      "http://127.0.0.1:$service_port/api/auth/login" -- "$tag" "$BENCH_PASSWORD")
ticks=$(( $(cpu_ticks "$service_pid") - before ))
wait "$probe" || true
load=$(load_average)
if grep -q 'Non-2xx' <<<"$out"; then
  echo "login_bench: some logins were refused: $(grep 'Non-2xx' <<<"$out")" >&2
fi

logins=$(awk '/ requests in / {print $1}' <<<"$out")
rate=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
p99=$(python3 -c '
import sys
times = sorted(int(l.split("\t")[2]) for l in open(sys.argv[1]) if l.strip() and l.split("\t")[1] == "200")
print("%.2f ms (%d probes, max %.2f ms)" % (times[min(len(times) - 1, int(len(times) * 0.99))] / 1e3, len(times), times[-1] / 1e3) if times else "none answered")
' "$work/ready.log")
cores=$(nproc)

echo
printf 'SHA-256 floor per hash     %8s ms                    load %s\n' "$floor_ms" "$floor_load"
printf 'logins, %2d clients         %8s logins/s  %s of %d cores / floor   load %s\n' "$CLIENTS" "$rate" \
  "$(ratio "$rate" "$(python3 -c "import sys; print(int(sys.argv[1]) * 1000 / float(sys.argv[2]))" "$cores" "$floor_ms")")" \
  "$cores" "$load"
printf 'service CPU per login      %8s ms        %s of the floor\n' \
  "$(python3 -c "import sys; print('%.1f' % (float(sys.argv[1]) / 1000))" "$(us_per_request "$ticks" "$logins")")" \
  "$(ratio "$(us_per_request "$ticks" "$logins")" "$(python3 -c "import sys; print(float(sys.argv[1]) * 1000)" "$floor_ms")")"
printf '/ready p99 meanwhile       %s\n' "$p99"
echo "(${DURATION}s; the clients, the development store and the service share the machine's $cores cores)"
