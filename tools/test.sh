#!/usr/bin/env bash
# Installs what the tests need, then runs every stage and prints how long each took:
#   ci        the `ci` preset, built file by file: unit tests and the end-to-end suite, then each
#             unit-test program twice in one process in a shuffled order
#   settings  the unit tests of a `ci` build with other host names and another asset scheme
#   macos     the macOS profile's unit tests (`macos` preset)
#   tsan      ThreadSanitizer: the unit tests that run threads (`tsan` preset)
#   asan      AddressSanitizer + UndefinedBehaviorSanitizer: unit tests and the end-to-end suite,
#             the client in its real window (`asan` preset)
#   fuzz      every fuzz target for ZEL_FUZZ_SECONDS (default 15) over its seed corpus
#   package   the Debian package, built and checked
# The end-to-end suites mostly wait for the engine and the display, so while one runs, the next
# stages build in the background at idle CPU priority: the cores stay busy without the tests being
# slowed down. A background stage's output goes to build/stages/<stage>.log and is shown when it fails.
#   tools/test.sh [ctest arguments, e.g. -L unit or -R url]   (with arguments: the `ci` preset only)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/install-deps.sh" test
cd "$root"

if (($# > 0)); then
  cmake --preset ci >/dev/null
  cmake --build --preset ci
  exec ctest --preset ci "$@"
fi

logs="$root/build/stages"
mkdir -p "$logs"
times=()
started=$SECONDS

declare -A pids
kill_tree() {
  local child
  for child in $(pgrep -P "$1"); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
# A failing stage ends the run: the background stages end with it.
stop_background() {
  local pid
  for pid in "${pids[@]}"; do kill_tree "$pid"; done
}
trap stop_background EXIT

background() { # name command...: runs at the lowest CPU and disk priority; `finish name` waits for it
  local name="$1"
  shift
  echo "== $name (in the background, log in build/stages/$name.log)"
  (
    # SCHED_IDLE runs it only on otherwise idle cores; plain nice where the scheduler refuses that.
    chrt --idle -p 0 $BASHPID >/dev/null 2>&1 || true
    renice -n 19 -p $BASHPID >/dev/null
    ionice -c 3 -p $BASHPID >/dev/null 2>&1 || true
    t0=$SECONDS
    "$@" >"$logs/$name.log" 2>&1
    echo $((SECONDS - t0)) >"$logs/$name.seconds"
  ) &
  pids[$name]=$!
}

finish() {
  local name="$1"
  local pid="${pids[$name]}"
  unset "pids[$name]"
  if ! wait "$pid"; then
    tail -n 60 "$logs/$name.log" >&2
    echo "== $name FAILED (whole log: build/stages/$name.log)" >&2
    exit 1
  fi
  times+=("$(printf '%-28s %5d s' "$name (background)" "$(cat "$logs/$name.seconds")")")
}

stage() { # name command...: runs in the foreground and records the time
  local name="$1" t0=$SECONDS
  shift
  echo "== $name"
  "$@"
  times+=("$(printf '%-28s %5d s' "$name" $((SECONDS - t0)))")
}

build() { cmake --preset "$1" >/dev/null && cmake --build --preset "$1"; }

builds_behind_ci() { build macos && build tsan && build fuzz && build asan; }

# ctest runs each case in a process of its own; here every program runs all its cases in one
# process, twice and shuffled, so a test that leans on what another left behind fails.
shuffled_repeat() {
  local program
  while IFS= read -r program; do
    if ! timeout 600 "$program" --gtest_repeat=2 --gtest_shuffle --gtest_brief=1 >"$logs/shuffled.log" 2>&1; then
      tail -n 60 "$logs/shuffled.log" >&2
      echo "$program failed when repeated and shuffled (seed in build/stages/shuffled.log)" >&2
      return 1
    fi
  done <"$root/build/ci/unit-test-programs.txt"
}

# The unit tests against other build settings, as a packager of a staging build would set them: a
# test that compares with a default host name or scheme instead of the build's fails here.
other_settings() {
  local dir="$root/build/other-settings"
  cmake --preset ci -B "$dir" -DZEL_PRODUCTION_HOST=prod.example.test -DZEL_STAGING_HOST=stage.example.test \
    -DZEL_ASSET_SCHEME=zeltest -DZEL_UPDATE_HOST=updates.example.test \
    -DZEL_SMOKE_EXTERNAL_HOST=outside.example.test -DZEL_PREVIEW_FEEDBACK_HOST=feedback.example.test >/dev/null &&
    cmake --build "$dir" --target zel_unit_tests &&
    ctest --test-dir "$dir" -L unit -LE packaging --output-on-failure -j2
}

package_and_fuzz() {
  bash "$root/tools/package.sh" deb && bash "$root/tests/fuzz/run.sh" "${ZEL_FUZZ_SECONDS:-15}"
}

stage "ci: build" build ci
background "builds: macos tsan fuzz asan" builds_behind_ci
background "settings: unit tests" other_settings
stage "ci: unit and end-to-end tests" ctest --preset ci
stage "ci: units twice, shuffled" shuffled_repeat
t0=$SECONDS
finish "builds: macos tsan fuzz asan"
times+=("$(printf '%-28s %5d s' "waiting for the builds" $((SECONDS - t0)))")
stage "macos: unit tests" ctest --preset macos
stage "tsan: unit tests" ctest --preset tsan
background "package and fuzz" package_and_fuzz
stage "asan: unit and end-to-end" ctest --preset asan
t0=$SECONDS
finish "settings: unit tests"
finish "package and fuzz"
times+=("$(printf '%-28s %5d s' "waiting for package, fuzz" $((SECONDS - t0)))")
grep -E '^== |^Done|passed' "$logs/package and fuzz.log" | tail -n 20
version="$(sed -n 's/^project(zelora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
stage "package: checks" /usr/bin/python3 tests/packaging/check_deb.py \
  "build/package/packages/zelora_${version}_$(dpkg --print-architecture).deb" "$version"

echo "== stage times (the background ones overlap the tests they ran beside)"
printf '%s\n' "${times[@]}"
printf '%-28s %5d s\n' "all stages" $((SECONDS - started))
