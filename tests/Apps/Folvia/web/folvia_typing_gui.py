#!/usr/bin/python3
# Typing in the real program, and what of it survives the program's end.
# - long_document_changes: what the page sends to the store after each pause is the typed changes, not the
#   whole text again (sending 3 MB both ways on every pause stalled the keys typed meanwhile), and the store
#   still holds every change: after kill -9 the restart shows the typed text from the hot backup.
# - steady_typing_kill9: a key every 0.3 s for 16 s, never pausing long enough for the idle flush, then kill -9:
#   the restart shows all of it but at most the keys of the last 1.5 s.
# - close_signals_after_burst: a burst of typing followed at once by SIGTERM, SIGHUP or SIGINT: the program
#   ends by itself, the file on disk keeps its bytes, and the restart shows every key.
# - close_signal_in_open_dialog: SIGTERM while the Open dialog is shown ends the program as a close does (the
#   dialog cancelled), and the restart shows the unsaved text.
# FOLVIA_SHOT_DIR names a folder that receives the screenshots of the restored text (none when unset).
# Usage: folvia_typing_gui.py --program FOLVIA --driver gui-driver.js FLOW
import json
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pagegui import WAIT_SLACK, GuiError, flow_main, keep_shot, xdotool  # noqa: E402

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


KEY_GAP = 0.3  # seconds between two keys of steady typing: shorter than the page's idle flush
STEADY_KEYS = 54  # 16 s of steady typing
MAX_WAIT = 1.5  # seconds of typing a kill -9 may lose at most
# The keys of MAX_WAIT, and the one whose flush was on its way when the process died.
STEADY_MAX_LOST = int(MAX_WAIT / KEY_GAP) + 1
LETTERS = 'abcdefghijklmnopqrstuvwxyz'


def open_at_end(s, path, text):
    """Starts the program on |path| (holding |text|) and puts the caret at the end of the text."""
    with open(path, 'w') as f:
        f.write(text)
    s.start(path)
    s.wait(lambda st: st['text'] == text, 30, 'the document')
    s.click('line:1')
    s.key('ctrl+End')


def restored_text(s, original):
    """Restarts the program on its session and answers the restored tab's text once it shows."""
    s.start()
    state = s.wait(lambda st: isinstance(st['text'], str) and st['text'].startswith(original), 60,
                   'the restored tab')
    return state['text']


def flow_steady_typing_kill9(s):
    original = 'steady typing:\n'
    path = os.path.join(s.root, 'steady.txt')
    open_at_end(s, path, original)
    typed = ''
    start = time.monotonic()
    for i in range(STEADY_KEYS):
        # Each key at its place in the rhythm, whatever the previous one cost.
        time.sleep(max(0.0, start + i * KEY_GAP - time.monotonic()))
        letter = LETTERS[i % len(LETTERS)]
        xdotool('type', '--delay', 0, letter)
        typed += letter
    s.kill()
    restored = restored_text(s, original)
    keep_shot(s, 'steady_typing_restored')
    kept = restored[len(original):]
    if not typed.startswith(kept):
        raise GuiError(f'the restored text is not the typed text cut short: {kept!r}, typed {typed!r}')
    lost = len(typed) - len(kept)
    if lost > STEADY_MAX_LOST:
        raise GuiError(f'kill -9 lost {lost} of {len(typed)} keys typed {KEY_GAP} s apart '
                       f'(at most {STEADY_MAX_LOST} allowed): restored {kept!r}')
    if not any(t['dirty'] for t in s.state()['tabs']):
        raise GuiError('the restored tab is not marked unsaved')


def flow_close_signals_after_burst(s):
    path = os.path.join(s.root, 'burst.txt')
    original = 'before the burst\n'
    for number, name in ((signal.SIGTERM, 'SIGTERM'), (signal.SIGHUP, 'SIGHUP'), (signal.SIGINT, 'SIGINT')):
        burst = f'typed just before {name} ends the program'
        open_at_end(s, path, original)
        s.type(burst)
        # Keys the page has not taken yet are nobody's to keep: the signal comes the moment the page shows the
        # burst, well within the idle flush's 400 ms (whether the store was sent it already is noted).
        s.wait(lambda st: st['text'] == original + burst, 10, 'the burst in the page')
        s.proc.send_signal(number)
        already = backup_holds(os.path.join(s.home, '.local', 'share', 'Penmora', 'backup'), original + burst)
        try:
            code = s.proc.wait(15 * WAIT_SLACK)
        except subprocess.TimeoutExpired:
            raise GuiError(f'the program did not end after {name}')
        if code != 0:
            raise GuiError(f'the program ended with {code} after {name}')
        s.proc = None
        with open(path, 'rb') as f:
            if f.read() != original.encode():
                raise GuiError(f'{name} changed the file on disk')
        restored = restored_text(s, original)
        keep_shot(s, f'{name.lower()}_restored')
        if restored != original + burst:
            raise GuiError(f'after {name} the restart shows {restored!r}, typed {original + burst!r}')
        if already:
            print(f'{name}: the store held the burst before the signal; this round shows little')
        # The next round starts from the file again, without the restored tab.
        s.kill()
        shutil.rmtree(os.path.join(s.home, '.local', 'share'), ignore_errors=True)


def screen_capture(s, path):
    """Captures the whole screen: the window with the native dialog over it."""
    subprocess.run(['import', '-window', 'root', path], env=s.env(), check=False)


def flow_close_signal_in_open_dialog(s):
    """SIGTERM while File > Open shows its dialog: the dialog goes, the program ends by itself as a close
    does, the file keeps its bytes, and the restart shows the unsaved text from the hot backup."""
    path = os.path.join(s.root, 'open.txt')
    original = 'before the dialog\n'
    typed = 'typed, then File > Open'
    open_at_end(s, path, original)
    s.type(typed)
    s.wait(lambda st: st['text'] == original + typed and s.active_tab()['dirty'], 10, 'the typed text')
    s.menu('file', 'open')
    s.native_dialog('^Open$')
    keep_shot(s, 'open_dialog_before_sigterm', screen_capture)
    s.proc.send_signal(signal.SIGTERM)
    try:
        code = s.proc.wait(15 * WAIT_SLACK)
    except subprocess.TimeoutExpired:
        raise GuiError('the program did not end after SIGTERM while its open dialog was shown')
    if code != 0:
        raise GuiError(f'the program ended with {code} after SIGTERM')
    s.proc = None
    with open(path, 'rb') as f:
        if f.read() != original.encode():
            raise GuiError('SIGTERM changed the file on disk')
    restored = restored_text(s, original)
    keep_shot(s, 'open_dialog_sigterm_restored')
    if restored != original + typed:
        raise GuiError(f'the restart shows {restored!r}, typed {original + typed!r}')
    if not s.active_tab()['dirty']:
        raise GuiError('the restored text is not marked unsaved')


FLOWS = {
    'long_document_changes': flow_long_document_changes,
    'steady_typing_kill9': flow_steady_typing_kill9,
    'close_signals_after_burst': flow_close_signals_after_burst,
    'close_signal_in_open_dialog': flow_close_signal_in_open_dialog,
}

if __name__ == '__main__':
    sys.exit(flow_main(FLOWS, graceful_stop=False))
