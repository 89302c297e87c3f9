#!/usr/bin/env bash
# Runs the release tests N times on a busy machine and lists every test that failed at least once: a test whose
# verdict depends on timing or load shows up here before it turns a CI run red. Not part of CI.
#
# Each round runs the unit and peer tests (ctest, as ./test.sh runs them) and then the gui tests
# (tools/run-gui-tests.sh), while stress-ng keeps one CPU-bound worker per core this script may use. Run it on a
# given set of cores with taskset, which the load, the tests and ctest's job count all follow:
#   taskset -c 0,1 tools/stress-tests.sh 3
# Usage: tools/stress-tests.sh [rounds, default 3] [extra ctest arguments]
# The logs of every round stay in a fresh folder under the temporary folder, named at the end.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
rounds="${1:-3}"
[ $# -gt 0 ] && shift
case "$rounds" in '' | *[!0-9]* | 0)
  echo "usage: $0 [rounds >= 1] [extra ctest arguments]" >&2
  exit 2
  ;;
esac
if ! command -v stress-ng >/dev/null 2>&1; then
  echo "stress-tests: stress-ng not found (install the packages of tools/debian-packages.txt)" >&2
  exit 1
fi
# nproc counts the cores this process may run on (the taskset mask), not the machine's.
cores="$(nproc)"
logs="$(mktemp -d "${TMPDIR:-/tmp}/stress-tests.XXXXXX")"

cmake --preset release -DVELORA_TEST_CODE_FLAGS="-O0;-g1" -DVELORA_BENCH_IN_ALL=OFF >/dev/null
cmake --build --preset release -j "$cores" >"$logs/build.log" 2>&1 || {
  tail -n 40 "$logs/build.log" >&2
  echo "stress-tests: the release build failed" >&2
  exit 1
}

stress-ng --cpu "$cores" --cpu-method matrixprod --timeout 0 --quiet &
load=$!
stop_load() {
  kill "$load" 2>/dev/null || true
  wait "$load" 2>/dev/null || true
}
trap stop_load EXIT

# failed_names <log>: the tests a ctest log lists as failed, one a line.
failed_names() {
  sed -n '/^The following tests FAILED:/,$p' "$1" | sed -n 's/^[[:space:]]*[0-9]* - \(.*\)$/\1/p'
}

started=$SECONDS
: >"$logs/failed.txt"
for round in $(seq 1 "$rounds"); do
  for kind in tests gui; do
    log="$logs/round$round-$kind.log"
    code=0
    if [ "$kind" = tests ]; then
      ctest --preset release -j "$cores" -LE gui "$@" >"$log" 2>&1 || code=$?
    else
      tools/run-gui-tests.sh release "$@" >"$log" 2>&1 || code=$?
    fi
    names="$(failed_names "$log")"
    if [ "$code" -ne 0 ] && [ -z "$names" ]; then
      names="($kind run ended with status $code, see $log)"
    fi
    [ -n "$names" ] && printf '%s\n' "$names" >>"$logs/failed.txt"
    summary="$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1 || true)"
    echo "stress-tests: round $round/$rounds, $kind: ${summary:-no summary} ($((SECONDS - started)) s so far)"
  done
done

echo
echo "stress-tests: $rounds rounds on $cores cores under load, $((SECONDS - started)) s; logs in $logs"
if [ -s "$logs/failed.txt" ]; then
  echo "stress-tests: tests that failed at least once (times failed, name):"
  sort "$logs/failed.txt" | uniq -c | sort -rn
  exit 1
fi
echo "stress-tests: no test failed"
