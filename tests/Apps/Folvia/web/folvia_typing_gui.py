#!/usr/bin/python3
# Typing into a long document in the real program: what the page sends to the store after each pause is the
# typed changes, not the whole text again (sending 3 MB both ways on every pause stalled the keys typed
# meanwhile), and the store still holds every change: after kill -9 the restart shows the typed text from the
# hot backup.
# Usage: folvia_typing_gui.py --program FOLVIA --driver gui-driver.js long_document_changes
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pagegui import GuiError, flow_main  # noqa: E402

LINES = 100000  # about 3.2 MB, under the store's 4 MiB large-file threshold: an editable tab
SMALL_REQUEST = 16384  # bytes: a flush of a few typed keys is far below this; the whole text is 3.2 MB
FLUSH_WAIT = 15  # seconds a pause may take until its flush is answered

# Appended to the test driver: every flush request the page sends, as "FVFLUSH [method, bytes]" lines.
RECORDER = r'''
(function () {
  const velora = window.velora;
  const invoke = velora.invoke.bind(velora);
  velora.invoke = function (name, args) {
    if (name === 'folvia.updateContent' || name === 'folvia.applyEdits')
      console.log('FVFLUSH ' + JSON.stringify([name, JSON.stringify(args || {}).length]));
    return invoke(name, args);
  };
})();
'''


def fnv1a(text):
    """The driver's hash of a text (32-bit FNV-1a over UTF-16 units; the texts here are ASCII)."""
    h = 0x811c9dc5
    for ch in text:
        h = ((h ^ ord(ch)) * 0x01000193) & 0xFFFFFFFF
    return format(h, 'x')


def flushes(s):
    with s.lock:
        lines = list(s.all_lines)
    out = []
    for line in lines:
        at = line.find('FVFLUSH ')
        if at >= 0:
            out.append(json.loads(line[at + 8:]))
    return out


def wait_flushes(s, count):
    deadline = time.monotonic() + FLUSH_WAIT
    while time.monotonic() < deadline:
        found = flushes(s)
        if len(found) >= count:
            return found
        time.sleep(0.1)
    raise GuiError(f'{count} flushes expected, seen {flushes(s)}')


def backup_holds(folder, expected):
    if not os.path.isdir(folder):
        return False
    # Only finished backups count: the writer's temporary file may be renamed away between the listing and
    # the read.
    for name in os.listdir(folder):
        if not name.endswith('.bak'):
            continue
        try:
            with open(os.path.join(folder, name), encoding='utf-8', errors='replace') as f:
                if f.read() == expected:
                    return True
        except FileNotFoundError:
            continue
    return False


def flow_long_document_changes(s):
    text = ''.join(f'  v{i % 997} = f({i}, "k{i % 89}") + o; // {i + 1}\n' for i in range(LINES))
    path = os.path.join(s.root, 'long.cpp')
    with open(path, 'w') as f:
        f.write(text)
    with open(s.driver, 'a') as f:
        f.write(RECORDER)
    # Every output line is kept (the session keeps only the last ones).
    s.all_lines = []
    read = s._read

    def keep_all(proc):
        for raw in proc.stdout:
            line = raw.decode('utf-8', 'replace')
            with s.lock:
                s.all_lines.append(line.rstrip())
            if 'FVTEST ' in line:
                try:
                    value = json.loads(line[line.find('FVTEST ') + 7:])
                except ValueError:
                    continue
                if isinstance(value, dict):
                    with s.lock:
                        s.latest = value
    s._read = keep_all
    try:
        s.start(path)
    finally:
        s._read = read
    s.wait(lambda st: st['textLength'] == len(text), 60, 'the long document')
    s.click('line:1')  # the content's centre lies far below the window in a long document
    s.key('ctrl+End')
    typed = ''
    for word in ('alpha ', 'beta ', 'gamma'):
        before = len(flushes(s))
        s.type(word)
        typed += word
        s.wait(lambda st: st['textLength'] == len(text) + len(typed), 10, f'{typed!r} typed')
        wait_flushes(s, before + 1)
    sent = flushes(s)
    big = [f for f in sent if f[1] >= SMALL_REQUEST]
    if big:
        raise GuiError(f'a pause sent the whole text again: {sent}')
    # The store writes the hot backup as it takes each flush: once it holds the typed text, kill -9 loses
    # nothing.
    expected = text + typed
    backups = os.path.join(s.home, '.local', 'share', 'Penmora', 'backup')
    deadline = time.monotonic() + FLUSH_WAIT
    while not backup_holds(backups, expected):
        if time.monotonic() > deadline:
            raise GuiError(f'no hot backup in {backups} holds the typed text')
        time.sleep(0.1)
    s.kill()
    s.start()
    s.wait(lambda st: st['textLength'] == len(expected) and st['textHash'] == fnv1a(expected) and
           any(t['dirty'] for t in st['tabs']), 60, 'the typed text after kill -9 and a restart')


FLOWS = {'long_document_changes': flow_long_document_changes}

if __name__ == '__main__':
    sys.exit(flow_main(FLOWS, graceful_stop=False))
