#!/usr/bin/env bash
# Installs what is missing, builds a release of the program and makes its
# Debian package; prints the package's path (install it with
# `sudo apt install ./build/quorvel_*.deb`).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target quorvel quorvel_package_docs
(cd build && cpack -G DEB >/dev/null)
ls "$PWD"/build/quorvel_*_"$(dpkg --print-architecture)".deb
