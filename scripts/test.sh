#!/usr/bin/env bash
# Installs the dependencies, builds the service binary with clang in Release
# with warnings as errors (scripts/build-release.sh), builds with g++,
# AddressSanitizer and UndefinedBehaviorSanitizer (build/asan) and runs every
# test there through CTest; then builds the libFuzzer targets with clang
# (build/fuzz) and runs each for a short smoke time, with its dictionary
# fuzz/<name>.dict when there is one. Any failure, sanitizer report or fuzzer
# crash fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
fuzz_seconds="${QUELLITH_FUZZ_SECONDS:-20}"
# A program linking the MongoDB driver gets a counter segment in /dev/shm that
# only a clean exit removes (a crash or a timeout leaves it). No test program,
# test discovery during the build or fuzz target needs the counters; the
# end-to-end tests start the service without this variable.
export MONGOC_DISABLE_SHM=1

scripts/install-deps.sh

echo "== Release build of the service (clang, warnings as errors)" >&2
scripts/build-release.sh clang

echo "== Sanitizer build" >&2
# Unoptimised: GCC 12 gives false warnings on sanitized, optimised coroutine code.
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DQUELLITH_SANITIZE=ON -DQUELLITH_WERROR=ON >/dev/null
cmake --build build/asan

echo "== Tests" >&2
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:strict_init_order=1:check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
if [ -f tests/lsan.supp ]; then export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"; fi
ctest --test-dir build/asan --output-on-failure -j"$jobs"

if [ -f fuzz/CMakeLists.txt ]; then
  echo "== Fuzz smoke runs (${fuzz_seconds} s each)" >&2
  cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/fuzz
  mkdir -p build/fuzz/artifacts build/fuzz/logs
  pids=()
  names=()
  for target in build/fuzz/*_fuzz; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus="fuzz/corpus-$name"
    mkdir -p "$corpus"
    seeds=()
    if [ -d "fuzz/seeds/$name" ]; then seeds=("fuzz/seeds/$name"); fi
    options=()
    if [ -f "fuzz/$name.dict" ]; then options+=("-dict=fuzz/$name.dict"); fi
    if [ "$name" = http1_fuzz ]; then options+=("-max_len=65536"); fi
    "$target" -max_total_time="$fuzz_seconds" -artifact_prefix="build/fuzz/artifacts/$name-" "${options[@]}" \
      "$corpus" "${seeds[@]}" >"build/fuzz/logs/$name.log" 2>&1 &
    pids+=($!)
    names+=("$name")
  done
  failed=0
  for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
      echo "fuzz target ${names[$i]} failed; the end of its log:" >&2
      tail -n 40 "build/fuzz/logs/${names[$i]}.log" >&2
      failed=1
    fi
  done
  if [ "$failed" -ne 0 ]; then exit 1; fi
  echo "fuzz targets ran clean: ${names[*]}" >&2
fi
