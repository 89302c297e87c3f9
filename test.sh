#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, peer and gui) with CTest.
# Usage: ./test.sh [--asan] [extra ctest arguments]
#   --asan   also build the unit tests with clang under AddressSanitizer + UndefinedBehaviorSanitizer and run
#            them, and run each libFuzzer target of fuzz/ for a few seconds.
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
beside="$(mktemp -d)" # the marks and logs of the builds made beside the tests (build_beside below)
trap 'rm -rf "$failures" "$run_log" "$beside"' EXIT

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

# The test programs' own code is built unoptimised with line tables only (VELORA_TEST_CODE_FLAGS in
# cmake/Velora.cmake): it compiles in little more than half the time of -O1, the code under test keeps the
# build's own flags, and every report still names functions, files and lines.
cmake --preset release -DVELORA_TEST_CODE_FLAGS="-O0;-g1" -DVELORA_BENCH_IN_ALL=OFF >/dev/null
cmake --build --preset release -j "$jobs"

# build_beside: the builds the later steps need (with --asan the sanitizer build and the fuzz targets with their
# seeds; then the benchmark programs), made while the release tests run. They run at the lowest priority, so
# they only take the processor time the tests leave idle (the gui tests mostly wait on the page) and the tests
# meet no more load than they would alone. Each step logs to <name>.log in $beside and leaves <name>.done
# there when it ends, and <name>.ok too when it succeeded.
beside_run() { # beside_run <name> <command...>
  local name=$1
  shift
  "$@" >"$beside/$name.log" 2>&1 && touch "$beside/$name.ok"
  touch "$beside/$name.done"
}
build_beside() {
  if [ "$with_asan" -eq 1 ]; then
    beside_run asan bash -c 'cmake --preset asan -DVELORA_TEST_CODE_FLAGS="-g1" && cmake --build --preset asan -j "$1"' \
      _ "$jobs"
    VELORA_FUZZ_OPTIMISE=-O0 beside_run fuzz tools/run-fuzz.sh --prepare
  fi
  beside_run bench cmake --build --preset release -j "$jobs" --target velora_benchmarks
}
# The subshell lowers its own priority before it starts anything, so every process it starts inherits it.
(
  renice -n 19 -p "$BASHPID" >/dev/null
  build_beside
) &
beside_pid=$!

# beside_step <name> <title>: waits until step <name> beside the tests has ended, then tells whether it
# succeeded; a failed one is noted with the end of its log.
beside_step() {
  while [ ! -e "$beside/$1.done" ] && kill -0 "$beside_pid" 2>/dev/null; do
    sleep 1
  done
  [ -e "$beside/$1.ok" ] && return 0
  tail -n 40 "$beside/$1.log" 2>/dev/null || true
  echo "  $2: failed" >>"$failures"
  return 1
}

run_step "unit and peer tests" ctest --preset release -j "$jobs" -LE gui "$@"
# Tests that need a display run in a virtual one with a window manager.
run_step "gui tests" tools/run-gui-tests.sh release "$@"

if [ "$with_asan" -eq 1 ]; then
  if beside_step asan "sanitizer build"; then
    run_step "sanitizer unit tests" ctest --preset asan -j "$jobs" -L unit "$@"
  fi
  # Each libFuzzer target of fuzz/ for a fixed short time (skipped without clang).
  if beside_step fuzz "fuzz build"; then
    run_step "fuzzing" tools/run-fuzz.sh --prepared 5
  fi
fi
beside_step bench "benchmark build" || true

if [ -s "$failures" ]; then
  echo
  echo "test.sh: FAILED:"
  cat "$failures"
  exit 1
fi
echo
echo "test.sh: every test passed"
