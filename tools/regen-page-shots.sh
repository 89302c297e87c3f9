#!/usr/bin/env bash
# Regenerates the editor page's reference screenshots (tests/data/page/page_*.png) when the look changes on
# purpose: the program captures each fixture session with its own --shot in a virtual display with a window
# manager and the screen size of tools/with-gui-display.sh, the way the gui tests run. Build first (cmake --build --preset release).
# Usage: tools/regen-page-shots.sh [fixture names: cpp locked big]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if [ -z "${VELORA_GUI_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1200x24 -nolisten tcp" env VELORA_GUI_DISPLAY=1 "$PWD/tools/regen-page-shots.sh" "$@"
fi
export GDK_BACKEND=x11 WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1
runtime="$(mktemp -d)"
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"
openbox --sm-disable >"$runtime/openbox.log" 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true; wait "$wm" 2>/dev/null || true; rm -rf "$runtime"' EXIT
for _ in $(seq 1 200); do xdotool get_desktop >/dev/null 2>&1 && break; sleep 0.1; done
/usr/bin/python3 tests/Apps/Folvia/web/folvia_page_shots.py --program "$PWD/build/release/folvia" \
  --driver tests/Apps/Folvia/web/tools/gui-driver.js --references tests/data/page --regenerate "$@"
