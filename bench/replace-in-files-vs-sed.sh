#!/usr/bin/env bash
# Replace in Files of two builds over one real tree, beside sed -i on identical copies, in one run: copies a
# few hundred of this repository's C and C++ sources (every few files of velora/ and Apps/, their folders
# kept) into a fresh temporary folder, hands that folder to FVReplaceInFilesBench of the previous build and
# of the new one (FV_REPLACE_BENCH_TREE), and runs the two in turn for a number of rounds (previous first in
# odd rounds, new first in even ones), so that both meet the same machine. Each round prints both builds'
# wall and CPU time, sed's, and the new build over the previous one; the last lines give the minimum, median
# and maximum of each ratio (the new build over the previous one, each over sed) and the machine's load
# before and after. Quote the medians: the machine is shared. Where both builds' programs have BM_FindInFiles
# (Find in Files over the same tree, beside grep -r), its rounds and ratios are printed too.
# Both sides replace each file they change by a new one, so on a disk the figures carry the file system's
# making and deleting of files, which can swing them by 2x from one run to the next whatever the build (an ext4
# without a journal searches past recently deleted inodes for each new one); on tmpfs they measure the
# programs' own work steadily. The tree and the programs' work copies live in a fresh folder under TMPDIR
# (/tmp by default): TMPDIR=/dev/shm for tmpfs.
# Usage: [TMPDIR=/dev/shm] bench/replace-in-files-vs-sed.sh PREVIOUS_BUILD NEW_BUILD [ROUNDS] [FILES]
#   each build folder holding bench/FVReplaceInFilesBench (cmake --build BUILD --target FVReplaceInFilesBench);
#   ROUNDS 5 and FILES 300 by default. Giving the same folder twice measures a build against itself.
set -euo pipefail
if [ $# -lt 2 ]; then
  sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
previous="$1/bench/FVReplaceInFilesBench"
new="$2/bench/FVReplaceInFilesBench"
rounds="${3:-5}"
files="${4:-300}"
for bench in "$previous" "$new"; do
  if [ ! -x "$bench" ]; then
    echo "no $bench: build it with cmake --build ${bench%/bench/*} --target FVReplaceInFilesBench" >&2
    exit 2
  fi
done
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
run="$(mktemp -d "${TMPDIR:-/tmp}/replace-vs-sed-XXXXXX")"
trap 'rm -rf "$run"' EXIT

# The tree: every k-th source file, sorted by path, so that it spans the libraries and the editor.
tree="$run/tree"
mkdir "$tree"
(cd "$source_dir" && find velora Apps -type f \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort >"$run/all")
total=$(wc -l <"$run/all")
step=$((total / files))
[ "$step" -ge 1 ] || step=1
awk -v step="$step" -v files="$files" 'NR % step == 0 && n < files { print; n++ }' "$run/all" >"$run/list"
(cd "$source_dir" && tar -cf - -T "$run/list") | tar -xf - -C "$tree"
echo "tree: $(wc -l <"$run/list") files, $(du -sk "$tree" | cut -f1) KiB, from $source_dir"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"

export FV_REPLACE_BENCH_TREE="$tree"
# The programs make their work copies in their temporary folder: this run's own (private, as they require).
export TMPDIR="$run"
for round in $(seq 1 "$rounds"); do
  # Odd rounds run the previous build first, even rounds the new one: whatever the first run of a round leaves
  # the second (the disk's write-back of its files) falls on each build as often.
  order="previous new"
  [ $((round % 2)) -eq 0 ] && order="new previous"
  for side in $order; do
    bench="$previous"
    [ "$side" = new ] && bench="$new"
    if ! "$bench" --benchmark_format=json >"$run/$side-$round.json" 2>"$run/$side-$round.err"; then
      cat "$run/$side-$round.err" >&2
      exit 1
    fi
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$run" "$rounds" <<'EOF'
import json
import statistics
import sys

run, rounds = sys.argv[1], int(sys.argv[2])


def figures(side, round_):
    with open(f'{run}/{side}-{round_}.json') as f:
        marks = {b['name'].split('/')[0]: b for b in json.load(f)['benchmarks']}
    for b in marks.values():
        if b.get('error_occurred'):
            sys.exit(f'{side} build, round {round_}: {b["name"]}: {b.get("error_message")}')
    ours, sed = marks['BM_ReplaceInFiles'], marks['BM_Peer_SedInPlace']
    return ours['real_time'], ours['cpu_time'], sed['real_time'], sed['peer_cpu_ms']


def find_figures(side, round_):
    """Find in Files' wall and CPU time and grep's, or None when the build has no such benchmark."""
    with open(f'{run}/{side}-{round_}.json') as f:
        marks = {b['name'].split('/')[0]: b for b in json.load(f)['benchmarks']}
    if 'BM_FindInFiles' not in marks:
        return None
    ours, grep = marks['BM_FindInFiles'], marks['BM_Peer_GrepRecursive']
    return ours['real_time'], ours['cpu_time'], grep['real_time']


ratios = {'new/previous wall': [], 'new/previous cpu': [], 'previous/sed wall': [], 'new/sed wall': [],
          'previous/sed cpu': [], 'new/sed cpu': []}
print('round | previous wall   cpu | new wall   cpu | sed wall   cpu  (ms) | new/previous wall  cpu')
for r in range(1, rounds + 1):
    pw, pc, psw, psc = figures('previous', r)
    nw, nc, nsw, nsc = figures('new', r)
    sw, sc = (psw + nsw) / 2, (psc + nsc) / 2
    ratios['new/previous wall'].append(nw / pw)
    ratios['new/previous cpu'].append(nc / pc)
    ratios['previous/sed wall'].append(pw / psw)
    ratios['new/sed wall'].append(nw / nsw)
    ratios['previous/sed cpu'].append(pc / psc)
    ratios['new/sed cpu'].append(nc / nsc)
    print(f'{r:5d} | {pw:13.1f} {pc:5.1f} | {nw:8.1f} {nc:5.1f} | {sw:8.1f} {sc:5.1f}       |'
          f' {nw / pw:17.2f} {nc / pc:4.2f}')
finds = {'find new/previous wall': [], 'find new/previous cpu': [], 'find new/grep wall': []}
for r in range(1, rounds + 1):
    previous, new = find_figures('previous', r), find_figures('new', r)
    if previous and new:
        finds['find new/previous wall'].append(new[0] / previous[0])
        finds['find new/previous cpu'].append(new[1] / previous[1])
        finds['find new/grep wall'].append(new[0] / new[2])
        print(f'find {r:2d} | previous {previous[0]:6.2f} {previous[1]:6.2f} | new {new[0]:6.2f} {new[1]:6.2f} |'
              f' grep {new[2]:6.2f} (ms) | new/previous {new[0] / previous[0]:.2f}')
ratios.update({name: values for name, values in finds.items() if values})
print('ratio (min / median / max):')
for name, values in ratios.items():
    print(f'  {name:18s} {min(values):.2f} / {statistics.median(values):.2f} / {max(values):.2f}')
EOF
