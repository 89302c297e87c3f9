#!/usr/bin/env python3
"""Find in Files, Replace in Files and the read and save of a 10 MiB document, of two builds side by side.

Makes a tree of a few thousand C and C++ files (this repository's sources under velora/, Apps/ and tests/,
copied COPIES times into folders of their own) in a fresh temporary folder, then runs the two builds'
FVReplaceInFilesBench (BM_FindInFiles and BM_ReplaceInFiles over that tree, FV_REPLACE_BENCH_TREE) and
FVStoreBench (BM_ReadAndSaveTenMiBUtf8) in turn for a number of rounds: the previous build first in odd
rounds, the new one first in even ones, each program of the two back to back, so that both meet the same
machine. Each round prints both builds'
wall time and the new build over the previous one; the last lines give the minimum, median and maximum of
each ratio and the machine's load before and after. Quote the medians: the machine is shared.

The programs work in the run's own folder (TMPDIR is set to it for them), under TMPDIR (/tmp by default):
TMPDIR=/dev/shm measures the programs' own work without the disk's making and deleting of files.

Usage: [TMPDIR=/dev/shm] bench/builds-side-by-side.py PREVIOUS_BUILD NEW_BUILD [--rounds N] [--copies N]
  each build folder holding bench/FVReplaceInFilesBench and bench/FVStoreBench
  (cmake --build BUILD --target FVReplaceInFilesBench FVStoreBench). Giving the same folder twice measures
  a build against itself.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

# Each program with the benchmarks it runs here.
PROGRAMS = {
    'FVReplaceInFilesBench': '^BM_(FindInFiles|ReplaceInFiles)(/|$)',
    'FVStoreBench': '^BM_ReadAndSaveTenMiBUtf8(/|$)',
}
MARKS = ['BM_FindInFiles', 'BM_ReplaceInFiles', 'BM_ReadAndSaveTenMiBUtf8']
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def make_tree(tree, copies):
    """Copies the repository's C and C++ sources |copies| times under |tree|; returns the number of files."""
    sources = []
    for top in ('velora', 'Apps', 'tests'):
        for folder, _, names in os.walk(os.path.join(SOURCE_DIR, top)):
            sources += [os.path.join(folder, n) for n in names if n.endswith(('.cpp', '.h'))]
    sources.sort()
    for i in range(1, copies + 1):
        for source in sources:
            target = os.path.join(tree, f'copy-{i}', os.path.relpath(source, SOURCE_DIR))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(source, target)
    return len(sources) * copies


def run_program(build, program, run, env, tag):
    """Runs the benchmarks of |program| of |build|; returns {mark: (wall ms, cpu ms)}."""
    out = os.path.join(run, f'{tag}-{program}.json')
    with open(out, 'w') as sink, open(out + '.err', 'w') as err:
        done = subprocess.run([os.path.join(build, 'bench', program), f'--benchmark_filter={PROGRAMS[program]}',
                               '--benchmark_format=json'], stdout=sink, stderr=err, env=env)
    if done.returncode != 0 or os.path.getsize(out) == 0:
        sys.exit(f'{build}/bench/{program} failed:\n' + open(out + '.err').read())
    figures = {}
    for mark in json.load(open(out))['benchmarks']:
        if mark.get('error_occurred'):
            sys.exit(f'{build}/bench/{program}: {mark["name"]}: {mark.get("error_message")}')
        figures[mark['name'].split('/')[0]] = (mark['real_time'], mark['cpu_time'])
    return figures


def load():
    with open('/proc/loadavg') as f:
        return ' '.join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('previous', help='the previous build folder')
    parser.add_argument('new', help='the new build folder')
    parser.add_argument('--rounds', type=int, default=5)
    parser.add_argument('--copies', type=int, default=3, help='copies of the sources in the tree')
    args = parser.parse_args()
    builds = {'previous': os.path.abspath(args.previous), 'new': os.path.abspath(args.new)}
    for build in builds.values():
        for program in PROGRAMS:
            if not os.access(os.path.join(build, 'bench', program), os.X_OK):
                sys.exit(f'no {build}/bench/{program}: build it with cmake --build {build} --target {program}')

    run = tempfile.mkdtemp(prefix='builds-side-by-side-')
    try:
        tree = os.path.join(run, 'tree')
        files = make_tree(tree, args.copies)
        size = sum(os.path.getsize(os.path.join(f, n)) for f, _, names in os.walk(tree) for n in names)
        print(f'tree: {files} files, {size // 1024} KiB, from {SOURCE_DIR}')
        print(f'load before: {load()}')
        # The programs make their work copies and data folders in this run's own folder.
        env = dict(os.environ, FV_REPLACE_BENCH_TREE=tree, TMPDIR=run)
        ratios = {mark: [] for mark in MARKS}
        print('round | ' + ' | '.join(f'{m[3:]} previous / new wall ms, new/previous' for m in MARKS))
        for r in range(1, args.rounds + 1):
            order = ['previous', 'new'] if r % 2 else ['new', 'previous']
            # Each program of the two builds runs back to back, so that a pair meets the same machine.
            got = {side: {} for side in order}
            for program in PROGRAMS:
                for side in order:
                    got[side].update(run_program(builds[side], program, run, env, f'{side}-{r}'))
            cells = []
            for mark in MARKS:
                previous, new = got['previous'][mark][0], got['new'][mark][0]
                ratios[mark].append(new / previous)
                cells.append(f'{previous:9.1f} / {new:9.1f}, {new / previous:.3f}')
            print(f'{r:5d} | ' + ' | '.join(cells))
        print(f'load after: {load()}')
        print('new/previous wall time (min / median / max):')
        for mark, values in ratios.items():
            print(f'  {mark[3:]:24s} {min(values):.3f} / {statistics.median(values):.3f} / {max(values):.3f}')
    finally:
        shutil.rmtree(run, ignore_errors=True)


if __name__ == '__main__':
    main()
