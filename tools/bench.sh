#!/usr/bin/env bash
# The benchmarks (bench/README.md), on release builds in the end-to-end harness: start to load, the
# resident reveal, hidden idle, the bridge's round trip, and the update signature check.
#   tools/bench.sh     ZEL_BENCH_ROUNDS (7), ZEL_BENCH_SETTLE_S (20), ZEL_BENCH_HIDDEN_S (120),
#                      ZEL_BENCH_HIDDEN_ROUNDS (3), ZEL_BENCH_RTT_CALLS (2000); ZEL_BENCH_QUICK=1: one round
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/install-deps.sh" bench
cd "$root"
cmake --preset app >/dev/null
cmake --build --preset app --target zelora bare_webview verify_throughput
export ZEL_BINARY="$root/build/app/zelora"
PYTHONPATH="$root/bench" "$root/tests/e2e/run.sh" suite reveal bridge_rtt
if [[ "${ZEL_BENCH_QUICK:-}" == 1 ]]; then
  "$root/build/app/bench/verify_throughput" 8 1
else
  "$root/build/app/bench/verify_throughput"
fi
