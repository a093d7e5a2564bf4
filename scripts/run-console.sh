#!/bin/sh
# Installs what is missing, builds the console and the reference client, starts a few simulated
# calculation clients in the default share directory and then the console. Closing the console
# stops the clients.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target Tovrin tovrin-client

log=$(mktemp)
build/release/tools/tovrin-client --count 4 --name-suffix demo 2>"$log" &
clients=$!
trap 'kill "$clients" 2>/dev/null || true; wait "$clients" 2>/dev/null || true; rm -f "$log"' EXIT
trap 'exit 130' INT TERM

# The console finds clients by their presence files at its first scan (then once a minute):
# start it once the clients have written theirs.
tries=0
until grep -q 'client(s) running' "$log"; do
  if ! kill -0 "$clients" 2>/dev/null || [ "$tries" -ge 100 ]; then
    cat "$log" >&2
    echo "the demo clients did not start" >&2
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.1
done
cat "$log" >&2

build/release/app/Tovrin
