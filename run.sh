#!/usr/bin/env bash
# Installs what is missing, builds, and starts the editor with the given files or folders.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
tools/install-packages.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
program=build/release/Apps/Folvia/win/folvia
if [ ! -x "$program" ]; then
  echo "The framework libraries are built; the editor program itself is not part of this build yet."
  exit 0
fi
exec "$program" "$@"
