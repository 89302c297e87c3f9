#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, peer and gui) with CTest.
# Usage: ./test.sh [--asan] [extra ctest arguments]
#   --asan   also build and run the unit tests under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
with_asan=0
if [ "${1:-}" = "--asan" ]; then
  with_asan=1
  shift
fi
tools/install-packages.sh
jobs="$(nproc)"

# The test programs' own code is built with line tables only, the release one at -O1 (VELORA_TEST_CODE_FLAGS in
# cmake/Velora.cmake): a third less compile time, and every report still names functions, files and lines.
cmake --preset release -DVELORA_TEST_CODE_FLAGS="-O1;-g1" >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs" -LE gui "$@"
# Tests that need a display run in a virtual one with a window manager.
tools/run-gui-tests.sh release "$@"

if [ "$with_asan" -eq 1 ]; then
  cmake --preset asan -DVELORA_TEST_CODE_FLAGS="-g1" >/dev/null
  cmake --build --preset asan -j "$jobs"
  ctest --preset asan -j "$jobs" -L unit "$@"
  # Each libFuzzer target of fuzz/ for a fixed short time (skipped without clang).
  tools/run-fuzz.sh 5
fi
