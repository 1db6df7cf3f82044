#!/usr/bin/env bash
# Says whether this machine can run the end-to-end tests, and if not, which package is missing.
# CTest runs it first (e2e.environment); every end-to-end module depends on it, so a missing
# package is reported once, by name, instead of as failing tests.
set -uo pipefail

missing=()
need_command() {  # need_command <program> <Debian package>
  command -v "$1" >/dev/null 2>&1 || missing+=("$1 (package $2)")
}
need_command Xvfb xvfb
need_command openbox openbox
need_command dbus-daemon dbus
need_command dunst dunst
need_command dunstctl dunst
need_command xdotool xdotool
need_command weston weston
need_command weston-debug weston
need_command weston-screenshooter weston
need_command xwininfo x11-utils
need_command xprop x11-utils
need_command minisign minisign
need_command openssl openssl
need_command chromium chromium  # the benchmarks measure it beside the client
need_command strip binutils
need_command unshare util-linux
need_command mount mount
# A desktop's accessibility bus: the tests check that the client uses one where it is offered.
[[ -f /usr/share/dbus-1/services/org.a11y.Bus.service ]] || missing+=("the accessibility bus (package at-spi2-core)")
[[ -x /usr/bin/python3 ]] || missing+=("/usr/bin/python3 (package python3)")
if [[ -x /usr/bin/python3 ]]; then
  for wanted in "GLib 2.0 gir1.2-glib-2.0" "Gio 2.0 gir1.2-glib-2.0" "Gdk 3.0 gir1.2-gtk-3.0" \
    "GdkX11 3.0 gir1.2-gtk-3.0"; do
    read -r module version package <<<"$wanted"
    /usr/bin/python3 -W ignore -c "import gi; gi.require_version('$module', '$version'); from gi.repository import $module" \
      >/dev/null 2>&1 || missing+=("python3 gi $module $version (packages python3-gi $package)")
  done
fi
if [[ $(id -u) -ne 0 ]] && ! { command -v sudo >/dev/null && sudo -n true 2>/dev/null; }; then
  missing+=("root or passwordless sudo (the tests make a private mount namespace and bind port 443)")
fi

if ((${#missing[@]} > 0)); then
  echo "The end-to-end tests cannot run on this machine; missing:" >&2
  printf '  - %s\n' "${missing[@]}" >&2
  echo "tools/install-deps.sh test installs the packages." >&2
  exit 1
fi
echo "end-to-end environment complete"
