#!/usr/bin/env bash
# Store-backed requests against the database client alone, in one run, on
# loopback only. GET /api/users/me sends two finds by `_id` to "users" (the
# authentication layer's token-version check, then the handler's read); the
# development store answers both. First build/release/bench/store_bench, the
# MongoDB C driver alone, sends the same finds for DURATION seconds with one
# thread and with CONNECTIONS threads; then the service answers wrk on
# GET /api/users/me with a valid token, in each log configuration. What is
# compared is CPU (user plus system, of the client process only), not rates:
# the development store, in Python, limits every rate. Prints the service's
# CPU per request as a ratio of the driver's CPU for two finds.
#
#   bench/store_bench.sh         # needs build/release/{quellith-backend,bench/store_bench}
#   DURATION=5 CONNECTIONS=16 LOGS="off default" PERF=/tmp/me.data bench/store_bench.sh
#
# PERF=file also records a cpu-clock profile with call graphs (perf record)
# of the service during its first wrk run.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

BIN=${BIN:-build/release/quellith-backend}
DRIVER=${DRIVER:-build/release/bench/store_bench}
DURATION=${DURATION:-10}
CONNECTIONS=${CONNECTIONS:-16}
THREADS=${THREADS:-4}
LOGS=${LOGS:-off default}
PERF=${PERF:-}

need_tools wrk curl python3
[ -n "$PERF" ] && need_tools perf
for b in "$BIN" "$DRIVER"; do
  [ -x "$b" ] || { echo "store_bench: build $b first (-DCMAKE_BUILD_TYPE=Release -DQUELLITH_BENCH=ON)" >&2; exit 1; }
done

start_devstore
# One account, registered through the API, whose token every request carries.
start_service SPDLOG_LEVEL=off
register_user "bench-$$@example.com"
stop_service

results=()
driver() {  # threads
  local out
  echo "driver alone, $1 thread(s) ..." >&2
  out=$(MONGOC_DISABLE_SHM=1 timeout $(( DURATION + 30 )) "$DRIVER" --uri "mongodb://$store" --id "$user_id" \
        --threads "$1" --seconds "$DURATION")
  driver_cpu=$(sed -n 's/.*cpu_us_per_find=\([0-9.]*\).*/\1/p' <<<"$out")
  local finds seconds
  finds=$(sed -n 's/.*finds=\([0-9]*\) .*/\1/p' <<<"$out")
  seconds=$(sed -n 's/.*seconds=\([0-9.]*\) .*/\1/p' <<<"$out")
  results+=("$(printf '%-26s %9s finds/s   %7s us/find    load %s' "driver, $1 thread(s)" \
    "$(python3 -c "import sys; print('%.0f' % (int(sys.argv[1])/float(sys.argv[2])))" "$finds" "$seconds")" \
    "$driver_cpu" "$(load_average)")")
}
driver 1
driver_one=$driver_cpu
driver "$CONNECTIONS"
driver_many=$driver_cpu
two_finds_one=$(python3 -c "import sys; print(2*float(sys.argv[1]))" "$driver_one")
two_finds_many=$(python3 -c "import sys; print(2*float(sys.argv[1]))" "$driver_many")

first=1
for mode in $LOGS; do
  if [ "$mode" = off ]; then start_service SPDLOG_LEVEL=off; else start_service; fi
  url="http://127.0.0.1:$service_port/api/users/me"
  curl -sf --max-time 10 -o /dev/null -H "authorization: Bearer $token" "$url" ||
    { echo "store_bench: GET /api/users/me is refused" >&2; exit 1; }
  echo "service ($mode log) GET /api/users/me ..." >&2
  perf_pid=
  if [ -n "$PERF" ] && [ "$first" = 1 ]; then
    perf record -q -e cpu-clock -g -p "$service_pid" -o "$PERF" -- sleep "$DURATION" 2>/dev/null &
    perf_pid=$!
  fi
  before=$(cpu_ticks "$service_pid")
  switches=$(context_switches "$service_pid")
  out=$(wrk -t"$THREADS" -c"$CONNECTIONS" -d"${DURATION}s" -H "authorization: Bearer $token" "$url")
  ticks=$(( $(cpu_ticks "$service_pid") - before ))
  switches=$(( $(context_switches "$service_pid") - switches ))
  if [ -n "$perf_pid" ]; then wait "$perf_pid" || true; fi
  first=0
  requests=$(awk '/ requests in / {print $1}' <<<"$out")
  if grep -q 'Non-2xx' <<<"$out"; then
    echo "store_bench: some answers were not 200: $(grep 'Non-2xx' <<<"$out")" >&2
  fi
  cpu=$(us_per_request "$ticks" "$requests")
  results+=("$(printf '%-26s %9s req/s     %7s us/req     load %s' "service, log $mode" \
    "$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")" "$cpu" "$(load_average)")")
  results+=("$(printf '%-26s %s of 2 finds alone (1 thread), %s of 2 finds (%s threads); %s context switches/req' \
    "" "$(ratio "$cpu" "$two_finds_one")" "$(ratio "$cpu" "$two_finds_many")" "$CONNECTIONS" \
    "$(python3 -c "import sys; print('%.1f' % (int(sys.argv[1])/max(1,int(sys.argv[2]))))" "$switches" "$requests")")")
  stop_service
done

echo
printf '%s\n' "${results[@]}"
echo "(${DURATION}s each; wrk $CONNECTIONS connections, $THREADS threads; CPU is user+system time of the client process;"
echo " ratios are the service's CPU per request to the driver's CPU for two finds in the same run)"
