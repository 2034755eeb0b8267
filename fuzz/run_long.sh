#!/usr/bin/env bash
# Long fuzzing runs: builds the libFuzzer targets (clang, ASan+UBSan, in
# build/fuzz, as scripts/test.sh does) and runs each for a number of
# executions (default 10 million) or a time, several targets at once, at low
# CPU priority. Each target keeps its corpus in fuzz/corpus-<name>/ (not
# tracked) and also reads fuzz/seeds/<name>/ when it exists (tracked: inputs
# worth keeping, regression cases among them). Crashes go to
# build/fuzz/artifacts/<name>-*; the run reports each target's executions
# and fails when any target found something.
#
#   fuzz/run_long.sh                      # every target, 10M runs each
#   fuzz/run_long.sh -r 1000000 http1_fuzz json_reader_fuzz
#   fuzz/run_long.sh -t 3600 -p 4         # one hour each, 4 targets at a time
#
# -r RUNS    executions per target after the corpus (default 10000000)
# -t SECONDS run each target for this long instead of a number of runs
# -p N       targets running at once (default: half the cores, at least 1)
# -n NICE    niceness of the fuzzers (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=10000000
seconds=""
parallel=$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))
niceness=10
while getopts "r:t:p:n:h" opt; do
  case "$opt" in
    r) runs=$OPTARG ;;
    t) seconds=$OPTARG ;;
    p) parallel=$OPTARG ;;
    n) niceness=$OPTARG ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

echo "== Building the fuzz targets (build/fuzz)" >&2
cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
nice -n "$niceness" cmake --build build/fuzz >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for path in build/fuzz/*_fuzz; do [ -x "$path" ] && targets+=("$(basename "$path")"); done
fi
[ ${#targets[@]} -gt 0 ] || { echo "run_long: no fuzz targets built" >&2; exit 1; }

mkdir -p build/fuzz/artifacts build/fuzz/logs
if [ -n "$seconds" ]; then limit=(-max_total_time="$seconds"); what="${seconds} s"; else limit=(-runs="$runs"); what="$runs runs"; fi
echo "== Fuzzing ${targets[*]} ($what each, $parallel at a time)" >&2

run_target() {  # name
  local name=$1 corpus="fuzz/corpus-$1" seeds=()
  [ -x "build/fuzz/$name" ] || { echo "run_long: no target $name" >&2; return 1; }
  mkdir -p "$corpus"
  if [ -d "fuzz/seeds/$name" ]; then seeds=("fuzz/seeds/$name"); fi
  nice -n "$niceness" "build/fuzz/$name" "${limit[@]}" -print_final_stats=1 \
    -artifact_prefix="build/fuzz/artifacts/$name-" "$corpus" "${seeds[@]}" >"build/fuzz/logs/$name-long.log" 2>&1
}

declare -A pid_of=()
failed=()
wait_one() {
  local done_pid name status=0
  wait -n -p done_pid || status=$?
  for name in "${!pid_of[@]}"; do
    if [ "${pid_of[$name]}" = "$done_pid" ]; then
      unset "pid_of[$name]"
      report "$name" "$status"
      return
    fi
  done
}

report() {  # name exit-status
  local name=$1 status=$2 log="build/fuzz/logs/$1-long.log" executed
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ "$status" -ne 0 ] || grep -qE "^==[0-9]+== ?ERROR|^SUMMARY: |runtime error:|deadly signal|Test unit written to" "$log"; then
    failed+=("$name")
    echo "FOUND  $name after ${executed:-?} executions; end of build/fuzz/logs/$name-long.log:" >&2
    tail -n 30 "$log" >&2
  else
    echo "clean  $name: ${executed:-?} executions" >&2
  fi
}

for name in "${targets[@]}"; do
  while [ ${#pid_of[@]} -ge "$parallel" ]; do wait_one; done
  run_target "$name" &
  pid_of[$name]=$!
done
while [ ${#pid_of[@]} -gt 0 ]; do wait_one; done

if [ ${#failed[@]} -gt 0 ]; then
  echo "run_long: findings in ${failed[*]} (inputs in build/fuzz/artifacts/)" >&2
  exit 1
fi
echo "run_long: every target ran clean" >&2
