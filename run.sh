#!/usr/bin/env bash
# Installs what is missing, builds, and starts the editor with the given files or folders.
#   ./run.sh [files or folders]   starts the editor
#   ./run.sh --shot FILE          writes a picture of the editor to FILE and ends (inside a virtual display
#                                 when there is none, as tools/run-gui-tests.sh sets one up)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
tools/install-packages.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
program="$PWD/build/release/folvia"

# The screenshot file is relative to the folder run.sh was started from.
args=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--shot" ] && [ $# -gt 1 ]; then
    case "$2" in
      /*) args+=("--shot" "$2") ;;
      *) args+=("--shot" "$OLDPWD/$2") ;;
    esac
    shift 2
    continue
  fi
  args+=("$1")
  shift
done

shot=0
for arg in "${args[@]+"${args[@]}"}"; do
  [ "$arg" = "--shot" ] && shot=1
done
if [ "$shot" = 1 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # Software rendering without compositing keeps the web view reliable in the virtual display.
  exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" env GDK_BACKEND=x11 \
    WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 \
    "$program" "${args[@]}"
fi
exec "$program" "${args[@]+"${args[@]}"}"
