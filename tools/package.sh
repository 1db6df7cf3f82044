#!/usr/bin/env bash
# Builds the client's packages (installing what that needs, like the other commands).
#   tools/package.sh deb       the Debian package, for apt; it never updates itself
#                              -> build/package/packages/zelora_<version>_amd64.deb
#   tools/package.sh release   the self-updating release package the updater installs
#                              -> build/release/zelora-<version>-linux-x86_64.tar.gz, and its
#                                 debug information beside it (.debug), which is not shipped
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
  if [[ -z "${ZEL_UPDATER_PUBKEY:-}" ]]; then
    echo "warning: ZEL_UPDATER_PUBKEY is not set: this release folder will refuse every update" >&2
  fi
  cmake --preset release -DZEL_UPDATER_PUBKEY="${ZEL_UPDATER_PUBKEY:-}" >/dev/null
  cmake --build --preset release
  # Users download the program without its debug information (a tenth of the size); the release
  # keeps it beside the tarball, linked by build id and debuglink, for reading crash reports.
  name="zelora-${version}-linux-x86_64"
  objcopy --only-keep-debug --compress-debug-sections build/release/zelora "build/release/${name}.debug"
  chmod 0644 "build/release/${name}.debug"
  objcopy --strip-all --add-gnu-debuglink="build/release/${name}.debug" build/release/zelora \
    build/release/zelora.stripped
  python3 packaging/release.py package --binary build/release/zelora.stripped --version "$version" \
    --desktop build/release/packaging/release/com.zelora.app.desktop \
    --icons build/release/packaging/icons/hicolor \
    --out "build/release/${name}.tar.gz"
  ls -l "build/release/${name}.tar.gz" "build/release/${name}.debug"
fi
