#!/usr/bin/env bash
# Start-up time and memory of the client against a bare GTK + WebKit window, on the sample service.
#   tools/bench.sh          (ZEL_BENCH_RUNS=n for more runs; default 5)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/install-deps.sh" test
cmake --preset ci -S "$root" >/dev/null
cmake --build --preset ci --target zelora bare_webview
export ZEL_BINARY="$root/build/ci/zelora"
PYTHONPATH="$root/bench" "$root/tests/e2e/run.sh" bench_startup
