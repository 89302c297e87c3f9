#!/usr/bin/env bash
# Fails when the program given links a GUI library (GTK, GDK, WebKit, JavaScriptCore) at run time.
# Usage: tools/check-no-gui-libs.sh <executable>
# The editor core and its tests must stay free of the UI libraries: run by CTest for folvia_core_tests.
set -euo pipefail
exe="${1:?usage: check-no-gui-libs.sh <executable>}"
libs="$(ldd "$exe")"
if grep -Ei 'libgtk|libgdk|libwebkit|libjavascriptcore' <<<"$libs"; then
  echo "error: $exe links the GUI libraries listed above" >&2
  exit 1
fi
echo "$exe links no GUI library"
