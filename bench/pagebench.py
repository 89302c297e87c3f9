# Shared parts of the editor page's benchmark scripts: a host process whose standard output carries one
# "FVBENCH {json}" line with the figures, and the plain WebKitGTK peer pages built from a small entry module
# with the page build's own packages (esbuild and CodeMirror from its node_modules; nothing is fetched).
import json
import os
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, '..', 'tests', 'Apps', 'Folvia', 'web', 'tools')


class Host:
    """A started program or page host; wait() returns the value of its "FVBENCH" line."""

    def __init__(self, argv, env):
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        self.samples = None
        self.done = threading.Event()
        self.output = []
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for raw in self.proc.stdout:
            line = raw.decode('utf-8', 'replace')
            self.output.append(line)
            at = line.find('FVBENCH ')
            if at >= 0:
                self.samples = json.loads(line[at + 8:])
                self.done.set()

    def wait(self, timeout=180):
        ok = self.done.wait(timeout)
        self.proc.kill()
        self.proc.wait()
        if not ok:
            sys.stderr.write(''.join(self.output[-40:]))
            raise RuntimeError('no samples')
        return self.samples


def peer_page_run(root, name, entry, text, start_call, modules, env, timeout=180):
    """Bundles |entry| (an ES module importing the page build's packages) into a page of its own in
    root/NAME, with |text| in window.__peerText, shows it in a plain WebKitGTK window and returns what its
    FVBENCH line says. |start_call| is the script the page runs a second after loading."""
    peer = os.path.join(root, name)
    os.makedirs(peer)
    with open(os.path.join(peer, 'entry.mjs'), 'w') as f:
        f.write(entry)
    build = (f"require({json.dumps(os.path.join(modules, 'esbuild'))}).build({{ entryPoints: [{json.dumps(os.path.join(peer, 'entry.mjs'))}], bundle: true, format: 'iife',"
             f" minify: true, outfile: {json.dumps(os.path.join(peer, 'peer.js'))}, nodePaths: [{json.dumps(modules)}],"
             " logLevel: 'error' }).catch(() => process.exit(1));\n")
    with open(os.path.join(peer, 'build.cjs'), 'w') as f:
        f.write(build)
    subprocess.run(['node', os.path.join(peer, 'build.cjs')], check=True, env=env)
    with open(os.path.join(peer, 'text.js'), 'w') as f:
        f.write('window.__peerText = ' + json.dumps(text) + ';\n')
    with open(os.path.join(peer, 'index.html'), 'w') as f:
        f.write('<!doctype html><html><head><meta charset="utf-8"><style>html,body{height:100%;margin:0}'
                '.cm-editor{height:100%}</style></head><body><script src="text.js"></script>'
                f'<script src="peer.js"></script><script>setTimeout(() => {{ {start_call} }}, 1000);'
                '</script></body></html>')
    argv = ['/usr/bin/python3', os.path.join(TOOLS, 'plain-host.py'), peer, '--title', name]
    return Host(argv, env).wait(timeout)
