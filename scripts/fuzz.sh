#!/bin/sh
# Builds the libFuzzer targets of tests/fuzz with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each for a given time on a copy of its seed corpus, all
# targets side by side (FUZZ_JOBS at a time, default nproc). The work folder keeps every log and
# every crash, leak, timeout or out-of-memory input; the committed corpus is never changed.
# Prints one line per target with its executions and exits non-zero if any target found anything.
#
#   ./scripts/fuzz.sh [seconds-per-target] [target...]      e.g. ./scripts/fuzz.sh 600 BinReader
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=60
if [ $# -gt 0 ]; then
  seconds=$1
  shift
fi
case $seconds in
  '' | *[!0-9]*) echo "usage: $0 [seconds-per-target] [target...]" >&2; exit 2 ;;
esac

./scripts/install-deps.sh

build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOVRIN_WERROR=ON -DTOVRIN_FUZZ=ON -DTOVRIN_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_targets -j "$(nproc)"

if [ $# -eq 0 ]; then
  set -- $(cd tests/fuzz/corpus && ls)
fi
for target in "$@"; do
  if [ ! -x "$build/tests/fuzz/${target}_fuzz" ]; then
    echo "no fuzz target $target (known: $(cd tests/fuzz/corpus && ls | tr '\n' ' '))" >&2
    exit 2
  fi
done

work="$root/build/fuzz-work/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$work"
echo "Fuzzing $# target(s) for $seconds s each; work folder $work"

# Any sanitizer report ends the input as a finding; libFuzzer keeps the input as an artifact.
# Inputs stay below 4 KiB and the buffered-stream target below 1 MiB, so a single allocation
# over 32 MiB means a decoder trusted a length it read.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"

run_target() {
  dir="$work/$1"
  mkdir -p "$dir/corpus" "$dir/artifacts" "$dir/tmp"
  cp tests/fuzz/corpus/"$1"/* "$dir/corpus/"
  set +e
  TMPDIR="$dir/tmp" "$root/$build/tests/fuzz/${1}_fuzz" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -malloc_limit_mb=32 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/" "$dir/corpus" >"$dir/log" 2>&1
  echo $? >"$dir/rc"
}

jobs=${FUZZ_JOBS:-$(nproc)}
running=0
for target in "$@"; do
  run_target "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait
    running=0
  fi
done
wait

status=0
for target in "$@"; do
  dir="$work/$target"
  rc=$(cat "$dir/rc")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
  artifacts=$(ls "$dir/artifacts")
  if [ "$rc" -eq 0 ] && [ -z "$artifacts" ]; then
    verdict="ok"
  else
    verdict="FOUND (exit $rc) $(echo $artifacts | sed "s|\([^ ]*\)|$dir/artifacts/\1|g")"
    status=1
  fi
  printf '%-16s %12s executions in %s s  %s\n' "$target" "${runs:-?}" "$seconds" "$verdict"
done
[ "$status" -eq 0 ] || echo "Findings: see the logs and artifacts under $work" >&2
exit "$status"
