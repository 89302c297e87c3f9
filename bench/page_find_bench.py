#!/usr/bin/python3
# Find timings of the editor page in the program: find all and replace all in a 4 MiB document (the panel's
# own code path to the first frame painted after it), and find in files over a generated 20,000-file tree
# (to the results shown) against grep -rn -F on the same tree in the same run. Find all has a peer too:
# CodeMirror's own search (@codemirror/search: its query and cursor over the whole text, every hit marked, the
# first selected) in a plain WebKitGTK page holding the same document, to the first frame painted after it.
# Replace all has the same peer page: @codemirror/search's own replace-all command over the same query and
# replacement (one transaction of every change), to the first frame painted after it.
# Prints each figure and the ratios. Run in a display with a window manager, e.g. under tools/with-gui-display.sh.
# Usage: page_find_bench.py --program FOLVIA [--modules BUILD/web-deps/node_modules]
import argparse
import json
import os
import shutil
import stat
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from pagebench import TOOLS, peer_page_run

DRIVER = os.path.join(TOOLS, 'find-bench-driver.js')
FIND_RUNS = 5
REPLACE_RUNS = 4  # alternately the needle to the pin and back, as the page's driver does

# The find-all peer: the same basic editor surface, the document in memory, and @codemirror/search finding
# every match of the same query (case ignored, as the panel's default) with its cursor; each hit becomes a mark
# and the first one is selected, as the panel's find all does.
FIND_PEER_ENTRY = r'''
import { EditorState, StateEffect, StateField } from '@codemirror/state';
import { EditorView, Decoration, lineNumbers, drawSelection, highlightActiveLine } from '@codemirror/view';
import { history } from '@codemirror/commands';
import { search, SearchQuery, setSearchQuery, replaceAll } from '@codemirror/search';
const setHits = StateEffect.define();
const hits = StateField.define({
  create: () => Decoration.none,
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setHits)) return e.value;
    return value.map(tr.changes);
  },
  provide: (f) => EditorView.decorations.from(f),
});
const hitMark = Decoration.mark({ class: 'cm-searchMatch' });
const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
const median = (v) => v.slice().sort((a, b) => a - b)[Math.floor(v.length / 2)];
async function findAll(view, needle, runs) {
  const samples = [];
  let total = 0;
  for (let i = 0; i < runs; i++) {
    view.dispatch({ selection: { anchor: 0 }, effects: setHits.of(Decoration.none), scrollIntoView: true });
    await frame();
    const start = performance.now();
    const query = new SearchQuery({ search: needle });
    const cursor = query.getCursor(view.state);
    const marks = [];
    for (let r = cursor.next(); !r.done; r = cursor.next()) marks.push(hitMark.range(r.value.from, r.value.to));
    total = marks.length;
    view.dispatch({
      effects: [setSearchQuery.of(query), setHits.of(Decoration.set(marks))],
      selection: total ? { anchor: marks[0].from, head: marks[0].to } : undefined,
      scrollIntoView: true,
    });
    await frame();
    samples.push(performance.now() - start);
  }
  return { findAllMs: median(samples), total, samples };
}
// replaceAllRuns replaces the needle by the replacement and back, alternately, with the search package's own
// command (the query set as its panel would set it, then one transaction of all changes).
async function replaceAllRuns(view, needle, replacement, runs) {
  view.dispatch({ selection: { anchor: 0 }, effects: setHits.of(Decoration.none), scrollIntoView: true });
  await frame();
  const samples = [];
  for (let i = 0; i < runs; i++) {
    const [from, to] = i % 2 ? [replacement, needle] : [needle, replacement];
    const start = performance.now();
    view.dispatch({ effects: setSearchQuery.of(new SearchQuery({ search: from, replace: to })) });
    if (!replaceAll(view)) throw new Error('replace all changed nothing');
    await frame();
    samples.push(performance.now() - start);
  }
  return { replaceAllMs: median(samples), docLength: view.state.doc.length, replaceSamples: samples };
}
window.__runPeer = async (needle, replacement, findRuns, replaceRuns) => {
  const view = new EditorView({
    state: EditorState.create({ doc: window.__peerText, extensions: [lineNumbers(), history(), drawSelection(), highlightActiveLine(), search(), hits] }),
    parent: document.body,
  });
  await frame();
  const found = await findAll(view, needle, findRuns);
  const replaced = await replaceAllRuns(view, needle, replacement, replaceRuns);
  console.log('FVBENCH ' + JSON.stringify({ ...found, ...replaced }));
};
'''


def document(path, size=4 * 1024 * 1024 - 256):
    with open(path, 'w') as f:
        written, i = 0, 0
        while True:
            line = f'{i:07d} some ordinary text of a log line with a needle in it={i % 97} and more words\n' if i % 3 == 0 \
                else f'{i:07d} some ordinary text of a log line without it, value={i % 89} and more words\n'
            if written + len(line) > size:
                break  # just under 4 MiB: a larger file opens as a streamed large-file tab
            f.write(line)
            written += len(line)
            i += 1


def tree(root, files=20000):
    for i in range(files):
        folder = os.path.join(root, f'd{i // 100:03d}')
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f'f{i:05d}.txt'), 'w') as f:
            for j in range(12):
                f.write(f'line {j} of file {i}: ' + ('needle here\n' if (i * 12 + j) % 50 == 0 else 'plain words\n'))


def grep_seconds(root, runs=3):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(['grep', '-rn', '-F', 'needle', root], stdout=subprocess.PIPE, check=False)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--program', required=True)
    parser.add_argument('--modules', help="the page build's node_modules (esbuild, @codemirror/search); by default "
                                          "web-deps/node_modules beside the program")
    opts = parser.parse_args()
    modules = os.path.abspath(opts.modules or os.path.join(os.path.dirname(opts.program), 'web-deps', 'node_modules'))
    root = tempfile.mkdtemp(prefix='page-find-bench-')
    try:
        for sub in ('home', 'runtime'):
            os.makedirs(os.path.join(root, sub), mode=0o700)
        doc = os.path.join(root, 'big.log')
        document(doc)
        files = os.path.join(root, 'tree')
        tree(files)
        driver = os.path.join(root, 'driver.js')
        with open(driver, 'w') as f:
            f.write(f'window.__findBenchTree = {json.dumps(files)};\n')
            with open(DRIVER) as src:
                f.write(src.read())
        os.chmod(driver, stat.S_IRUSR | stat.S_IWUSR)
        env = dict(os.environ, HOME=os.path.join(root, 'home'), XDG_CONFIG_HOME=os.path.join(root, 'home/.config'),
                   XDG_DATA_HOME=os.path.join(root, 'home/.local/share'), XDG_RUNTIME_DIR=os.path.join(root, 'runtime'),
                   TMPDIR=root, VELORA_TEST_DRIVER=driver, GDK_BACKEND='x11', NO_AT_BRIDGE='1')
        proc = subprocess.Popen([opts.program, doc], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        result = {}
        done = threading.Event()

        def read():
            for raw in proc.stdout:
                line = raw.decode('utf-8', 'replace')
                if 'FVFINDBENCH ' in line:
                    result.update(json.loads(line[line.index('FVFINDBENCH ') + 12:]))
                    done.set()
        threading.Thread(target=read, daemon=True).start()
        ok = done.wait(600)
        proc.kill()
        proc.wait()
        if not ok:
            print('the page gave no figures', file=sys.stderr)
            return 1
        grep = grep_seconds(files) * 1000
        with open(doc, encoding='utf-8') as f:
            peer = peer_page_run(root, 'find-peer', FIND_PEER_ENTRY, f.read(),
                                 f'window.__runPeer("needle", "pin", {FIND_RUNS}, {REPLACE_RUNS});', modules, env)
        print(f'find all, {result["docLength"]} characters: {result["findAllMs"]:.1f} ms to the marks painted '
              f'({result["findAllTotal"]} matches, {result["findAllMarks"]} marks in view; the bridge '
              f'{result["findAllBridgeMs"]:.1f} ms of it)')
        print(f'  @codemirror/search in a plain page: {peer["findAllMs"]:.1f} ms ({peer["total"]} matches); '
              f'ratio {result["findAllMs"] / peer["findAllMs"]:.2f}x')
        if peer['total'] != result['findAllTotal']:
            print(f'  the peer found {peer["total"]} matches, the page {result["findAllTotal"]}', file=sys.stderr)
        print(f'replace all, same document: {result["replaceAllMs"]:.1f} ms to the new text painted (the bridge '
              f'{result["replaceAllBridgeMs"]:.1f} ms of it)')
        print(f'  @codemirror/search replace all in a plain page: {peer["replaceAllMs"]:.1f} ms; '
              f'ratio {result["replaceAllMs"] / peer["replaceAllMs"]:.2f}x')
        if peer['docLength'] != result['docLength']:
            print(f'  after replacing, the peer holds {peer["docLength"]} characters, the page {result["docLength"]}',
                  file=sys.stderr)
        print(f'find in files, 20,000 files: {result["filesMs"]:.1f} ms to the results shown '
              f'({result["filesShown"]} listed); grep -rn -F: {grep:.1f} ms; ratio {result["filesMs"] / grep:.2f}x')
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
