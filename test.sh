#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, peer and gui) with CTest.
# Usage: ./test.sh [--asan] [extra ctest arguments]
#   --asan   also build and run the unit tests under AddressSanitizer + UndefinedBehaviorSanitizer.
# Every test run goes ahead when an earlier one failed, so one failure never hides the other results; the script
# ends by naming each failed test and exits non-zero when any run failed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
with_asan=0
if [ "${1:-}" = "--asan" ]; then
  with_asan=1
  shift
fi
tools/install-packages.sh
jobs="$(nproc)"
failures="$(mktemp)"
run_log="$(mktemp)"
trap 'rm -f "$failures" "$run_log"' EXIT

# run_step <title> <command...>: runs one test run, its output shown as it comes; a failure is noted (with the
# names of the tests CTest lists as failed) and the script goes on.
run_step() {
  local title=$1
  shift
  local code=0
  "$@" 2>&1 | tee "$run_log" || code=$?
  [ "$code" -eq 0 ] && return 0
  local names
  names="$(sed -n '/^The following tests FAILED:/,$p' "$run_log" | sed -n 's/^[[:space:]]*[0-9]* - \(.*\)$/\1/p')"
  if [ -n "$names" ]; then
    sed "s/^/  $title: /" <<<"$names" >>"$failures"
  else
    echo "  $title: ended with status $code" >>"$failures"
  fi
}

# The test programs' own code is built with line tables only, the release one at -O1 (VELORA_TEST_CODE_FLAGS in
# cmake/Velora.cmake): a third less compile time, and every report still names functions, files and lines.
cmake --preset release -DVELORA_TEST_CODE_FLAGS="-O1;-g1" >/dev/null
cmake --build --preset release -j "$jobs"
run_step "unit and peer tests" ctest --preset release -j "$jobs" -LE gui "$@"
# Tests that need a display run in a virtual one with a window manager.
run_step "gui tests" tools/run-gui-tests.sh release "$@"

if [ "$with_asan" -eq 1 ]; then
  cmake --preset asan -DVELORA_TEST_CODE_FLAGS="-g1" >/dev/null
  if cmake --build --preset asan -j "$jobs"; then
    run_step "sanitizer unit tests" ctest --preset asan -j "$jobs" -L unit "$@"
  else
    echo "  sanitizer build: failed" >>"$failures"
  fi
  # Each libFuzzer target of fuzz/ for a fixed short time (skipped without clang).
  run_step "fuzzing" tools/run-fuzz.sh 5
fi

if [ -s "$failures" ]; then
  echo
  echo "test.sh: FAILED:"
  cat "$failures"
  exit 1
fi
echo
echo "test.sh: every test passed"
