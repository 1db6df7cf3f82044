#!/usr/bin/env bash
# Runs one end-to-end test module inside a private mount namespace, so the bind mounts the
# fixtures make (/etc/hosts, the CA bundle, read-only folders) never reach the rest of the machine,
# and, where the kernel allows it, a private network namespace with only loopback, so the sample
# service's port 443 is this run's alone.
#   tests/e2e/run.sh test_startup                      the whole module
#   tests/e2e/run.sh test_startup.LogFile.test_append  one case
#   tests/e2e/run.sh test_startup -k exit              extra arguments go to unittest
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [[ $# -lt 1 ]]; then
  echo "usage: $0 <module>[.Class[.test]] [unittest arguments...]" >&2
  exit 2
fi

if [[ "${ZEL_E2E_IN_NAMESPACE:-}" != 1 ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
      exec sudo -E "$here/run.sh" "$@"
    fi
    echo "$0: the end-to-end tests need root (they make a private mount namespace and bind 443);" \
      "run as root or allow passwordless sudo" >&2
    exit 2
  fi
  command -v unshare >/dev/null || { echo "$0: unshare (util-linux) is missing" >&2; exit 2; }
  ZEL_E2E_OUTER_MNT_NS="$(readlink /proc/self/ns/mnt)"
  export ZEL_E2E_OUTER_MNT_NS
  export ZEL_E2E_IN_NAMESPACE=1
  net=()
  if command -v ip >/dev/null && unshare --net true 2>/dev/null; then
    net=(--net)
    export ZEL_E2E_PRIVATE_NET=1
  fi
  exec unshare --mount "${net[@]}" --propagation private -- "$here/run.sh" "$@"
fi

if [[ "${ZEL_E2E_PRIVATE_NET:-}" == 1 ]]; then
  ip link set lo up
  # GLib's network monitor (navigator.onLine in the pages) calls a network without a default route
  # unavailable; routing everything to loopback keeps the app online while no packet can leave.
  ip route add default dev lo
  # WebKit's network process resolves no name while 127.0.0.1 is the only IPv4 address there is
  # (address-configuration check); a second loopback address satisfies it.
  ip addr add 127.0.0.2/8 dev lo
fi

# The engine's sandboxed web processes reach the X server only through its socket file: each run
# gets a /tmp/.X11-unix of its own, so overlapping runs never talk to each other's servers.
mkdir -p /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix

module="${1%.py}"
shift
cd "$here"
export PYTHONDONTWRITEBYTECODE=1
export PYTHONUNBUFFERED=1
# The system interpreter: it is the one with python3-gi.
exec /usr/bin/python3 -m unittest -v "$module" "$@"
