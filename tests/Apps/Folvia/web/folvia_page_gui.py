#!/usr/bin/python3
# The editor page in the real program, one flow per run (CTest runs each as its own test under
# tools/run-gui-tests.sh). Results are checked against Debian tools: iconv and unix2dos for encodings and line
# ends, grep for large-file search and extraction, an independent python implementation of the encrypted
# format for encrypted saves.
# Usage: folvia_page_gui.py --program FOLVIA --driver gui-driver.js FLOW
import os
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pagegui import WAIT_SLACK, GuiError, flow_main, fnv1a, run, xdotool  # noqa: E402


def iconv(text, encoding):
    return run('iconv', '-f', 'UTF-8', '-t', encoding, input=text.encode('utf-8')).stdout


def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)
    return path


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def expect_equal(actual, expected, what):
    if actual != expected:
        raise GuiError(f'{what}: got {actual!r:.400}, expected {expected!r:.400}')


def wait_saved(session, path, expected, what):
    deadline = time.monotonic() + 10 * WAIT_SLACK
    while time.monotonic() < deadline:
        if os.path.exists(path) and read(path) == expected:
            return
        time.sleep(0.1)
    raise GuiError(f'{what}: {path} holds {read(path)[:200] if os.path.exists(path) else "nothing"!r}, '
                   f'expected {expected[:200]!r}')


def open_through_dialog(s, path):
    s.menu('file', 'open')
    s.choose_file('^Open$', path)
    return s.wait(lambda st: any(t['path'] == path for t in st['tabs']) and st['active'] and
                  next(t for t in st['tabs'] if t['id'] == st['active'])['path'] == path, 20, f'{path} to open')


# Flows.

def flow_gbk_two_cursors(s):
    """Open a GBK file through the open dialog, type with two cursors, Ctrl+S: the bytes equal iconv's."""
    text = '第一行文本\n第二行文本\n'
    path = write(os.path.join(s.root, 'gbk.txt'), iconv(text, 'GBK'))
    s.start()
    open_through_dialog(s, path)
    s.wait(lambda st: st['text'] == text and s.active_tab()['encoding'] == 'GBK', 10, 'the GBK text')
    s.click('line:1')
    s.click('line:2', modifiers='ctrl')
    s.wait(lambda st: len(st['selections']) == 2, 5, 'two cursors')
    s.type('AB')
    expected = 'AB第一行文本\nAB第二行文本\n'
    s.wait(lambda st: st['text'] == expected, 5, 'the typed text at both cursors')
    s.key('ctrl+s')
    wait_saved(s, path, iconv(expected, 'GBK'), 'GBK save')


def flow_reopen_big5_sjis(s):
    """Reopen Big5 and Shift-JIS files in their encodings; saving keeps each encoding's bytes."""
    cases = [('big5.txt', '繁體中文測試\n', 'Big5', 'BIG5'), ('sjis.txt', '日本語のテキスト\n', 'Shift-JIS', 'SHIFT_JIS')]
    files = [write(os.path.join(s.root, name), iconv(text, enc)) for name, text, _, enc in cases]
    s.start()
    for path, (name, text, encoding, iconv_name) in zip(files, cases):
        open_through_dialog(s, path)
        s.menu('encoding', 'reopen:' + encoding)
        s.wait(lambda st: st['text'] == text and s.active_tab()['encoding'] == encoding, 10, f'{name} in {encoding}')
        s.click('line:1')
        s.key('Home')
        s.type('X')
        s.wait(lambda st: st['text'] == 'X' + text, 5, 'the typed letter')
        s.key('ctrl+s')
        wait_saved(s, path, iconv('X' + text, iconv_name), f'{encoding} save')


def flow_utf16_crlf(s):
    """Save a UTF-8 file as UTF-16LE with CRLF: equal to unix2dos + iconv (with the byte-order mark)."""
    text = 'line one\nзвезда ★\n末行\n'
    path = write(os.path.join(s.root, 'plain.txt'), text.encode('utf-8'))
    dos = os.path.join(s.root, 'dos.txt')
    write(dos, text.encode('utf-8'))
    run('unix2dos', '-q', dos)
    expected = b'\xff\xfe' + run('iconv', '-f', 'UTF-8', '-t', 'UTF-16LE', dos).stdout
    s.start(path)
    s.wait(lambda st: st['text'] == text, 10, 'the UTF-8 text')
    s.menu('encoding', 'convert:UTF-16LE')
    s.wait(lambda st: s.active_tab()['encoding'] == 'UTF-16LE', 5, 'the target encoding')
    s.menu('encoding', 'eol:CRLF')
    s.wait(lambda st: s.active_tab()['eol'] == 'CRLF', 5, 'the target line ends')
    s.key('ctrl+s')
    wait_saved(s, path, expected, 'UTF-16LE CRLF save')


def flow_new_tab_save(s):
    """A new tab, typing, Ctrl+S: the save dialog writes the file."""
    target = os.path.join(s.root, 'typed.txt')
    s.start()
    s.key('ctrl+n')
    s.wait(lambda st: len(st['tabs']) >= 2 and st['text'] == '', 5, 'a new empty tab')
    s.click('editor')
    s.type('hello page')
    s.wait(lambda st: st['text'] == 'hello page', 5, 'the typed text')
    s.key('ctrl+s')
    s.choose_file('^Save$', target, save=True)
    wait_saved(s, target, b'hello page', 'untitled save')
    s.wait(lambda st: s.active_tab()['path'] == target and not s.active_tab()['dirty'], 10, 'the tab to take the file')


PEER = r'''
import sys, struct
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'ZVENC1\0\0'
count = struct.unpack('<I', data[8:12])[0]
salt, nonce, tag, body = data[12:28], data[28:40], data[40:56], data[56:]
key = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=count).derive(sys.argv[2].encode())
sys.stdout.buffer.write(AESGCM(key).decrypt(nonce, body + tag, data[:40]))
'''


def password_dialog(s, password, twice):
    s.wait(lambda st: st['dialog'] is not None and 'dialogInput:0' in st['targets'], 10, 'the password dialog')
    s.click('dialogInput:0')
    s.type(password)
    if twice:
        s.click('dialogInput:1')
        s.type(password)
    s.key('Return')


def flow_encrypted(s):
    """Save encrypted, decrypt with the peer; close, reopen locked; a wrong password, the right one; lock."""
    text = 'secret ledger\nline two\n'
    plain = write(os.path.join(s.root, 'ledger.txt'), text.encode('utf-8'))
    vault = os.path.join(s.root, 'ledger.zvenc')
    s.start(plain)
    s.wait(lambda st: st['text'] == text, 10, 'the plain text')
    s.menu('file', 'saveEncrypted')
    password_dialog(s, 'pa55-word', twice=True)
    s.choose_file('zvenc', vault, save=True)
    deadline = time.monotonic() + 15 * WAIT_SLACK
    while not os.path.exists(vault) and time.monotonic() < deadline:
        time.sleep(0.1)
    peer = subprocess.run(['/usr/bin/python3', '-c', PEER, vault, 'pa55-word'], capture_output=True)
    expect_equal(peer.stdout, text.encode('utf-8'), 'peer decryption of the saved file')
    # Close the encrypted tab and open the file again: it comes back locked.
    s.wait(lambda st: s.active_tab()['path'] == vault, 10, 'the tab to name the encrypted file')
    s.menu('file', 'close')
    s.wait(lambda st: all(t['path'] != vault for t in st['tabs']), 10, 'the tab to close')
    open_through_dialog(s, vault)
    s.wait(lambda st: s.active_tab()['locked'] and st['lockBar'] and st['text'] == '', 10, 'a locked tab')
    s.click('action:unlock')
    password_dialog(s, 'wrong', twice=False)
    st = s.wait(lambda st: st['dialog'] and '密码错误' in st['dialog'] or (st['dialog'] and 'wrong password' in st['dialog']), 20, 'the wrong-password error')
    s.key('Return')  # closes the message; the password is asked again
    password_dialog(s, 'pa55-word', twice=False)
    s.wait(lambda st: st['text'] == text and not s.active_tab()['locked'] and st['dialog'] is None, 20, 'the unlocked text')
    s.menu('file', 'lock')
    s.wait(lambda st: s.active_tab()['locked'] and st['text'] == '', 10, 'the tab locked again')


def make_log(path, lines):
    levels = ['INFO', 'DEBUG', 'WARN', 'INFO', 'ERROR']
    with open(path, 'w', encoding='utf-8') as f:
        for i in range(lines):
            level = levels[i % 5] if i % 997 else 'FATAL'
            extra = ' disk quota exceeded' if i % 1499 == 7 else ''
            f.write(f'2026-01-02 10:{(i // 60) % 60:02d}:{i % 60:02d}.{i % 1000:03d} [{level}] worker-{i % 17} '
                    f'request {i} took {(i * 7) % 500}ms{extra}\n')


def flow_big_file(s):
    """A 50 MiB log: read-only chunks, next/previous/jump; search hits equal grep -n; extraction equals grep -F."""
    path = os.path.join(s.root, 'big.log')
    make_log(path, 800000)
    size = os.path.getsize(path)
    if size < 50 * 1024 * 1024:
        raise GuiError(f'the generated log is only {size} bytes')
    s.start(path)
    st = s.wait(lambda st: st['big'] and st['big']['offset'] == 0 and st['big']['length'] > 0, 20, 'the first chunk')
    first_length = st['big']['length']
    if not s.active_tab()['readOnly']:
        raise GuiError('a large-file tab is not read-only')
    s.click('action:next')
    s.wait(lambda st: st['big']['offset'] > 0 and abs(st['big']['offset'] - first_length) < 4096, 10, 'the next chunk')
    s.click('action:prev')
    s.wait(lambda st: st['big']['offset'] == 0, 10, 'the previous chunk')
    s.click('bigInput:0')
    s.key('ctrl+a')
    s.type('50')
    s.click('action:jump')
    s.wait(lambda st: abs(st['big']['offset'] - size // 2) < 8192, 10, 'the chunk at 50 %')
    # Search the whole file: the hits are grep -n's lines.
    query = 'disk quota exceeded'
    grep = run('grep', '-n', '-F', query, path).stdout.decode().splitlines()
    grep_lines = [int(line.split(':', 1)[0]) for line in grep]
    s.click('bigInput:1')
    s.type(query)
    s.key('Return')
    st = s.wait(lambda st: st['search'] is not None, 60, 'the search answer')
    expect_equal(st['search']['lines'], grep_lines[:1000], 'search hit lines')
    expect_equal(st['search']['total'], min(len(grep_lines), 1000), 'search total')
    # A hit loads its chunk and selects its line.
    s.click('hit:3')
    hit_text = grep[3].split(':', 1)[1]
    s.wait(lambda st: st['selectedText'][0] == hit_text, 15, 'the hit line selected')
    # Extraction: a new tab with grep -F's lines, and beside it the count of matching lines, grep -c's.
    big_id = s.active_tab()['id']
    s.click('action:extract')
    extracted = run('grep', '-F', query, path).stdout.decode().rstrip('\n')
    said = f'{len(grep_lines)} matches, all extracted into "filtered_big.log"'
    s.wait(lambda st: s.active_tab()['title'] == 'filtered_big.log' and st['text'] == extracted and st['message'] == said,
           60, 'the extracted lines and their count')
    # Past the 5000 lines an extraction keeps: the tab holds grep's first 5000, and the notice bar says how many
    # lines match (grep -c) and that the list was cut, until it is closed.
    frequent = 'worker-1'
    count = int(run('grep', '-c', '-F', frequent, path).stdout)
    if count <= 5000:
        raise GuiError(f'"{frequent}" is on only {count} lines')
    first = run('grep', '-m', '5000', '-F', frequent, path).stdout.decode().rstrip('\n')
    s.click('tab:' + big_id)
    s.wait(lambda st: st['big'] is not None, 10, 'the large-file tab again')
    s.click('bigInput:1')
    s.key('ctrl+a')
    s.type(frequent)
    s.click('action:extract')
    cut = f'{count} matches; "filtered_big.log" holds only the first 5000 (results truncated)'
    s.wait(lambda st: s.active_tab()['id'] != big_id and st['textLength'] == len(first) and st['textHash'] == fnv1a(first)
           and st['notice'].startswith(cut), 60, 'the first 5000 lines and the words of the cut')
    s.click('action:closeSavedNotice')
    s.wait(lambda st: not st['notice'], 10, 'the notice closed')


def flow_dropped_paths(s):
    """Paths handed over by a second start open as tabs; an .html file opens as text, the page stays."""
    note = write(os.path.join(s.root, 'note.md'), b'# dropped\n')
    page = write(os.path.join(s.root, 'evil.html'), b'<html><body><script>document.title="x"</script>page</body></html>\n')
    s.start()
    second = subprocess.run([s.program, note, page], env=s.env(), cwd=s.root, capture_output=True, timeout=30)
    if second.returncode != 0:
        raise GuiError(f'the second start ended with {second.returncode}')
    st = s.wait(lambda st: {t['path'] for t in st['tabs']} >= {note, page}, 20, 'both dropped files as tabs')
    st = s.wait(lambda st: s.active_tab()['path'] == page and st['text'].startswith('<html>'), 10, 'the html as text')
    if not st['targets'].get('menu:file'):
        raise GuiError('the page is gone after the html file opened')


def window_geometry(window):
    out = subprocess.run(['xdotool', 'getwindowgeometry', '--shell', str(window)], capture_output=True, text=True,
                         check=True).stdout
    values = dict(line.split('=', 1) for line in out.split())
    return int(values['X']), int(values['Y']), int(values['WIDTH']), int(values['HEIGHT'])


def flow_external_drag(s):
    """Files dragged with the mouse from another program's window (a GTK drag source) open as tabs; the .html
    file opens as text and the page stays."""
    note = write(os.path.join(s.root, 'dragged.md'), b'# dragged in\n')
    page = write(os.path.join(s.root, 'evil.html'), b'<html><body><script>document.title="x"</script>page</body></html>\n')
    s.start()
    source = subprocess.Popen(['/usr/bin/python3', os.path.join(os.path.dirname(os.path.abspath(__file__)), 'drag_source.py'),
                               '--title', 'folvia-drag-source', note, page], stdout=subprocess.PIPE, env=s.env(), text=True)
    try:
        if source.stdout.readline().strip() != 'ready':
            raise GuiError('the drag source did not start')
        accepted = threading.Event()

        def watch_source():
            for line in source.stdout:
                if line.strip() == 'accepted':
                    accepted.set()
        threading.Thread(target=watch_source, daemon=True).start()
        window = s.native_dialog('folvia-drag-source')
        sx, sy, sw, sh = window_geometry(window)
        tx, ty, tw, th = window_geometry(s.window)
        # Press on the source, move over the program's editor in steps (the drag starts after a few pixels
        # and the target sees motion), release there.
        xdotool('mousemove', '--sync', sx + sw // 2, sy + sh // 2, 'mousedown', '1')
        target = (tx + tw // 2, ty + th // 2)
        for i in range(1, 21):
            x = sx + sw // 2 + (target[0] - sx - sw // 2) * i // 20
            y = sy + sh // 2 + (target[1] - sy - sh // 2) * i // 20
            xdotool('mousemove', x, y)
            time.sleep(0.05)
        # The button goes up once the program said it takes the drop: on a busy machine its answer to the
        # motion comes late, and a release before it cancels the drag. Small moves keep asking.
        deadline = time.monotonic() + 10 * WAIT_SLACK
        nudge = 0
        while not accepted.wait(0.1) and time.monotonic() < deadline:
            nudge ^= 1
            xdotool('mousemove', target[0] + nudge, target[1])
        xdotool('mouseup', '1')
        s.wait(lambda st: {t['path'] for t in st['tabs']} >= {note, page}, 20, 'both dragged files as tabs')
    finally:
        source.kill()
        source.wait()
    s.focus()
    st = s.wait(lambda st: s.active_tab()['path'] in (note, page), 10, 'a dragged file shown')
    s.click('tab:' + next(t['id'] for t in st['tabs'] if t['path'] == page))
    st = s.wait(lambda st: s.active_tab()['path'] == page and st['text'].startswith('<html>'), 10, 'the html as text')
    if not st['targets'].get('menu:file'):
        raise GuiError('the page is gone after the html file was dropped')


def flow_hot_backup(s):
    """Unsaved text survives closing and restarting."""
    s.start()
    s.click('editor')
    s.type('unsaved words')
    s.wait(lambda st: st['text'] == 'unsaved words', 5, 'the typed text')
    s.stop()
    s.start()
    s.wait(lambda st: any(t['dirty'] for t in st['tabs']) and st['text'] == 'unsaved words', 15, 'the text after the restart')


def flow_reload_offer(s):
    """A file changed by another program offers a reload, which brings in the new text."""
    path = write(os.path.join(s.root, 'watched.txt'), b'first version\n')
    s.start(path)
    s.wait(lambda st: st['text'] == 'first version\n', 10, 'the first text')
    s.wait(lambda st: st['watched'], 10, 'the page to have looked at the file once')
    with open(path, 'ab') as f:
        f.write(b'appended by another program\n')
    os.utime(path, (time.time() + 5, time.time() + 5))
    s.wait(lambda st: st['reloadBar'], 15, 'the reload offer')
    s.click('action:reload')
    s.wait(lambda st: st['text'] == 'first version\nappended by another program\n' and not st['reloadBar'], 10, 'the reloaded text')


FLOWS = {name[5:]: fn for name, fn in globals().items() if name.startswith('flow_')}

if __name__ == '__main__':
    sys.exit(flow_main(FLOWS))
