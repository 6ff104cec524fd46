#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it on the page in
# resources/ (the working directory is where an unpackaged Quorvel looks for
# its page).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target quorvel
cd resources
exec ../build/app/quorvel
