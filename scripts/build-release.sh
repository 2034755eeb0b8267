#!/usr/bin/env bash
# Builds the service binary build/release-clang/quellith-backend: Release,
# clang, warnings as errors, without the tests. scripts/serve.sh runs it and
# scripts/test.sh builds it as its clang warning check, so a serve after a
# test run starts at once. Assumes the dependencies are installed.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build/release-clang -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQUELLITH_WERROR=ON -DQUELLITH_TESTS=OFF >/dev/null
cmake --build build/release-clang
