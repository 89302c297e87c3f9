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
# - two_close_requests: a burst of typing followed at once by two close requests (SIGTERM and SIGHUP 5 ms and
#   150 ms apart, as a log-out sends them; the page's close button clicked twice; Alt+F4 twice): the second
#   request ends nothing before the page handed the burst over, and the restart shows every key.
# - stalled_page: the page's web process stopped for 2 s, and for 7 s (beyond the close's own 5 s wait), with
#   keys typed and SIGTERM sent while it is stopped: the program waits for the page, ends once the page
#   answers, and the restart shows every key.
# - silent_page_given_up: the page's web process stopped for good, then SIGTERM: the program ends once the page
#   has said nothing for the bound (30 s), the log says why, and the next start says that the last keys typed
#   may be missing (once).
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
from pagegui import WAIT_SLACK, GuiError, flow_main, fnv1a, keep_shot, xdotool  # noqa: E402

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


CLOSE_WAIT = 5  # seconds a close waits for the page before it ends with what the store holds
PAGE_SILENT_MAX = 30  # seconds a close waits for a page that says nothing while it may hold edits
BACKUPS = ('.local', 'share', 'Penmora', 'backup')


def web_processes(pid):
    """The web processes (the page's) below the program |pid|, by pid."""
    children = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat') as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index('(') + 1:stat.rindex(')')]
        parent = int(stat[stat.rindex(')') + 2:].split()[1])
        children.setdefault(parent, []).append((int(entry), name))
    found = []
    todo = [pid]
    while todo:
        for child, name in children.get(todo.pop(), []):
            todo.append(child)
            if name.startswith('WebKitWebProces'):
                found.append(child)
    return found


def stop_page(s):
    """Stops the page's web process of session |s| (SIGSTOP); answers its pids."""
    pids = web_processes(s.proc.pid)
    if not pids:
        raise GuiError('no web process found below the program')
    for pid in pids:
        os.kill(pid, signal.SIGSTOP)
    return pids


def signal_pids(pids, number):
    for pid in pids:
        try:
            os.kill(pid, number)
        except ProcessLookupError:
            pass


def ends_by_itself(s, what, timeout):
    """Waits until the program of session |s| ends by itself with 0 after |what|."""
    try:
        code = s.proc.wait(timeout)
    except subprocess.TimeoutExpired:
        raise GuiError(f'the program did not end after {what}\n' + s.log())
    if code != 0:
        raise GuiError(f'the program ended with {code} after {what}\n' + s.log())
    s.proc = None


def keeps_the_file(path, original, what):
    with open(path, 'rb') as f:
        if f.read() != original.encode():
            raise GuiError(f'{what} changed the file on disk')


def fresh_profile(s):
    """Ends the program and drops the store's data, so the next round starts from the file again."""
    s.kill()
    shutil.rmtree(os.path.join(s.home, '.local', 'share'), ignore_errors=True)


def signals_apart(first, second, gap):
    def send(s):
        s.proc.send_signal(first)
        time.sleep(gap)
        s.proc.send_signal(second)
    return send


def over_close_button(s):
    """Puts the pointer over the page's own close button (before the typing, so that the click comes at once)."""
    x, y = s.target('action:close')
    xdotool('mousemove', '--window', s.window, x, y)


def close_button_twice(s):
    """Clicks the page's own close button twice, as an impatient person does."""
    xdotool('click', '--repeat', 2, '--delay', 80, 1)


def alt_f4_twice(s):
    """Asks the desktop to close the window twice, 30 ms apart (each reaches the program as a close request)."""
    xdotool('key', '--clearmodifiers', '--delay', 30, 'alt+F4', 'alt+F4')


# What is done, its name, what readies it before the typing, and the requests.
TWO_REQUESTS = (
    ('SIGTERM then SIGHUP 5 ms later', 'sigterm_sighup_5ms', None,
     signals_apart(signal.SIGTERM, signal.SIGHUP, 0.005)),
    ('SIGTERM then SIGHUP 150 ms later', 'sigterm_sighup_150ms', None,
     signals_apart(signal.SIGTERM, signal.SIGHUP, 0.15)),
    ('the close button clicked twice', 'close_button_twice', over_close_button, close_button_twice),
    ('Alt+F4 twice', 'alt_f4_twice', None, alt_f4_twice),
)


def flow_two_close_requests(s):
    path = os.path.join(s.root, 'twice.txt')
    original = 'before the burst\n'
    failures = []
    for what, name, prepare, send in TWO_REQUESTS:
        burst = f'typed just before {name} ends it'
        open_at_end(s, path, original)
        if prepare:
            prepare(s)
        s.type(burst)
        # Keys the page has not taken yet are nobody's to keep: the requests come the moment the page shows the
        # burst, well within the idle flush's 400 ms (whether the store was sent it already is noted).
        s.wait(lambda st: st['text'] == original + burst, 10, 'the burst in the page')
        already = backup_holds(os.path.join(s.home, *BACKUPS), original + burst)
        send(s)
        ends_by_itself(s, what, 15 * WAIT_SLACK)
        keeps_the_file(path, original, what)
        restored = restored_text(s, original)
        keep_shot(s, f'{name}_restored')
        if restored != original + burst:
            failures.append(f'after {what} the restart shows {restored!r}, typed {original + burst!r}')
        elif already:
            print(f'{what}: the store held the burst before the requests; this round shows little')
        fresh_profile(s)
    if failures:
        raise GuiError('; '.join(failures))


def flow_stalled_page(s):
    path = os.path.join(s.root, 'stalled.txt')
    original = 'before the stall\n'
    failures = []
    for stall in (2, CLOSE_WAIT + 2):
        burst = f'taken before a {stall} s stall'
        more = ', typed during it'
        open_at_end(s, path, original)
        s.type(burst)
        s.wait(lambda st: st['text'] == original + burst, 10, 'the burst in the page')
        stopped = stop_page(s)
        try:
            # These keys wait for the page in the window; the page takes them once it runs again.
            s.type(more)
            s.proc.send_signal(signal.SIGTERM)
            time.sleep(stall)
            if s.proc.poll() is not None:
                raise GuiError(f'the program ended ({s.proc.returncode}) while its page was stopped for {stall} s'
                               f' with edits not handed over\n' + s.log())
        finally:
            signal_pids(stopped, signal.SIGCONT)
        ends_by_itself(s, f'SIGTERM during a {stall} s stall of the page', 15 * WAIT_SLACK)
        keeps_the_file(path, original, f'SIGTERM during a {stall} s stall')
        restored = restored_text(s, original)
        keep_shot(s, f'stall_{stall}s_restored')
        if restored != original + burst + more:
            failures.append(f'after a {stall} s stall the restart shows {restored!r}, typed '
                            f'{original + burst + more!r}')
        fresh_profile(s)
    if failures:
        raise GuiError('; '.join(failures))


def flow_silent_page_given_up(s):
    path = os.path.join(s.root, 'silent.txt')
    original = 'before the page stopped\n'
    open_at_end(s, path, original)
    s.type('typed, then the page stops')
    s.wait(lambda st: st['text'].startswith(original + 'typed'), 10, 'the typing in the page')
    stopped = stop_page(s)
    started = time.monotonic()
    s.proc.send_signal(signal.SIGTERM)
    try:
        ends_by_itself(s, 'SIGTERM to a program whose page stopped for good', PAGE_SILENT_MAX + 15 * WAIT_SLACK)
    finally:
        signal_pids(stopped, signal.SIGKILL)
    took = time.monotonic() - started
    if took < PAGE_SILENT_MAX - 1:
        raise GuiError(f'the program gave its page up after {took:.1f} s, before the bound of {PAGE_SILENT_MAX} s')
    with s.lock:
        said = [line for line in s.lines if 'has said nothing for' in line]
    if not said:
        raise GuiError('the log does not say why the program ended\n' + s.log())
    print(f'silent_page_given_up: ended after {took:.1f} s; the log: {said[-1]}')
    keeps_the_file(path, original, 'the end without the page')
    s.start()
    st = s.wait(lambda st: 'may be missing' in st['endBar'], 20, 'the notice of the end without the page')
    keep_shot(s, 'end_without_page_told')
    if 'had not answered for 30 s' not in st['endBar'] and '30 秒' not in st['endBar']:
        raise GuiError(f'the notice does not say how long the page was silent: {st["endBar"]!r}')
    s.click('action:closeEndBar')
    s.wait(lambda st: not st['endBar'], 10, 'the notice closed')
    s.stop()
    s.start()
    time.sleep(1)
    if s.state()['endBar']:
        raise GuiError(f'the notice came again at the start after: {s.state()["endBar"]!r}')


FLOWS = {
    'long_document_changes': flow_long_document_changes,
    'steady_typing_kill9': flow_steady_typing_kill9,
    'close_signals_after_burst': flow_close_signals_after_burst,
    'close_signal_in_open_dialog': flow_close_signal_in_open_dialog,
    'two_close_requests': flow_two_close_requests,
    'stalled_page': flow_stalled_page,
    'silent_page_given_up': flow_silent_page_given_up,
}

if __name__ == '__main__':
    sys.exit(flow_main(FLOWS, graceful_stop=False))
