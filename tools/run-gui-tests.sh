#!/usr/bin/env bash
# Runs the tests labelled `gui` in a virtual X display (xvfb-run) with a window manager (openbox) started in that
# display, so windows are mapped, moved, sized and maximised as on a desktop. Each run gets its own private
# runtime folder, so the web view's data folders and locks never meet a desktop session's.
# Usage: tools/run-gui-tests.sh [ctest preset, default release] [extra ctest arguments]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
preset="${1:-release}"
[ $# -gt 0 ] && shift

if [ -z "${VELORA_GUI_DISPLAY:-}" ]; then
  if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "run-gui-tests: xvfb-run not found (install the packages of tools/debian-packages.txt)" >&2
    exit 1
  fi
  # The script again by its path from the repository root, where we are now ("$0" may be relative to the
  # folder it was started from).
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" env VELORA_GUI_DISPLAY=1 \
    "$PWD/tools/run-gui-tests.sh" "$preset" "$@"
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
  echo "run-gui-tests: the window manager did not start" >&2
  cat "$runtime/openbox.log" >&2 || true
  exit 1
fi

# One at a time: the tests share the display, its pointer and its window manager.
ctest --preset "$preset" -L gui -j 1 "$@"
