#!/bin/sh
# Runs a command where the scraping service's real address leads to a local
# stand-in: a private mount and network namespace (loopback only) in which
# api.scraper.tech resolves to 127.0.0.1 and a throwaway test CA, made here,
# is added to the system trust store (bundle and hashed directory). Nothing
# outside the namespace sees the bind mounts, and nothing inside it reaches
# the real network.
#
#   refresh_sandbox.sh [--in-sandbox] WORKDIR SCENARIO CMD [ARGS...]
#
# --in-sandbox: the network namespace is already private (sandbox.py made
# it, with loopback up): only a mount namespace is added, so the display,
# the session bus and the keyring of that sandbox stay reachable.
#
# WORKDIR receives the CA, the service's certificate, the request log
# (service.log, one JSON object per request) and the stand-in's output, and
# the hosts file in force (hosts): rewriting it in place leads the name
# elsewhere, 127.0.0.3 being a listener with an untrusted certificate.
# SCENARIO is the stand-in's scenario file (see refresh_service.py); the
# command may rewrite it at any time. The command sees QV_SERVICE_LOG and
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
here=$(cd "$(dirname "$0")" && pwd)
work=$(mkdir -p "$1" && cd "$1" && pwd)
scenario=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
shift 2

# A fresh CA and service certificate for every run; nothing private is kept.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout "$work/ca.key" -out "$work/ca.pem" -days 2 -subj "/CN=Quorvel test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout "$work/service.key" -out "$work/service.csr" -subj "/CN=$host" 2>/dev/null
names="DNS:$host"
for extra in ${QV_EXTRA_HOSTS:-}; do names="$names,DNS:$extra"; done
printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$names" \
  >"$work/service.ext"
openssl x509 -req -in "$work/service.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -out "$work/service.pem" -days 2 -extfile "$work/service.ext" 2>/dev/null
# A certificate for the same name that no trusted CA signed, for a second
# listener (127.0.0.3) a test can lead the name to.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout "$work/untrusted.key" -out "$work/untrusted.pem" -days 2 -subj "/CN=$host" \
  -addext "subjectAltName=DNS:$host" 2>/dev/null
# The trust store in both forms HTTPS clients read: the bundle file and the
# hashed directory (a copy of the system's, plus the test CA).
rm -rf "$work/certs"
cp -a /etc/ssl/certs "$work/certs"
cat /etc/ssl/certs/ca-certificates.crt "$work/ca.pem" >"$work/certs/ca-certificates.crt"
cp "$work/ca.pem" "$work/certs/quorvel-test-ca.pem"
hash=$(openssl x509 -hash -noout -in "$work/ca.pem")
n=0
while [ -e "$work/certs/$hash.$n" ] || [ -L "$work/certs/$hash.$n" ]; do n=$((n + 1)); done
ln -s quorvel-test-ca.pem "$work/certs/$hash.$n"
printf '127.0.0.1 localhost\n127.0.0.1 %s\n::1 localhost\n' "$host" >"$work/hosts"
for extra in ${QV_EXTRA_HOSTS:-}; do printf '127.0.0.1 %s\n' "$extra" >>"$work/hosts"; done
: >"$work/service.log"
rm -f "$work/service.ready"

export QV_SANDBOX_WORK="$work" QV_SANDBOX_HERE="$here" QV_SERVICE_LOG="$work/service.log" QV_SCENARIO="$scenario"
export QV_SANDBOX_OWN_NET="$own_net"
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
  mount --bind "$QV_SANDBOX_WORK/certs" /etc/ssl/certs
  mount --bind "$QV_SANDBOX_WORK/hosts" /etc/hosts
  python3 "$QV_SANDBOX_HERE/refresh_service.py" --cert "$QV_SANDBOX_WORK/service.pem" \
    --key "$QV_SANDBOX_WORK/service.key" --scenario "$QV_SCENARIO" --log "$QV_SERVICE_LOG" \
    --untrusted-cert "$QV_SANDBOX_WORK/untrusted.pem" --untrusted-key "$QV_SANDBOX_WORK/untrusted.key" \
    --ready "$QV_SANDBOX_WORK/service.ready" >"$QV_SANDBOX_WORK/service.out" 2>&1 &
  service=$!
  i=0
  while [ ! -s "$QV_SANDBOX_WORK/service.ready" ]; do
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
