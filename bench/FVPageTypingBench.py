#!/usr/bin/python3
# Typing latency of the editor page on a 100,000-line document: keydown to the next painted frame, measured in
# the page (tests/Apps/Folvia/web/tools/bench-driver.js) while xdotool types at a fixed rate. Once in the program
# (page + native bridge) and once in a plain WebKitGTK window showing the same page with an in-page stand-in
# bridge (the peer: the same editor setup without the bridge). Keys come in bursts of --burst keys with a
# pause of --pause ms between bursts, longer than the page's idle flush, so that the first keys of each burst
# arrive while the edits typed before the pause are being sent to the store (a burst as long as --keys types
# without pauses). Prints median, p95 and p99 of each and the ratios.
# Run in a display with a window manager, e.g. under tools/with-gui-display.sh.
# Usage: FVPageTypingBench.py --program FOLVIA --page-dir BUILD/web [--keys N] [--delay MS] [--burst N]
#        [--pause MS]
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

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, '..', 'tests', 'Apps', 'Folvia', 'web', 'tools')
WARM_UP = 10  # first samples dropped (layout and caches settle)


def document_text():
    # Under the store's 4 MiB large-file threshold (3.7 MiB), so the program opens it as an editable tab.
    return ''.join(f'  v{i % 997} = f({i}, "k{i % 89}") + o; // {i + 1}\n' for i in range(100000))


class Host:
    def __init__(self, argv, env, name=None):
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        self.name = name
        self.samples = []
        self.output = []
        self.ready = threading.Event()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for raw in self.proc.stdout:
            line = raw.decode('utf-8', 'replace')
            at = line.find('FVBENCH ')
            if at < 0:
                self.output = self.output[-40:] + [line]
                continue
            body = line[at + 8:].strip()
            if body == 'ready':
                self.ready.set()
            else:
                self.samples = json.loads(body)

    def window(self):
        args = ['--name', self.name] if self.name else ['--pid', str(self.proc.pid)]
        for _ in range(200):
            out = subprocess.run(['xdotool', 'search', '--onlyvisible', *args], capture_output=True, text=True).stdout.split()
            if out:
                return out[-1]
            time.sleep(0.1)
        raise RuntimeError('window not found')

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def measure(host, keys, delay, burst, pause):
    if not host.ready.wait(180):
        raise RuntimeError('the page did not get ready:\n' + ''.join(host.output))
    window = host.window()
    subprocess.run(['xdotool', 'windowactivate', '--sync', window])
    subprocess.run(['xdotool', 'mousemove', '--window', window, '400', '300', 'click', '1'])
    subprocess.run(['xdotool', 'key', 'ctrl+End'])
    time.sleep(0.5)
    text = ('abcdefghij' * ((keys + 9) // 10))[:keys]
    for at in range(0, keys, burst):
        if at:
            time.sleep(pause / 1000)
        subprocess.run(['xdotool', 'type', '--delay', str(delay), text[at:at + burst]])
    deadline = time.monotonic() + 10
    want = (keys // 20) * 20
    while len(host.samples) < want and time.monotonic() < deadline:
        time.sleep(0.1)
    samples = host.samples[WARM_UP:]
    if len(samples) < 20:
        raise RuntimeError(f'only {len(host.samples)} samples')
    return samples


def summary(samples):
    ordered = sorted(samples)
    return (statistics.median(ordered), ordered[int(0.95 * (len(ordered) - 1))],
            ordered[int(0.99 * (len(ordered) - 1))])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--program', required=True)
    parser.add_argument('--page-dir', required=True)
    parser.add_argument('--keys', type=int, default=200)
    parser.add_argument('--delay', type=int, default=60)
    parser.add_argument('--burst', type=int, default=10)
    parser.add_argument('--pause', type=int, default=600)
    opts = parser.parse_args()
    opts.page_dir = os.path.abspath(opts.page_dir)  # the plain host loads it as a file: address
    root = tempfile.mkdtemp(prefix='page-bench-')
    try:
        for sub in ('home', 'runtime'):
            os.makedirs(os.path.join(root, sub), mode=0o700)
        doc = os.path.join(root, 'typing.cpp')
        with open(doc, 'w') as f:
            f.write(document_text())
        driver = os.path.join(root, 'bench-driver.js')
        shutil.copyfile(os.path.join(TOOLS, 'bench-driver.js'), driver)
        os.chmod(driver, stat.S_IRUSR | stat.S_IWUSR)
        env = dict(os.environ, HOME=os.path.join(root, 'home'), XDG_CONFIG_HOME=os.path.join(root, 'home/.config'),
                   XDG_DATA_HOME=os.path.join(root, 'home/.local/share'), XDG_RUNTIME_DIR=os.path.join(root, 'runtime'),
                   TMPDIR=root, VELORA_TEST_DRIVER=driver, GDK_BACKEND='x11', NO_AT_BRIDGE='1')
        results = {}
        program = Host([opts.program, doc], env)
        try:
            results['program'] = measure(program, opts.keys, opts.delay, opts.burst, opts.pause)
        finally:
            program.stop()
        plain = Host(['/usr/bin/python3', os.path.join(TOOLS, 'plain-host.py'), opts.page_dir,
                      '--start', os.path.join(TOOLS, 'fake-bridge.js'), '--start', os.path.join(TOOLS, 'bench-fixture.js'),
                      '--end', os.path.join(TOOLS, 'bench-driver.js'), '--title', 'plain-page-bench'], env, 'plain-page-bench')
        try:
            results['plain page'] = measure(plain, opts.keys, opts.delay, opts.burst, opts.pause)
        finally:
            plain.stop()
        (pm, pp, pq), (bm, bp, bq) = summary(results['program']), summary(results['plain page'])
        print(f'typing latency, 100,000 lines, {opts.keys} keys every {opts.delay} ms in bursts of {opts.burst}, '
              f'{opts.pause} ms apart')
        for name, (median, p95, p99) in (('program   ', (pm, pp, pq)), ('plain page', (bm, bp, bq))):
            count = len(results[name.strip()])
            print(f'  {name}: median {median:.2f} ms, p95 {p95:.2f} ms, p99 {p99:.2f} ms ({count} samples)')
        print(f'  ratio     : median {pm / bm:.2f}x, p95 {pp / bp:.2f}x, p99 {pq / bq:.2f}x')
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
