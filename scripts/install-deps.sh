#!/usr/bin/env bash
# Installs every Debian package that building, running, testing, benchmarking
# and packaging Quorvel needs. Non-interactive and idempotent.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  # the app
  libwebkit2gtk-4.1-dev libsecret-1-dev libcurl4-openssl-dev libsqlite3-dev
  # the desktop's proxy settings, through GIO
  glib-networking gsettings-desktop-schemas dconf-gsettings-backend dconf-service libglib2.0-bin
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libsimdjson-dev rapidjson-dev
  xvfb xauth x11-utils webkit2gtk-driver dbus dbus-x11 gnome-keyring libsecret-tools
  sqlite3 python3 openssl iproute2 util-linux procps curl ca-certificates
  fonts-dejavu-core fonts-noto-color-emoji imagemagick locales
  # the stand-in notification server of the tests
  python3-gi gir1.2-glib-2.0
  # packaging checks
  dpkg-dev file desktop-file-utils lintian
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
