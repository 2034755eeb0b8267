#!/usr/bin/env bash
# Builds the service binary alone (Release, warnings as errors, no tests).
#   scripts/build-release.sh         g++   -> build/release/quellith-backend (what serve.sh runs)
#   scripts/build-release.sh clang   clang -> build/release-clang/ (test.sh's clang warning check)
# Each compiler has a build folder of its own, so neither rewrites the other's
# CMake cache. Assumes the dependencies are installed.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-gcc}" in
  gcc) dir=build/release compilers=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++) ;;
  clang) dir=build/release-clang compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "usage: scripts/build-release.sh [gcc|clang]" >&2; exit 2 ;;
esac

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${compilers[@]}" \
  -DQUELLITH_WERROR=ON -DQUELLITH_TESTS=OFF >/dev/null
cmake --build "$dir" --target quellith-backend
