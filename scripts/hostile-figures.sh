#!/bin/sh
# The figures of the forged-request and signature floods against the real console and client:
# each flood for 45 s (the CTest cases run 10 s), three runs, inside a private network
# namespace. Not run by CI: it takes some 15 minutes.
#   scripts/hostile-figures.sh [build folder, default build/release]
set -eu
build=${1:-build/release}
for run in 1 2 3; do
  echo "run $run"
  # Already in a private namespace: the test runs there itself instead of starting one of its own.
  TOVRIN_FLOOD_SECONDS=45 TOVRIN_PRIVATE_NETWORK=1 unshare -n sh -c "ip link set lo up && \
    $build/tests/hostile_test --gtest_filter='HostileForgedRequestTest.*:HostileSignatureFloodTest.*'" |
    grep -E '^(forged requests|40000/s)'
done
