#!/usr/bin/env bash
# Runs the client in its real window against the sample service of the end-to-end tests (a private
# namespace with its own hosts file, test CA and https service), so the boot page and a service page
# can be seen on any machine. On your display when there is one, else on a virtual one.
#   tools/demo.sh                    run until Ctrl-C
#   ZEL_DEMO_SHOTS=docs tools/demo.sh  take the README's screenshots instead
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/install-deps.sh" test
cmake --preset ci -S "$root" >/dev/null
cmake --build --preset ci --target zelora
export ZEL_BINARY="$root/build/ci/zelora"
export ZEL_DEMO_OUTER_DISPLAY="${DISPLAY:-}"
exec "$root/tests/e2e/run.sh" demo
