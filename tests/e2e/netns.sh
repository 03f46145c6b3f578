#!/bin/bash
# Runs a command in a throwaway world for the end-to-end tests:
#   - private network and mount namespaces (needs root), so port 443 and the test
#     host names belong to this run only;
#   - /etc/hosts mapping the test hosts to 127.0.0.1;
#   - a fresh test CA, trusted through the system CA bundle, and one server
#     certificate for every test host;
#   - Xvfb with openbox on a free display, a private session bus, and private
#     HOME / XDG dirs so that no WebKit cache or setting leaks between runs.
#
#   tests/e2e/netns.sh COMMAND [ARG...]
#
# The command sees DISPLAY, ZELVO_E2E_CERT, ZELVO_E2E_KEY, ZELVO_E2E_CA and
# ZELVO_E2E_WORK (a scratch folder removed afterwards). Its exit status is ours.
set -euo pipefail

if [[ $# -eq 0 ]]; then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi

if [[ -z "${ZELVO_E2E_NS:-}" ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "netns.sh: needs root (unshare -nm)" >&2
    exit 77
  fi
  export ZELVO_E2E_NS=1
  exec unshare --net --mount --propagation private "$0" "$@"
fi

# The test host names, from the module that the tests take them from.
hosts=$(/usr/bin/python3 "$(dirname "$0")/testsite.py")
read -ra TEST_HOSTS <<<"$hosts"

work=$(mktemp -d /tmp/zelvo-e2e.XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- network: loopback, plus one veth end with an IPv4 address, because the
# resolver (AI_ADDRCONFIG) hands out no IPv4 address while only lo is up.
ip link set lo up
ip link add zelvo0 type veth peer name zelvo1
ip addr add 10.77.0.1/24 dev zelvo0
ip link set zelvo0 up
ip link set zelvo1 up

{
  echo "127.0.0.1 localhost ${TEST_HOSTS[*]}"
  echo "::1 localhost ip6-localhost"
} >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts

# --- certificates
pki=$work/pki
mkdir -p "$pki"
(
  cd "$pki"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Zelvo e2e test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout ca.key -out ca.pem 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=app.zelvo.test" \
    -keyout server.key -out server.csr 2>/dev/null
  san=$(printf 'DNS:%s,' "${TEST_HOSTS[@]}" localhost)IP:127.0.0.1
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" >server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile server.ext -out server.pem 2>/dev/null
  cat /etc/ssl/certs/ca-certificates.crt ca.pem >bundle.crt
)
# glib-networking (GnuTLS) takes the system trust from this file.
mount --bind "$pki/bundle.crt" /etc/ssl/certs/ca-certificates.crt

export ZELVO_E2E_CERT=$pki/server.pem ZELVO_E2E_KEY=$pki/server.key ZELVO_E2E_CA=$pki/ca.pem
export ZELVO_E2E_WORK=$work

# --- private session: no host settings, caches, proxies or accessibility bus
export HOME=$work/home
export XDG_RUNTIME_DIR=$work/run XDG_CACHE_HOME=$work/home/.cache
export XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

dbus-daemon --session --nofork --nopidfile --address="unix:path=$XDG_RUNTIME_DIR/bus" >"$work/dbus.log" 2>&1 &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus

# --- display: our own socket folder, so Xvfb does not meet the host's servers;
# -displayfd still picks a number whose lock file in /tmp is free.
mkdir -p /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
Xvfb -displayfd 9 -screen 0 1920x1080x24 -nolisten tcp -noreset 9>"$work/display" &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
if [[ ! -s $work/display ]]; then echo "netns.sh: Xvfb did not start" >&2; exit 1; fi
export DISPLAY=:$(tr -dc 0-9 <"$work/display")

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done

set +e
"$@"
status=$?
set -e
exit "$status"
