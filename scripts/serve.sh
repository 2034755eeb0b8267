#!/usr/bin/env bash
# Installs the dependencies, builds the Release binary
# (scripts/build-release.sh) and serves on port 8000. When nothing answers on
# 127.0.0.1:27017 it starts the development store there first (and stops it
# when the service ends). When JWT_SECRET is neither in the environment nor in
# .env, a fresh random secret is written into .env (git-ignored); it is never
# printed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh

scripts/build-release.sh

# The token signing secret.
if [ -z "${JWT_SECRET+set}" ] && ! grep -Eq '^[[:space:]]*(export[[:space:]]+)?JWT_SECRET[[:space:]]*=' .env 2>/dev/null; then
  secret=$(head -c 48 /dev/urandom | base64 -w0)
  (
    umask 077
    if [ -s .env ] && [ -n "$(tail -c 1 .env)" ]; then echo >> .env; fi
    printf 'JWT_SECRET=%s\n' "$secret" >> .env
  )
  unset secret
  echo "serve: wrote a new JWT_SECRET into $root/.env" >&2
fi

# The development store, unless something already answers on its port.
store_pid=
store_log=
stop_store() {
  if [ -n "$store_pid" ]; then
    kill "$store_pid" 2>/dev/null || true
    wait "$store_pid" 2>/dev/null || true
  fi
  if [ -n "$store_log" ]; then rm -f "$store_log"; fi
}
trap stop_store EXIT

if ! (exec 3<>/dev/tcp/127.0.0.1/27017) 2>/dev/null; then
  store_log=$(mktemp)
  /usr/bin/python3 tools/devstore/devstore.py --port 27017 >"$store_log" &
  store_pid=$!
  for _ in $(seq 1 300); do
    if grep -q '^devstore ready on ' "$store_log"; then break; fi
    if ! kill -0 "$store_pid" 2>/dev/null; then
      echo "serve: the development store did not start" >&2
      exit 1
    fi
    sleep 0.1
  done
  if ! grep -q '^devstore ready on ' "$store_log"; then
    echo "serve: the development store is not ready after 30 s" >&2
    exit 1
  fi
  echo "serve: development store on 127.0.0.1:27017 (in memory, for development only)" >&2
fi

export SERVER_PORT="${SERVER_PORT:-8000}"
build/release/quellith-backend
