#!/usr/bin/env bash
# Measures the time from starting the program to its page having loaded (and
# answered a bridge call), and the memory (RSS and PSS summed over the
# program and its web engine processes), over several runs, in the same
# sandbox the end-to-end tests use (Xvfb, D-Bus session, loopback only).
#   scripts/measure_startup.sh [RUNS] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
build=${2:-build}
if [ ! -x "$build/app/quorvel" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target quorvel
fi
export PYTHONPATH="$PWD/tests/e2e" PYTHONDONTWRITEBYTECODE=1
exec /usr/bin/python3 tests/e2e/sandbox.py -- \
  /usr/bin/python3 tests/e2e/measure_startup.py "$PWD/$build/app/quorvel" "$PWD/resources" "$runs"
