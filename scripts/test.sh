#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite:
#   1. the normal build: unit, end-to-end (Xvfb, D-Bus, keyring, local HTTPS
#      servers, all started by the tests themselves) and package tests;
#   2. clang with AddressSanitizer + UndefinedBehaviorSanitizer: the unit
#      tests again, then every fuzz target for a bounded time;
#   3. ThreadSanitizer: the concurrency tests.
# Set QUORVEL_FUZZ_SECONDS to fuzz longer or shorter (default 60 s a target).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

jobs=$(nproc)
fuzz_seconds=${QUORVEL_FUZZ_SECONDS:-60}
ctest_args=(--output-on-failure --no-tests=error -j "$jobs")

echo "== normal build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
(cd build && ctest "${ctest_args[@]}" -L 'unit|e2e|package')

echo "== AddressSanitizer + UndefinedBehaviorSanitizer (clang) and fuzzing"
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DQUORVEL_SANITIZE=ON -DQUORVEL_FUZZ=ON -DQUORVEL_APP=OFF -DQUORVEL_BENCH=OFF \
  -DQUORVEL_FUZZ_SECONDS="$fuzz_seconds" >/dev/null
cmake --build build-asan
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest "${ctest_args[@]}" -L 'unit|fuzz')

echo "== ThreadSanitizer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEL_TSAN=ON -DQUORVEL_APP=OFF -DQUORVEL_BENCH=OFF >/dev/null
cmake --build build-tsan
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest "${ctest_args[@]}" -L tsan)
