#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite:
#   1. the normal build: unit, end-to-end (Xvfb, D-Bus, keyring, local HTTPS
#      servers, all started by the tests themselves) and package tests;
#   2. clang with AddressSanitizer + UndefinedBehaviorSanitizer: the unit
#      tests again, then every fuzz target for a bounded time;
#   3. ThreadSanitizer: the concurrency tests.
# Set QUORVEL_FUZZ_SECONDS to fuzz longer or shorter (default 30 s a target).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

jobs=$(nproc)
fuzz_seconds=${QUORVEL_FUZZ_SECONDS:-30}
ctest_args=(--output-on-failure --no-tests=error -j "$jobs")

echo "== normal build ($(date +%T))"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
(cd build && ctest "${ctest_args[@]}" -L 'unit|e2e|package')

echo "== AddressSanitizer + UndefinedBehaviorSanitizer (clang) and fuzzing ($(date +%T))"
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DQUORVEL_SANITIZE=ON -DQUORVEL_FUZZ=ON -DQUORVEL_APP=OFF -DQUORVEL_BENCH=OFF \
  -DQUORVEL_FUZZ_SECONDS="$fuzz_seconds" >/dev/null
cmake --build build-asan
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest "${ctest_args[@]}" -L 'unit|fuzz')

echo "== ThreadSanitizer ($(date +%T))"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEL_TSAN=ON -DQUORVEL_APP=OFF -DQUORVEL_BENCH=OFF >/dev/null
cmake --build build-tsan --target quorvel_tsan_tests
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest "${ctest_args[@]}" -L tsan)
echo "== done ($(date +%T))"
