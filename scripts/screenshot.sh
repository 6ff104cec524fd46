#!/usr/bin/env bash
# Makes the README's screenshots (docs/screenshot.png, light theme, and
# docs/screenshot-dark.png) with the program itself, against the stand-in of
# the scraping service in the end-to-end sandbox. Run after changing the page.
#   scripts/screenshot.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
./scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target quorvel
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QUORVEL_BINARY="$PWD/$build/app/quorvel" QUORVEL_RESOURCES="$PWD/resources" QUORVEL_SCREENSHOT_DIR="$PWD/docs"
export QUORVEL_E2E_ARTIFACTS="$work/artifacts" PYTHONPATH="$PWD/tests/e2e" PYTHONDONTWRITEBYTECODE=1
/usr/bin/python3 tests/e2e/sandbox.py -- tests/e2e/service_sandbox.sh --in-sandbox "$work" "$work/scenario.json" \
  /usr/bin/python3 tests/e2e/screenshot.py
