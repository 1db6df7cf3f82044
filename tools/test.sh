#!/usr/bin/env bash
# Installs what the tests need, builds the `ci` preset and runs every test (unit and end to end).
#   tools/test.sh [ctest arguments, e.g. -L unit or -R url]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/install-deps.sh" test
cd "$root"
cmake --preset ci >/dev/null
cmake --build --preset ci
ctest --preset ci "$@"
