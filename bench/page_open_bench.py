#!/usr/bin/python3
# Opening speed of the editor page, from the open command to the first frame painted with the result:
#   - a 50 MiB log file (a big-file tab): its first chunk shown (aim: under 300 ms). Peer (the floor): the same
#     page in a plain WebKitGTK window with the in-page stand-in bridge, answering with the same 256 KiB chunk.
#   - a 500 KB C++ file: shown with its colours (aim: under 250 ms). Peer: a plain WebKitGTK page with
#     CodeMirror and its own C++ highlighter (@codemirror/lang-cpp) given the same text; done when its
#     highlighted lines are painted.
# Timing is taken inside the page (performance.now, then a frame callback and a task after that frame). Ours
# includes reading the file, the native highlighter and the bridge; the peers start from the text in memory.
# Each file is opened under several names (hard links), one after the other, so every sample is a fresh open.
# Run in a display with a window manager, e.g. under tools/with-gui-display.sh.
# Usage: page_open_bench.py --program FOLVIA --page-dir BUILD/web --modules BUILD/web-deps/node_modules [--runs N]
import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile

from pagebench import TOOLS, Host, peer_page_run

LOG_BYTES = 50 << 20
CPP_BYTES = 500 * 1000
CHUNK = 262144

# In the page: waits for the page to be ready, then opens each path in turn through the page's own open
# command and reports the time until |done(path)| holds and a frame with it has been painted.
OPEN_DRIVER = r'''
(function () {
  'use strict';
  const PATHS = %(paths)s;
  const FIRST = %(first)s;
  const WANT_MARKS = %(marks)s;
  const samples = [];
  function shown(path) {
    const page = window.__folviaPage;
    const view = page && page.ui.view;
    const tab = page && page.app.tabs.get(page.app.shownId);
    if (!tab || !tab.summary || tab.summary.file_path !== path) return false;
    if (!view || view.state.doc.sliceString(0, FIRST.length) !== FIRST) return false;
    return !WANT_MARKS || !!document.querySelector('.cm-content [class^="fv-"]');
  }
  function openNext(i) {
    if (i === PATHS.length) { console.log('FVBENCH ' + JSON.stringify(samples)); return; }
    const start = performance.now();
    window.__folviaPage.commands.openPath(PATHS[i]);
    const poll = () => {
      if (!shown(PATHS[i])) return requestAnimationFrame(poll);
      requestAnimationFrame(() => setTimeout(() => {
        samples.push(Math.round((performance.now() - start) * 100) / 100);
        setTimeout(() => openNext(i + 1), 300);
      }, 0));
    };
    requestAnimationFrame(poll);
  }
  function wait() {
    if (document.body.dataset.ready !== 'true') return setTimeout(wait, 50);
    setTimeout(() => openNext(0), 1000);
  }
  wait();
})();
'''

# The C++ peer page: CodeMirror with the same basic surface and its own C++ language support. The text comes in
# a script of its own; the view is made when the benchmark asks, and the time runs until the highlighted lines
# are painted.
CPP_PEER_ENTRY = r'''
import { EditorState } from '@codemirror/state';
import { EditorView, lineNumbers, drawSelection, highlightActiveLine } from '@codemirror/view';
import { syntaxHighlighting, defaultHighlightStyle, syntaxTree } from '@codemirror/language';
import { history } from '@codemirror/commands';
import { cpp } from '@codemirror/lang-cpp';
const samples = [];
function run(i, runs) {
  if (i === runs) { console.log('FVBENCH ' + JSON.stringify(samples)); return; }
  document.body.textContent = '';
  const start = performance.now();
  const view = new EditorView({
    state: EditorState.create({ doc: window.__peerText, extensions: [lineNumbers(), history(), drawSelection(), highlightActiveLine(), cpp(), syntaxHighlighting(defaultHighlightStyle)] }),
    parent: document.body,
  });
  const poll = () => {
    // Highlighted: the parse covers the visible lines and the lines carry the highlighter's spans.
    const visible = view.visibleRanges.length ? view.visibleRanges[view.visibleRanges.length - 1].to : 0;
    if (syntaxTree(view.state).length < visible || !view.contentDOM.querySelector('.cm-line span[class]')) return requestAnimationFrame(poll);
    requestAnimationFrame(() => setTimeout(() => {
      samples.push(Math.round((performance.now() - start) * 100) / 100);
      view.destroy();
      setTimeout(() => run(i + 1, runs), 300);
    }, 0));
  };
  requestAnimationFrame(poll);
}
window.__runPeer = run;
'''


def log_text():
    levels = ('INFO', 'WARN', 'DEBUG', 'ERROR')
    units = ('http', 'db.pool', 'cache', 'auth', 'scheduler', 'mailer')
    out = []
    size = 0
    i = 0
    while size < LOG_BYTES:
        line = (f'2026-12-14T{i // 3600000 % 24:02d}:{i // 60000 % 60:02d}:{i // 1000 % 60:02d}.{i % 1000:03d}Z '
                f'{levels[i * 7 % 4]:5} [{units[i * 13 % 6]}] request {i * 2654435761 % 4294967296:08x} '
                f'user={i * 31 % 50000} took {i * 17 % 997} ms\n')
        out.append(line)
        size += len(line)
        i += 1
    return ''.join(out)[:LOG_BYTES]


def cpp_text():
    out = ['// Generated source for the highlighting benchmark.\n#include <cstdint>\n#include <string>\n'
           '#include <vector>\n\nnamespace bench {\n\n']
    size = len(out[0])
    i = 0
    while size < CPP_BYTES:
        part = (f'/* Batch {i}: weighted totals of the enabled items. */\n'
                f'template <typename T>\nstatic int64_t ComputeTotal{i}(const std::vector<T> &items, int scale) {{\n'
                f'    int64_t total = 0; // running sum\n    for (const T &item : items) {{\n'
                f'        if (!item.enabled)\n            continue;\n'
                f'        total += item.weight * scale + {i % 13};\n    }}\n'
                f'    const char *label = "batch {i}";\n    return total > 0x7fff ? total : -1;\n}}\n\n')
        out.append(part)
        size += len(part)
        i += 1
    out.append('} // namespace bench\n')
    return ''.join(out)


def links(root, name, text, runs):
    first = os.path.join(root, name)
    with open(first, 'w') as f:
        f.write(text)
    paths = [first]
    for i in range(1, runs):
        path = os.path.join(root, f'{i}-{name}')
        os.link(first, path)
        paths.append(path)
    return paths


def write_driver(root, name, paths, first, marks):
    path = os.path.join(root, name)
    with open(path, 'w') as f:
        f.write(OPEN_DRIVER % {'paths': json.dumps(paths), 'first': json.dumps(first), 'marks': 'true' if marks else 'false'})
    return path


def program_run(opts, env, driver):
    return Host([opts.program], dict(env, VELORA_TEST_DRIVER=driver)).wait()


def plain_run(opts, env, scripts_start, scripts_end):
    argv = ['/usr/bin/python3', os.path.join(TOOLS, 'plain-host.py'), opts.page_dir, '--title', 'plain-open-bench']
    for s in scripts_start:
        argv += ['--start', s]
    for s in scripts_end:
        argv += ['--end', s]
    return Host(argv, env).wait()


def cpp_peer_run(opts, env, root, text):
    return peer_page_run(root, 'cpp-peer', CPP_PEER_ENTRY, text, f'window.__runPeer(0, {opts.runs});', opts.modules, env)


def summary(samples):
    return statistics.median(samples), max(samples)


def report(name, ours, peer, peer_name, aim):
    (om, ox), (pm, px) = summary(ours), summary(peer)
    print(f'{name}')
    print(f'  program   : median {om:.1f} ms, max {ox:.1f} ms ({len(ours)} opens)  aim < {aim} ms')
    print(f'  {peer_name:10}: median {pm:.1f} ms, max {px:.1f} ms ({len(peer)} opens)')
    print(f'  ratio     : median {om / pm:.2f}x')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--program', required=True)
    parser.add_argument('--page-dir', required=True)
    parser.add_argument('--modules', required=True, help='the page build\'s node_modules (esbuild, lang-cpp)')
    parser.add_argument('--runs', type=int, default=7)
    opts = parser.parse_args()
    opts.page_dir = os.path.abspath(opts.page_dir)
    opts.modules = os.path.abspath(opts.modules)
    root = tempfile.mkdtemp(prefix='page-open-bench-')
    try:
        for sub in ('home', 'runtime'):
            os.makedirs(os.path.join(root, sub), mode=0o700)
        env = dict(os.environ, HOME=os.path.join(root, 'home'), XDG_CONFIG_HOME=os.path.join(root, 'home/.config'),
                   XDG_DATA_HOME=os.path.join(root, 'home/.local/share'), XDG_RUNTIME_DIR=os.path.join(root, 'runtime'),
                   TMPDIR=root, GDK_BACKEND='x11', NO_AT_BRIDGE='1')
        log = log_text()
        cpp = cpp_text()
        log_paths = links(root, 'big.log', log, opts.runs)
        cpp_paths = links(root, 'code.cpp', cpp, opts.runs)
        first_log = log[:log.index('\n')]
        first_cpp = cpp[:cpp.index('\n')]

        ours_log = program_run(opts, env, write_driver(root, 'log-driver.js', log_paths, first_log, False))
        ours_cpp = program_run(opts, env, write_driver(root, 'cpp-driver.js', cpp_paths, first_cpp, True))

        # The floor of the big file: the same page answering from memory with the same first chunk.
        chunk = log.encode()[:CHUNK].decode('utf-8', 'ignore')
        fixture = os.path.join(root, 'log-fixture.js')
        with open(fixture, 'w') as f:
            extra = {'is_big_file': True, 'is_read_only': True, 'big_file_size': LOG_BYTES, 'big_chunk_offset': 0,
                     'big_chunk_len': len(chunk.encode())}
            f.write(''.join(f'window.__fakeStore.files[{json.dumps(p)}] = {{ content: {json.dumps(chunk)}, lang: "log", '
                            f'extra: {json.dumps(extra)} }};\n' for p in log_paths))
        plain_log = plain_run(opts, env, [os.path.join(TOOLS, 'fake-bridge.js'), fixture],
                              [write_driver(root, 'plain-log-driver.js', log_paths, first_log, False)])
        peer_cpp = cpp_peer_run(opts, env, root, cpp)

        report(f'50 MiB log to its first chunk painted ({LOG_BYTES} bytes)', ours_log, plain_log, 'plain page', 300)
        report(f'500 KB C++ to highlighted display ({len(cpp.encode())} bytes)', ours_cpp, peer_cpp, 'lang-cpp', 250)
        print('  samples: program log %s; plain log %s; program cpp %s; lang-cpp %s' % (ours_log, plain_log, ours_cpp, peer_cpp))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
