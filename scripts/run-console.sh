#!/bin/sh
# Installs what is missing, builds the console and the reference client, starts a few simulated
# calculation clients in the default share directory and then the console. Closing the console
# stops the clients.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target Tovrin tovrin-client

build/release/tools/tovrin-client --count 4 --name-suffix demo &
clients=$!
trap 'kill "$clients" 2>/dev/null || true; wait "$clients" 2>/dev/null || true' EXIT INT TERM
build/release/app/Tovrin
