#!/bin/sh
# Installs what is missing, then builds and runs every test twice: once in a plain build with
# warnings as errors, once under AddressSanitizer and UndefinedBehaviorSanitizer. Any failure or
# sanitizer report fails the run.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

jobs=$(nproc)

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVRIN_WERROR=ON
cmake --build build/release -j "$jobs"
ctest --test-dir build/release -j "$jobs" --output-on-failure --timeout 300

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOVRIN_WERROR=ON \
  -DTOVRIN_SANITIZE=ON -DTOVRIN_BENCH=OFF
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1" \
LSAN_OPTIONS="suppressions=$(pwd)/scripts/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir build/sanitize -j "$jobs" --output-on-failure --timeout 600

# Every fuzz target briefly; a longer run is ./scripts/fuzz.sh <seconds-per-target>.
./scripts/fuzz.sh 10
