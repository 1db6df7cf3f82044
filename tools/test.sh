#!/usr/bin/env bash
# Installs what the tests need, builds the `ci` preset and runs every test (unit and end to end),
# then the unit tests of the macOS profile (`macos` preset), then builds and checks the Debian package.
#   tools/test.sh [ctest arguments, e.g. -L unit or -R url]   (with arguments: the `ci` preset only)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/install-deps.sh" test
cd "$root"
cmake --preset ci >/dev/null
cmake --build --preset ci
ctest --preset ci "$@"
if (($# == 0)); then
  echo "== the macOS profile's unit tests"
  cmake --preset macos >/dev/null
  cmake --build --preset macos
  ctest --preset macos
  echo "== the Debian package"
  bash "$root/tools/package.sh" deb
  version="$(sed -n 's/^project(zelora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
  /usr/bin/python3 tests/packaging/check_deb.py \
    "build/package/packages/zelora_${version}_$(dpkg --print-architecture).deb" "$version"
fi
