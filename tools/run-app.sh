#!/usr/bin/env bash
# Builds the client and starts it. Without a display it starts one (Xvfb with the openbox window
# manager and a session bus) and says so; the window is then only visible in screenshots.
#   tools/run-app.sh [--hidden]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/install-deps.sh" run
cmake --preset app -S "$root" >/dev/null
cmake --build --preset app
app="$root/build/app/zelora"

if [[ -n "${DISPLAY:-}" ]]; then
  exec "$app" "$@"
fi

echo "No display found: starting the client on a virtual display (Xvfb) with openbox and a session bus." >&2
fd_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$fd_file" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -f "$fd_file"' EXIT
for _ in $(seq 100); do [[ -s "$fd_file" ]] && break; sleep 0.1; done
number="$(head -n1 "$fd_file")"
[[ -n "$number" ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"
echo "Virtual display $DISPLAY (a screenshot: xwd -root -display $DISPLAY -out shot.xwd)" >&2
# The inner shell expands "$0" and "$@": the client and its arguments.
# shellcheck disable=SC2016
dbus-run-session -- bash -c 'openbox >/dev/null 2>&1 & exec "$0" "$@"' "$app" "$@"
