#!/usr/bin/env bash
# Builds the `fuzz` preset and runs every fuzz target for N seconds (first argument, default 30)
# over a scratch copy of its seed corpus in tests/fuzz/corpus/<target>, so that the inputs a run
# adds never land in the committed corpus. Each target's log goes to the scratch folder; the last
# lines of it are printed. Exits non-zero when the build fails or any target fails (a crash, a
# sanitizer report or a broken property); the crashing input is kept in the scratch folder, whose
# path is printed.
#
#   tests/fuzz/run.sh [seconds]
set -u

seconds="${1:-30}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root" || exit 1

cmake --preset fuzz >/dev/null || exit 1
nice cmake --build --preset fuzz || exit 1

scratch="$(mktemp -d "${TMPDIR:-/tmp}/zel-fuzz-run.XXXXXX")"
failed=()
for corpus in tests/fuzz/corpus/*/; do
  target="$(basename "$corpus")"
  binary="build/fuzz/tests/fuzz/$target"
  if [[ ! -x "$binary" ]]; then
    echo "== $target: no such target in build/fuzz" >&2
    failed+=("$target")
    continue
  fi
  mkdir -p "$scratch/$target/corpus" "$scratch/$target/artifacts"
  cp -r "$corpus". "$scratch/$target/corpus/"
  echo "== $target (${seconds}s)"
  if nice "$binary" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$scratch/$target/artifacts/" "$scratch/$target/corpus" \
    >"$scratch/$target/log" 2>&1; then
    grep -E '^Done [0-9]+ runs|stat::number_of_executed_units' "$scratch/$target/log"
  else
    tail -n 40 "$scratch/$target/log"
    echo "== $target FAILED; input and log in $scratch/$target" >&2
    failed+=("$target")
  fi
done

if ((${#failed[@]} > 0)); then
  echo "failed: ${failed[*]} (logs in $scratch)" >&2
  exit 1
fi
rm -rf "$scratch"
echo "all fuzz targets passed"
