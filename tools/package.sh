#!/usr/bin/env bash
# Builds the client's packages (installing what that needs, like the other commands).
#   tools/package.sh deb       the Debian package, for apt; it never updates itself
#                              -> build/package/packages/zelora_<version>_amd64.deb
#   tools/package.sh release   the self-updating release package the updater installs
#                              -> build/release/zelora-<version>-linux-x86_64.tar.gz
# A release build trusts the key given as ZEL_UPDATER_PUBKEY (the Base64 of the minisign public-key
# file); without one it refuses every update. Sign it with packaging/release.py sign.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
what="${1:-}"
case "$what" in
  deb | release) ;;
  *)
    echo "usage: tools/package.sh deb|release" >&2
    exit 2
    ;;
esac
bash "$root/tools/install-deps.sh" package
cd "$root"
version="$(sed -n 's/^project(zelora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"

if [[ "$what" == deb ]]; then
  # Debian's hardening and reproducibility flags, as a Debian build gets them.
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cppflags="$(dpkg-buildflags --get CPPFLAGS)"
  cmake --preset package \
    -DCMAKE_C_FLAGS="$cppflags $(dpkg-buildflags --get CFLAGS)" \
    -DCMAKE_CXX_FLAGS="$cppflags $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
  cmake --build --preset package
  (cd build/package && cpack -G DEB >/dev/null)
  ls build/package/packages/zelora_"${version}"_*.deb
else
  cmake --preset release -DZEL_UPDATER_PUBKEY="${ZEL_UPDATER_PUBKEY:-}" >/dev/null
  cmake --build --preset release
  python3 packaging/release.py package --binary build/release/zelora --version "$version" \
    --desktop build/release/packaging/release/com.zelora.app.desktop \
    --icons build/release/packaging/icons/hicolor \
    --out "build/release/zelora-${version}-linux-x86_64.tar.gz"
fi
