#!/bin/sh
# Runs a test program as under a GNOME session on a private session bus (with
# service activation, so dconf's service starts on demand), with a throw-away
# HOME and no proxy variables: GIO then takes the proxy from the desktop's
# settings, which the test sets with the gsettings tool.
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
export HOME="$tmp/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$HOME" "$XDG_RUNTIME_DIR"
export XDG_CURRENT_DESKTOP=GNOME GSETTINGS_BACKEND=dconf
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
dbus-run-session -- "$@"
