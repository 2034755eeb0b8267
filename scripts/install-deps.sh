#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the development store and
# the benchmarks need. Idempotent: runs `apt-get update` once, and only when a
# package is missing; does nothing when everything is present.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config clang libclang-rt-14-dev
  libboost1.81-dev libnghttp2-dev libmongoc-dev libbson-dev libssl-dev
  libfmt-dev libidn2-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcurl4-openssl-dev
  curl nghttp2-client wrk nginx-light linux-perf
  python3 python3-mongomock python3-pymongo
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
