#!/usr/bin/env bash
# Peak memory and time of each line tool on 64 MiB of short lines: runs FVLineToolsBench once per tool under
# /usr/bin/time -v and prints the tool's time (median of 3 runs), the process's peak resident memory and that
# peak over the document's size (the process holds the document itself, so 2x means the tool added one
# document). For the peers (sort, nl) only the time counts: the program holds the document to write it.
# Usage: bench/line_tools_memory.sh BUILD/bench/FVLineToolsBench
set -euo pipefail
bench="$1"
doc=$((64 << 20))
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
for name in $("$bench" --benchmark_list_tests); do
  /usr/bin/time -v "$bench" --benchmark_filter="^${name}\$" --benchmark_format=csv >"$out/csv" 2>"$out/time"
  ms=$(awk -F, -v n="\"$name\"" '$1 == n { print $3 }' "$out/csv")
  kb=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$out/time")
  printf '%-34s %9.1f ms  peak %7.1f MiB  %.2fx the document\n' "$name" "$ms" "$((kb / 1024)).$(((kb % 1024) * 10 / 1024))" \
    "$(echo "scale=2; $kb * 1024 / $doc" | bc)"
done
