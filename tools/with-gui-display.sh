#!/usr/bin/env bash
# Runs a command in a virtual X display (xvfb-run) with a window manager (openbox) started in that display, so
# windows are mapped, moved, sized and maximised as on a desktop. Each run gets its own private runtime folder,
# so the web view's data folders and locks never meet a desktop session's. Used by the GUI tests and the page
# benchmarks.
# The screen (1920 x 1200) holds the program's default window (1320 x 820) whole, so the window manager never
# cuts a window to the screen and the page's screenshots keep the window's own size.
# Usage: tools/with-gui-display.sh COMMAND [ARGUMENTS...]
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGUMENTS...]" >&2; exit 2; }

if [ -z "${VELORA_GUI_DISPLAY:-}" ]; then
  if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "with-gui-display: xvfb-run not found (install the packages of tools/debian-packages.txt)" >&2
    exit 1
  fi
  self="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"
  exec xvfb-run -a -s "-screen 0 1920x1200x24 -nolisten tcp" env VELORA_GUI_DISPLAY=1 "$self" "$@"
fi

# Inside the virtual display. Software rendering without compositing keeps the web view reliable under Xvfb.
export GDK_BACKEND=x11
export WEBKIT_DISABLE_COMPOSITING_MODE=1
export LIBGL_ALWAYS_SOFTWARE=1
export NO_AT_BRIDGE=1
runtime="$(mktemp -d)"
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"

openbox --sm-disable >"$runtime/openbox.log" 2>&1 &
wm=$!
cleanup() {
  kill "$wm" 2>/dev/null || true
  wait "$wm" 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT

# The window manager is up once it publishes the current desktop on the root window (at most 20 s).
for _ in $(seq 1 200); do
  if xdotool get_desktop >/dev/null 2>&1; then break; fi
  sleep 0.1
done
if ! xdotool get_desktop >/dev/null 2>&1; then
  echo "with-gui-display: the window manager did not start" >&2
  cat "$runtime/openbox.log" >&2 || true
  exit 1
fi

"$@"
