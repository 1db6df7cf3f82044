#!/usr/bin/env bash
# Installs the Debian 12 packages the client needs. Safe to run again: apt-get skips what is there.
#   tools/install-deps.sh run    build and run the app (headless included)
#   tools/install-deps.sh package  also what building the packages needs
#   tools/install-deps.sh test   also everything the test suite uses (packages included)
#   tools/install-deps.sh bench  what the benchmarks need (the test environment, Chromium)
set -euo pipefail
what="${1:-test}"

build=(g++ cmake ninja-build pkg-config libgtk-3-dev libx11-dev libwayland-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libsodium-dev libsoup-3.0-dev libarchive-dev nlohmann-json3-dev libidn2-dev libicu-dev libbrotli-dev libgtest-dev librsvg2-bin)
# WebKit aborts without the Mesa drivers (only a Recommends of the libraries above); the pages are
# Korean, so a Hangul font is part of running the client; text fields are spell-checked with the
# hunspell dictionaries of the user's locale, English where none is installed; page content runs in
# the engine's sandbox, which bubblewrap and xdg-dbus-proxy make; at-spi2-core is the accessibility
# bus every desktop has, without which the sandboxed page process warns on standard error.
headless=(hunspell-en-us fonts-nanum libgl1-mesa-dri bubblewrap xdg-dbus-proxy at-spi2-core xauth xvfb openbox dbus dbus-x11 dbus-user-session ca-certificates xdg-utils)
# chromium: the benchmarks' quick run among the tests measures it beside the client.
tests=(chromium dunst gdb weston desktop-file-utils minisign openssl python3 python3-gi gir1.2-glib-2.0 xdotool x11-utils util-linux procps iproute2 clang
  clang-format clang-tidy libclang-rt-14-dev)

# Packages: dpkg-shlibdeps computes the Debian package's dependencies (CPack finds programs with file).
package=(dpkg-dev file python3 minisign)
# Checking them: the validators of the desktop entry, the metadata and the Debian package; the
# TypeScript compiler for the page API's declarations.
checks=(appstream lintian node-typescript)

pkgs=("${build[@]}" "${headless[@]}")
if [[ "$what" == package ]]; then pkgs+=("${package[@]}"); fi
if [[ "$what" == test ]]; then pkgs+=("${tests[@]}" "${package[@]}" "${checks[@]}"); fi
if [[ "$what" == bench ]]; then pkgs+=("${tests[@]}"); fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then exit 0; fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
