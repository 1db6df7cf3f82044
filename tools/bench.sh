#!/usr/bin/env bash
# The benchmark suite (bench/suite.py): the client beside the floor (a bare GTK + WebKit window) and
# Chromium in app mode, release builds, interleaved round by round on the sample service.
#   tools/bench.sh            ZEL_BENCH_ROUNDS (7), ZEL_BENCH_SETTLE_S (20); ZEL_BENCH_QUICK=1: one round
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/install-deps.sh" bench
cd "$root"
cmake --preset app >/dev/null
cmake --build --preset app --target zelora bare_webview
export ZEL_BINARY="$root/build/app/zelora"
PYTHONPATH="$root/bench" "$root/tests/e2e/run.sh" suite
