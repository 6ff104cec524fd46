#!/bin/sh
# Runs a command where the scraping service's real address leads to the local
# stand-in (tests/service/stand_in.py): a private mount and network namespace
# (loopback only) in which api.scraper.tech resolves to 127.0.0.1 and the
# stand-in's throwaway test CA, made here, is added to the system trust store
# (bundle and hashed directory). Nothing outside the namespace sees the bind
# mounts, and nothing inside it reaches the real network.
#
#   service_sandbox.sh [--in-sandbox] WORKDIR SCENARIO CMD [ARGS...]
#
# --in-sandbox: the network namespace is already private (sandbox.py made
# it, with loopback up): only a mount namespace is added, so the display,
# the session bus and the keyring of that sandbox stay reachable.
#
# WORKDIR receives the stand-in's certificates (service-certs), the request
# log (service.log), the stand-in's output, its listeners (service.json: the
# JSON line it prints, with the ports of its other listeners, such as its
# CONNECT proxy) and the hosts file in force (hosts): rewriting it in place
# leads the name elsewhere, 127.0.0.3 being a listener with an untrusted
# certificate.
# SCENARIO is the stand-in's scenario file; the command may rewrite it at any
# time. The command sees QV_SERVICE_LOG, QV_SERVICE_INFO (service.json) and
# QV_SCENARIO and runs as the same user (root: the mounts need it).
# QV_EXTRA_HOSTS (optional, names separated by blanks) are made local too,
# and the stand-in's certificate names them, so that it also answers (and
# logs) requests for them.
# The exit status is the command's.
set -eu

own_net=1
if [ "${1:-}" = "--in-sandbox" ]; then
  own_net=0
  shift
fi
if [ "$#" -lt 3 ]; then
  echo "usage: $0 [--in-sandbox] WORKDIR SCENARIO CMD [ARGS...]" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "$0: needs root (mount and network namespaces)" >&2
  exit 77
fi

host=api.scraper.tech
stand_in=$(cd "$(dirname "$0")/../service" && pwd)/stand_in.py
work=$(mkdir -p "$1" && cd "$1" && pwd)
scenario=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
shift 2

# A fresh CA and service certificate for every run; nothing private is kept.
rm -rf "$work/service-certs"
# shellcheck disable=SC2086  # QV_EXTRA_HOSTS is a list of names
python3 "$stand_in" certificates "$work/service-certs" "$host" ${QV_EXTRA_HOSTS:-}
# The trust store in both forms HTTPS clients read: the bundle file and the
# hashed directory (a copy of the system's, plus the test CA).
ca="$work/service-certs/ca.pem"
rm -rf "$work/trust"
cp -a /etc/ssl/certs "$work/trust"
cat /etc/ssl/certs/ca-certificates.crt "$ca" >"$work/trust/ca-certificates.crt"
cp "$ca" "$work/trust/quorvel-test-ca.pem"
hash=$(openssl x509 -hash -noout -in "$ca")
n=0
while [ -e "$work/trust/$hash.$n" ] || [ -L "$work/trust/$hash.$n" ]; do n=$((n + 1)); done
ln -s quorvel-test-ca.pem "$work/trust/$hash.$n"
printf '127.0.0.1 localhost\n127.0.0.1 %s\n::1 localhost\n' "$host" >"$work/hosts"
for extra in ${QV_EXTRA_HOSTS:-}; do printf '127.0.0.1 %s\n' "$extra" >>"$work/hosts"; done
: >"$work/service.log"
rm -f "$work/service.json"

export QV_SANDBOX_WORK="$work" QV_STAND_IN="$stand_in" QV_SERVICE_LOG="$work/service.log" QV_SCENARIO="$scenario"
export QV_SERVICE_INFO="$work/service.json" QV_SANDBOX_OWN_NET="$own_net"
net=--net
[ "$own_net" = 1 ] || net=
exec unshare --mount $net --propagation private sh -c '
  set -eu
  if [ "$QV_SANDBOX_OWN_NET" = 1 ]; then
    ip link set lo up
    # GLib (WebKit) resolves no name at all when loopback has only 127.0.0.1.
    ip addr add 192.0.2.1/32 dev lo
  elif ip -o link show | grep -qv " lo:"; then
    echo "--in-sandbox, but this network namespace has more than loopback" >&2
    exit 2
  fi
  mount --bind "$QV_SANDBOX_WORK/trust" /etc/ssl/certs
  mount --bind "$QV_SANDBOX_WORK/hosts" /etc/hosts
  python3 "$QV_STAND_IN" serve --certs "$QV_SANDBOX_WORK/service-certs" --log "$QV_SERVICE_LOG" \
    --scenario "$QV_SCENARIO" --port 443 --untrusted-address 127.0.0.3 \
    --ready "$QV_SERVICE_INFO" >"$QV_SANDBOX_WORK/service.out" 2>&1 &
  service=$!
  i=0
  while [ ! -s "$QV_SERVICE_INFO" ]; do
    i=$((i + 1))
    if [ "$i" -gt 100 ] || ! kill -0 "$service" 2>/dev/null; then
      echo "the service stand-in did not start:" >&2
      cat "$QV_SANDBOX_WORK/service.out" >&2
      exit 1
    fi
    sleep 0.05
  done
  status=0
  "$@" || status=$?
  kill "$service" 2>/dev/null || true
  wait "$service" 2>/dev/null || true
  exit "$status"
' sh "$@"
