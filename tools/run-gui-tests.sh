#!/usr/bin/env bash
# Runs the tests labelled `gui` in a virtual X display with a window manager (tools/with-gui-display.sh), one at
# a time: the tests share the display, its pointer and its window manager.
# Usage: tools/run-gui-tests.sh [ctest preset, default release] [extra ctest arguments]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
preset="${1:-release}"
[ $# -gt 0 ] && shift
exec tools/with-gui-display.sh ctest --preset "$preset" -L gui -j 1 "$@"
