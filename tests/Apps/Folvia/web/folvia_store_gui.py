#!/usr/bin/python3
# Saving and opening in the real program as a user meets them: a binary file, a file the user may not write, a
# writable file in a folder the user may not write, Save All with a failing save, a file deleted on disk,
# relative paths from two folders, "--diff" handed to a running editor, the hex view of a GBK file, an encoding
# that cannot hold the text, a save over another program's change (times kept), a name made a link to another file, a
# deleted file closed and restored, a full disk, hard links and owners, a full data folder, reloads over unsaved
# text, Save As onto an existing name (the editor's own question, Cancel and Replace), Save As onto a link to a
# file another tab holds unsaved, Save As refused onto a FIFO or a link to a device naming the name chosen, Save Encrypted onto a plain file's own name and beside it, a restored tab whose
# name became a link or whose file holds its backed-up text, Save As from a restored tab that never loaded its file
# onto the file it recorded (kept in a copy first), close requests while the close question about text without a backup is
# shown (an encrypted document, a full or read-only data folder) and its Don't Save, another program's write at
# a save's last moment, Replace in Files over a read-only file and a file with a second name, a path with ".."
# after a linked folder opened, saved and searched, Save As through the person's own folder link and through one
# another account put in a shared folder. File bytes are
# compared with cmp and modes with stat. The permission flows run the program as the unprivileged user "nobody"
# (setpriv), since an administrator writes through every mode; they skip, saying why, when that user cannot be
# used.
# Usage: folvia_store_gui.py --program FOLVIA --driver gui-driver.js FLOW
import argparse
import os
import pwd
import re
import shutil
import signal
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pagegui import WAIT_SLACK, GuiError, Session, failure_text, keep_shot  # noqa: E402

SKIPPED = 77  # CTest's skip code (SKIP_RETURN_CODE)
SESSIONS = []  # every session made, for the removal of its folders at the end


class Skip(Exception):
    pass


def account_words(uid):
    """How the editor names the account |uid| in a refusal, as the password file knows it: "<name>, uid N", or
    "uid N" where the account has no entry."""
    try:
        return f'{pwd.getpwuid(uid).pw_name}, uid {uid}'
    except KeyError:
        return f'uid {uid}'

def write(path, data, mode=None):
    with open(path, 'wb') as f:
        f.write(data)
    if mode is not None:
        os.chmod(path, mode)
    return path


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def cmp_same(a, b):
    """True when cmp(1) finds the two files equal."""
    return subprocess.run(['cmp', '-s', a, b]).returncode == 0


def stat_mode(path):
    return subprocess.run(['stat', '-c', '%a', path], capture_output=True, text=True, check=True).stdout.strip()


def wait_for(predicate, timeout, what):
    # Stretched as the page's own waits are, so that a busy machine meets the same bound.
    deadline = time.monotonic() + timeout * WAIT_SLACK
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.1)
    raise GuiError(f'timed out waiting for {what}')


class UserSession(Session):
    """A session whose program runs as another user (uid and gid given), with its folders made that user's."""

    def __init__(self, program, driver, uid=None, gid=None):
        super().__init__(program, driver)
        SESSIONS.append(self)
        self.uid = uid
        self.gid = gid
        if uid is None:
            return
        # The display's cookie, readable by the user.
        cookie = os.environ.get('XAUTHORITY')
        if cookie and os.path.exists(cookie):
            shutil.copyfile(cookie, os.path.join(self.root, 'xauthority'))
        subprocess.run(['chown', '-R', f'{uid}:{gid}', self.root], check=True)
        os.chmod(self.root, 0o755)

    def env(self):
        env = super().env()
        if self.uid is not None and os.path.exists(os.path.join(self.root, 'xauthority')):
            env['XAUTHORITY'] = os.path.join(self.root, 'xauthority')
        return env

    def start(self, *args, cwd=None):
        import threading
        self.latest = None
        command = [self.program, *args]
        if self.uid is not None:
            command = ['setpriv', f'--reuid={self.uid}', f'--regid={self.gid}', '--clear-groups', '--', *command]
        self.proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=self.env(),
                                     cwd=cwd or self.root)
        threading.Thread(target=self._read, args=(self.proc,), daemon=True).start()
        self.wait(lambda s: s.get('ready') and s.get('shown'), 40, 'the page to be ready')
        self.window = self._find_window()
        self.focus()
        return self


def nobody():
    """The uid and gid of "nobody", or Skip when the flows cannot change user."""
    if os.geteuid() != 0:
        # Not an administrator: modes already bind this user, so the flows run as it.
        return None, None
    try:
        entry = pwd.getpwnam('nobody')
    except KeyError:
        raise Skip('no user "nobody" to run the program as')
    if not shutil.which('setpriv'):
        raise Skip('setpriv is not installed')
    # The program and its page must be readable and runnable by that user.
    probe = subprocess.run(['setpriv', f'--reuid={entry.pw_uid}', f'--regid={entry.pw_gid}', '--clear-groups', '--',
                            'test', '-x', PROGRAM], capture_output=True)
    if probe.returncode != 0:
        raise Skip(f'user "nobody" cannot run {PROGRAM}')
    return entry.pw_uid, entry.pw_gid


def own(path, uid, gid):
    if uid is not None:
        os.chown(path, uid, gid)


def tab_of(state, path):
    return next((t for t in state['tabs'] if t['path'] == path), None)


def second_start(s, *args, cwd):
    """Starts the program again beside the running one (which takes over its files) and checks it ended well."""
    second = subprocess.run([PROGRAM, *args], cwd=cwd, env=s.env(), timeout=30, capture_output=True)
    if second.returncode != 0:
        raise GuiError(f'the second start ended with {second.returncode}')


def diff_pair(s):
    """Writes x.txt and y.txt, alike but for their second line, into the session's folder."""
    return (write(os.path.join(s.root, 'x.txt'), b'same\nleft only\n'),
            write(os.path.join(s.root, 'y.txt'), b'same\nright only\n'))


def wait_for_diff(s):
    """Waits for the diff view of x.txt and y.txt (diff_pair) and returns its text."""
    shown = s.wait(lambda st: st['panels'] and st['panels']['pane'] and 'left only' in st['panels']['pane']['text']
                   and 'right only' in st['panels']['pane']['text'], 20, 'the diff of x.txt and y.txt')
    return shown['panels']['pane']['text']


def screen_capture(s, path):
    """Captures the whole screen of session |s| (the program's window with any native dialog over it)."""
    subprocess.run(['import', '-window', 'root', path], env=s.env(), check=False)


def settled_screen_capture(s, path):
    """Captures the whole screen of session |s| until two captures in a row are alike (the page has painted a
    question it has just opened; a caret's blink aside), for at most 10 s."""
    from PIL import Image, ImageChops
    previous = None
    deadline = time.monotonic() + 10
    while True:
        screen_capture(s, path)
        image = Image.open(path).convert('RGB')
        if previous is not None and previous.size == image.size:
            box = ImageChops.difference(image, previous).getbbox()
            if box is None or (box[2] - box[0]) * (box[3] - box[1]) < 64 * 64:
                return
        if time.monotonic() > deadline:
            return
        previous = image
        time.sleep(0.2)


def stat_of(path, form):
    return subprocess.run(['stat', '-c', form, path], capture_output=True, text=True, check=True).stdout.strip()


def backup_folder(s):
    return os.path.join(s.home, '.local', 'share', 'Penmora', 'backup')


def append_before_rename(folder, name, line):
    """Another program, from a thread: watches |folder| (inotify through libc) and appends |line| to |name| once
    a save closes its new file beside it, the moment right before the save's rename."""
    import ctypes
    import struct
    import threading
    libc = ctypes.CDLL(None, use_errno=True)
    watch = libc.inotify_init1(0)
    if watch < 0 or libc.inotify_add_watch(watch, folder.encode(), 0x8) < 0:  # IN_CLOSE_WRITE
        raise GuiError('inotify is not available')

    def run():
        while True:
            data = os.read(watch, 4096)
            at = 0
            while at < len(data):
                _, _, _, length = struct.unpack_from('iIII', data, at)
                entry = data[at + 16:at + 16 + length].rstrip(b'\0').decode()
                at += 16 + length
                if entry.startswith(name + '.tmp-'):
                    with open(os.path.join(folder, name), 'ab') as f:
                        f.write(line)
                    os.close(watch)
                    return

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread


# Flows.

def flow_binary_read_only(driver):
    """Random bytes with NULs and lone CRs open read-only with a notice; a typed key and Ctrl+S leave every
    byte as it was."""
    s = UserSession(PROGRAM, driver)
    data = bytes((i * 73 + 11) % 256 for i in range(8192)) + b'\x00\rtail\r'
    path = write(os.path.join(s.root, 'blob.bin'), data)
    reference = write(os.path.join(s.root, 'reference.bin'), data)
    try:
        s.start(path)
        s.wait(lambda st: (tab_of(st, path) or {}).get('readOnly') and 'binary file: opened read-only' in st['notice'],
               15, 'the read-only binary tab and its notice')
        s.click('line:1')
        s.type('x')
        s.key('BackSpace', 'ctrl+s')
        time.sleep(1.5)
        if not cmp_same(path, reference):
            raise GuiError('the binary file changed on disk after Ctrl+S')
        # Save Encrypted is offered disabled, as Save is for a large file, and a click on it asks nothing.
        s.click('menu:file')
        st = s.wait(lambda st: 'item:saveEncrypted' in st['targets'], 10, 'the File menu')
        if 'saveEncrypted' not in st['disabledItems']:
            raise GuiError(f'Save Encrypted is offered for a binary tab: disabled are {st["disabledItems"]}')
        keep_shot(s, 'binary_save_encrypted_disabled')
        s.click('item:saveEncrypted')
        time.sleep(1.5)
        st = s.state()
        others = [w for w in xdotool_visible(s) if w != s.window]
        if st['dialog'] or others:
            raise GuiError(f'Save Encrypted on a binary tab asked something: {st["dialog"]!r}, windows {others}')
        if not cmp_same(path, reference) or [n for n in os.listdir(s.root) if n.endswith('.zvenc')]:
            raise GuiError('Save Encrypted on a binary tab wrote a file')
        s.key('Escape')
        s.wait(lambda st: not st['menuOpen'], 10, 'the File menu closed')
    finally:
        s.stop()


def flow_mode_444_refused(driver):
    """A file of mode 444 opens read-only; Ctrl+S refuses with the reason and offers Save As; the file and its
    mode stay."""
    uid, gid = nobody()
    s = UserSession(PROGRAM, driver, uid, gid)
    path = write(os.path.join(s.root, 'protected.txt'), b'protected text\n')
    reference = write(os.path.join(s.root, 'reference.txt'), b'protected text\n')
    own(path, uid, gid)
    os.chmod(path, 0o444)
    try:
        s.start(path)
        s.wait(lambda st: (tab_of(st, path) or {}).get('readOnly') and 'no permission to write' in st['notice'] and
               'action:noticeSaveAs' in st['targets'], 15, 'the read-only mark, the notice and Save As')
        s.click('line:1')
        s.key('ctrl+s')
        time.sleep(1.5)
        if not cmp_same(path, reference) or stat_mode(path) != '444':
            raise GuiError(f'the protected file changed: mode {stat_mode(path)}')
        # Made editable in the page, a save is still refused by the store, with the reason, and Save As offered.
        s.menu('edit', 'readOnly')
        s.wait(lambda st: not tab_of(st, path)['readOnly'], 10, 'the tab made editable')
        s.click('line:1')
        s.type('more ')
        s.key('ctrl+s')
        s.wait(lambda st: 'No permission to write this file (Permission denied)' in st['notice'] and
               'action:noticeSaveAs' in st['targets'], 10, 'the refusal with its reason')
        if not cmp_same(path, reference) or stat_mode(path) != '444':
            raise GuiError(f'the protected file changed: mode {stat_mode(path)}')
    finally:
        s.stop()


def flow_read_only_folder_in_place(driver):
    """A writable file in a folder of mode 555 is saved in place: new bytes, same inode and mode, no temporary
    or kept copy left behind."""
    uid, gid = nobody()
    s = UserSession(PROGRAM, driver, uid, gid)
    folder = os.path.join(s.root, 'locked')
    os.mkdir(folder)
    path = write(os.path.join(folder, 'notes.txt'), b'old line\n', 0o644)
    own(folder, uid, gid)
    own(path, uid, gid)
    os.chmod(folder, 0o555)
    inode = os.stat(path).st_ino
    try:
        s.start(path)
        s.wait(lambda st: st['text'] == 'old line\n' and not tab_of(st, path)['readOnly'], 15, 'the file')
        s.click('lineEnd:1')
        s.type(' new')
        s.key('ctrl+s')
        wait_for(lambda: read(path) == b'old line new\n', 10, 'the new bytes in place')
        expected = write(os.path.join(s.root, 'expected.txt'), b'old line new\n')
        if not cmp_same(path, expected) or os.stat(path).st_ino != inode or stat_mode(path) != '644':
            raise GuiError('the in-place save did not keep the file')
        left = sorted(os.listdir(folder))
        if left != ['notes.txt']:
            raise GuiError(f'files left in the folder: {left}')
        backups = os.path.join(s.home, '.local', 'share', 'Penmora', 'backup')
        kept = [n for n in os.listdir(backups) if n.endswith('.before-save')] if os.path.isdir(backups) else []
        if kept:
            raise GuiError(f'copies of the old bytes left behind: {kept}')
    finally:
        s.stop()
        os.chmod(folder, 0o755)


def flow_save_all_names_failures(driver):
    """Save All with one save failing names that file and its reason; the other file is saved."""
    uid, gid = nobody()
    s = UserSession(PROGRAM, driver, uid, gid)
    good = write(os.path.join(s.root, 'good.txt'), b'good\n', 0o644)
    bad = write(os.path.join(s.root, 'bad.txt'), b'bad\n', 0o644)
    own(good, uid, gid)
    own(bad, uid, gid)
    try:
        s.start(good, bad)
        for path in (good, bad):
            s.wait(lambda st: tab_of(st, path) is not None, 10, f'{path} open')
            s.click('tab:' + tab_of(s.state(), path)['id'])
            s.wait(lambda st: st['shown'] == tab_of(st, path)['id'], 10, f'{path} shown')
            s.click('lineEnd:1')
            s.type('+')
        os.chmod(bad, 0o444)
        s.menu('file', 'saveAll')
        s.wait(lambda st: st['dialog'] and 'bad.txt' in st['dialog'] and 'good.txt' not in st['dialog'] and
               'No permission to write this file (Permission denied)' in st['dialog'], 10, 'the files not saved')
        s.key('Return')
        s.wait(lambda st: not st['dialog'], 10, 'the list of files not saved closed')
        wait_for(lambda: read(good) == b'good+\n', 10, 'good.txt saved')
        if read(bad) != b'bad\n' or stat_mode(bad) != '444':
            raise GuiError('bad.txt changed')
    finally:
        s.stop()


def flow_deleted_on_disk(driver):
    """A file deleted right after it opened shows "deleted on disk"; Save writes it again."""
    s = UserSession(PROGRAM, driver)
    path = write(os.path.join(s.root, 'gone.txt'), b'keep me\n')
    try:
        s.start(path)
        s.wait(lambda st: st['text'] == 'keep me\n', 10, 'the text')
        os.unlink(path)
        s.wait(lambda st: st['reloadBar'] and 'deleted on disk' in st['reloadText'], 15, 'the deleted-on-disk bar')
        s.click('action:saveDeleted')
        wait_for(lambda: os.path.exists(path) and read(path) == b'keep me\n', 10, 'the file written again')
    finally:
        s.stop()


def flow_changed_before_first_poll(driver):
    """A file changed before the page first looked at it (its tab not yet shown) is offered for reload when
    its tab is shown."""
    s = UserSession(PROGRAM, driver)
    early = write(os.path.join(s.root, 'early.txt'), b'first\n')
    shown = write(os.path.join(s.root, 'shown.txt'), b'shown\n')
    try:
        s.start(early, shown)
        s.wait(lambda st: st['text'] == 'shown\n', 10, 'the second file shown')
        write(early, b'first\nchanged early\n')
        s.click('tab:' + tab_of(s.state(), early)['id'])
        s.wait(lambda st: st['text'] == 'first\n', 10, 'the first file shown')
        s.wait(lambda st: st['reloadBar'], 15, 'the reload offer')
    finally:
        s.stop()


def flow_relative_paths(driver):
    """Started in folder A, then "cd B; folvia rel.txt" opens B/rel.txt; a restart from A restores B/rel.txt."""
    s = UserSession(PROGRAM, driver)
    a = os.path.join(s.root, 'A')
    b = os.path.join(s.root, 'B')
    os.mkdir(a)
    os.mkdir(b)
    write(os.path.join(a, 'rel.txt'), b'in A\n')
    target = write(os.path.join(b, 'rel.txt'), b'in B\n')
    try:
        s.start(cwd=a)
        second_start(s, 'rel.txt', cwd=b)
        s.wait(lambda st: st['text'] == 'in B\n' and tab_of(st, target) is not None, 15, 'B/rel.txt open')
        s.stop()
        s.start(cwd=a)
        s.wait(lambda st: tab_of(st, target) is not None and st['text'] == 'in B\n', 15, 'B/rel.txt restored')
    finally:
        s.stop()


def flow_diff_handed_over(driver):
    """A second start with "--diff x y" has the running editor compare x and y, the tabs it opened."""
    s = UserSession(PROGRAM, driver)
    diff_pair(s)
    other = write(os.path.join(s.root, 'other.txt'), b'unrelated\n')
    try:
        s.start(other)
        second_start(s, '--diff', 'x.txt', 'y.txt', cwd=s.root)
        if 'unrelated' in wait_for_diff(s):
            raise GuiError('the diff compared other.txt')
    finally:
        s.stop()


def flow_diff_of_session_tabs(driver):
    """"--diff x y" compares x and y also when the restored session already holds them and other tabs after."""
    s = UserSession(PROGRAM, driver)
    x, y = diff_pair(s)
    z = write(os.path.join(s.root, 'z.txt'), b'third\n')
    try:
        s.start(x, y, z)
        s.wait(lambda st: len([t for t in st['tabs'] if t['path']]) == 3, 15, 'three tabs')
        s.stop()
        s.start('--diff', x, y)
        wait_for_diff(s)
    finally:
        s.stop()


def flow_hex_view_gbk(driver):
    """The hex view of a GBK file shows the file's bytes (D6 D0 for 中), not UTF-8 (E4 B8 AD)."""
    s = UserSession(PROGRAM, driver)
    path = write(os.path.join(s.root, 'gbk.txt'), '中文内容，编码测试\n'.encode('gbk'))
    try:
        s.start(path)
        s.wait(lambda st: (tab_of(st, path) or {}).get('encoding') == 'GBK', 10, 'the GBK tab')
        s.menu('tools', 'hexView')
        s.wait(lambda st: st['panels'] and st['panels']['fields'].get('hexDump'), 10, 'the hex view')
        dump = s.state()['panels']['fields']['hexDump'].upper()
        if 'D6 D0' not in dump or 'E4 B8 AD' in dump:
            raise GuiError(f'the hex view shows {dump[:200]}')
    finally:
        s.stop()


def flow_lossy_encoding_refused(driver):
    """"中文" typed into a Latin-1 file is never saved as "?": Ctrl+S is refused with the count, the first
    character and its line, the file keeps every byte and the tab its text and unsaved mark; converting a UTF-8
    file that holds "café 中文" to ISO-8859-1 is refused the same way and changes nothing."""
    s = UserSession(PROGRAM, driver)
    original = 'café\n'.encode('latin-1')
    latin = write(os.path.join(s.root, 'latin.txt'), original)
    reference = write(os.path.join(s.root, 'latin.ref'), original)
    refusal = '2 characters cannot be written in ISO-8859-1; the first is 中 (U+4E2D) on line 1'
    try:
        s.start(latin)
        s.wait(lambda st: (tab_of(st, latin) or {}).get('encoding') == 'ISO-8859-1', 10, 'the Latin-1 tab')
        s.click('line:1')
        s.key('End')
        s.enter_text(' 中文', lambda st: st['text'] == 'café 中文\n', 'the typed text')
        s.key('ctrl+s')
        s.wait(lambda st: refusal in st['notice'], 10, 'the refusal of the Latin-1 save')
        time.sleep(1)
        keep_shot(s, 'lossy_save_refused')
        if not cmp_same(latin, reference):
            raise GuiError(f'the Latin-1 file changed on disk: {read(latin)!r}')
        tab = tab_of(s.state(), latin)
        if not tab['dirty'] or tab['encoding'] != 'ISO-8859-1' or s.state()['text'] != 'café 中文\n':
            raise GuiError(f'the refused save changed the tab: {tab}')
    finally:
        s.stop()

    s = UserSession(PROGRAM, driver)
    text = 'café 中文\n'.encode('utf-8')
    utf8 = write(os.path.join(s.root, 'utf8.txt'), text)
    reference = write(os.path.join(s.root, 'utf8.ref'), text)
    try:
        s.start(utf8)
        s.wait(lambda st: st['text'] == 'café 中文\n', 10, 'the UTF-8 text')
        s.menu('encoding', 'convert:ISO-8859-1')
        s.wait(lambda st: refusal in st['message'], 10, 'the refusal of the conversion')
        keep_shot(s, 'lossy_conversion_refused')
        tab = tab_of(s.state(), utf8)
        if tab['dirty'] or tab['encoding'] != 'UTF-8':
            raise GuiError(f'the refused conversion changed the tab: {tab}')
        s.key('ctrl+s')
        time.sleep(1.5)
        if not cmp_same(utf8, reference):
            raise GuiError(f'the UTF-8 file changed on disk: {read(utf8)!r}')
    finally:
        s.stop()


def flow_conflict_outside_append(driver):
    """Typed text, then another program appends to the file, then Ctrl+S: the save asks Overwrite / Reload /
    Save As / Compare and the file keeps THEIRS; Compare shows both; only Overwrite writes the typed text."""
    s = UserSession(PROGRAM, driver)
    path = write(os.path.join(s.root, 'shared.txt'), b'first line\n')
    try:
        s.start(path)
        s.wait(lambda st: st['text'] == 'first line\n', 10, 'the text')
        s.click('lineEnd:1')
        s.type(' ours')
        time.sleep(1)  # the edit reaches the store
        with open(path, 'ab') as f:
            f.write(b'THEIRS\n')
        s.key('ctrl+s')
        s.wait(lambda st: st['dialog'] and 'changed by another program' in st['dialog'], 10, 'the conflict question')
        keep_shot(s, 'conflict_dialog', screen_capture)
        theirs = write(os.path.join(s.root, 'theirs.txt'), b'first line\nTHEIRS\n')
        if not cmp_same(path, theirs):
            raise GuiError(f'the save wrote over the other program\'s bytes: {read(path)!r}')
        for label in ('Overwrite', 'Reload', 'Save As...', 'Compare', 'Cancel'):
            if 'dialog:' + label not in s.state()['targets']:
                raise GuiError(f'no {label} in the conflict question')
        s.click('dialog:Compare')
        s.wait(lambda st: st['panels'] and st['panels']['pane'] and 'THEIRS' in st['panels']['pane']['text']
               and 'ours' in st['panels']['pane']['text'], 10, 'the comparison with the file on disk')
        keep_shot(s, 'conflict_compare', screen_capture)
        if not cmp_same(path, theirs):
            raise GuiError('the comparison wrote the file')
        s.key('ctrl+s')
        s.wait(lambda st: st['dialog'] and 'changed by another program' in st['dialog'], 10, 'the question again')
        s.click('dialog:Overwrite')
        ours = write(os.path.join(s.root, 'ours.txt'), b'first line ours\n')
        wait_for(lambda: cmp_same(path, ours), 10, 'the typed text written over')
        s.wait(lambda st: not st['tabs'][0]['dirty'], 10, 'the tab saved')
    finally:
        s.stop()


def flow_conflict_times_put_back(driver):
    """A file last changed before the time step, typed in, then another program copies bytes of the same length
    over it keeping its times (cp -p): size and modification time are as the tab read them. Ctrl+S asks the
    conflict question and the file keeps the other program's bytes, again on a second Ctrl+S (cmp), and the
    page's own file check tells the change in its bar."""
    s = UserSession(PROGRAM, driver)
    path = write(os.path.join(s.root, 'kept-times.txt'), b'first line\n')
    theirs = write(os.path.join(s.root, 'theirs.txt'), b'THEIR line\n')
    subprocess.run(['touch', '-d', '1 hour ago', path], check=True)
    subprocess.run(['touch', '-r', path, theirs], check=True)
    time.sleep(3.2)  # the file's last change lies past the time step: its facts alone are trusted
    try:
        s.start(path)
        s.wait(lambda st: st['text'] == 'first line\n', 10, 'the text')
        s.click('lineEnd:1')
        s.type(' ours')
        time.sleep(1)  # the edit reaches the store
        before = os.stat(path)
        subprocess.run(['cp', '-p', theirs, path], check=True)
        after = os.stat(path)
        if (after.st_size, after.st_mtime_ns, after.st_ino) != (before.st_size, before.st_mtime_ns, before.st_ino):
            raise GuiError('cp -p did not keep the size, time and inode')
        s.key('ctrl+s')
        s.wait(lambda st: st['dialog'] and 'changed by another program' in st['dialog'], 10, 'the conflict question')
        keep_shot(s, 'conflict_times_put_back', screen_capture)
        if not cmp_same(path, theirs):
            raise GuiError(f'the save wrote over the other program\'s bytes: {read(path)!r}')
        s.click('dialog:Cancel')
        s.wait(lambda st: not st['dialog'], 10, 'the question closed')
        s.key('ctrl+s')
        s.wait(lambda st: st['dialog'] and 'changed by another program' in st['dialog'], 10, 'the question again')
        if not cmp_same(path, theirs):
            raise GuiError(f'the second save wrote over the other program\'s bytes: {read(path)!r}')
        if not s.state()['tabs'][0]['dirty']:
            raise GuiError('the tab was marked saved')
        s.click('dialog:Cancel')
        s.wait(lambda st: not st['dialog'], 10, 'the question closed again')
        # The page looks at its files on its own beat, not at once when a question closes.
        s.wait(lambda st: st['reloadBar'], 15, 'the file check telling the change')
    finally:
        s.stop()


def flow_last_moment_write_noticed(driver):
    """Typed text, Ctrl+S, and another program appends to the file at the save's last moment (when the save
    closes its new file, right before its rename). No byte is lost either way the race goes: when the append
    lands in the file the rename replaces, the file holds the typed text (cmp) and the notice bar names, whole
    and not cut off, the copy in the backup folder that holds the file's bytes with the appended line (cmp, mode
    600); when it lands after the rename, the file holds the typed text and the line, and the page shows the file
    changed."""
    s = UserSession(PROGRAM, driver)
    folder = os.path.join(s.root, 'work')
    os.mkdir(folder)
    path = write(os.path.join(folder, 'notes.txt'), b'first line\n')
    try:
        s.start(path)
        s.wait(lambda st: st['text'] == 'first line\n', 10, 'the text')
        s.click('lineEnd:1')
        s.type(' ours')
        time.sleep(1)  # the edit reaches the store
        watcher = append_before_rename(folder, 'notes.txt', b'THEIRS at the last moment\n')
        s.key('ctrl+s')
        shown = s.wait(lambda st: 'kept in ' in st['notice'] or st['reloadBar'], 20,
                       'the notice of the last-moment write, or the file shown changed')
        keep_shot(s, 'last_moment_write', screen_capture)
        watcher.join(5)
        ours = write(os.path.join(s.root, 'ours.txt'), b'first line ours\n')
        if 'kept in ' not in shown['notice']:
            both = write(os.path.join(s.root, 'both.txt'), b'first line ours\nTHEIRS at the last moment\n')
            if not cmp_same(path, both):
                raise GuiError(f'the file lost a byte: {read(path)!r}')
            print('last_moment_write_noticed: the append landed after the rename; the page shows the file changed')
            return
        if not cmp_same(path, ours):
            raise GuiError(f'the file does not hold the typed text: {read(path)!r}')
        if shown['clipped']:
            raise GuiError(f'the notice is cut off where it is shown: {shown["clipped"]}')
        kept = re.search(r'kept in (.*?\.outside-write)', shown['notice'])
        if not kept:
            raise GuiError(f'the notice does not name the copy: {shown["notice"]!r}')
        copy = kept.group(1)
        if not copy.startswith(backup_folder(s)):
            raise GuiError(f'the copy is not in the backup folder: {copy}')
        theirs = write(os.path.join(s.root, 'theirs.txt'), b'first line\nTHEIRS at the last moment\n')
        if not cmp_same(copy, theirs):
            raise GuiError(f'the copy does not hold the appended bytes: {read(copy)!r}')
        if stat_mode(copy) != '600':
            raise GuiError(f'the copy is readable by others: {stat_mode(copy)}')
        print('last_moment_write_noticed: the append landed before the rename; the notice bar names its copy')
    finally:
        s.stop()


def no_overwrite_offered(st, what):
    """Fails when the question shown in |st| offers Overwrite (which the store never carries out through a name
    or folder that stands for something else now) or lacks Save As."""
    buttons = sorted(k for k in st['targets'] if k.startswith('dialog:'))
    if 'dialog:Overwrite' in buttons or 'dialog:Save As...' not in buttons:
        raise GuiError(f'the question {what} offers {buttons!r}')


def flow_conflict_name_became_link(driver):
    """Typed text, then the file's name is made a link to another file (rm d4.txt; ln -s other.txt d4.txt),
    then Ctrl+S: the conflict question says the name is now a link to other.txt and offers no Overwrite (no
    save writes through it), Save As staying; Cancel leaves other.txt with its bytes, the name a link and the
    typed text unsaved."""
    s = UserSession(PROGRAM, driver)
    path = write(os.path.join(s.root, 'd4.txt'), b'd4 as read\n')
    other = write(os.path.join(s.root, 'other.txt'), b'a file the user keeps\n')
    reference = write(os.path.join(s.root, 'other-before.txt'), b'a file the user keeps\n')
    try:
        s.start(path)
        s.wait(lambda st: st['text'] == 'd4 as read\n', 10, 'the text')
        s.click('lineEnd:1')
        s.type(' ours')
        time.sleep(1)  # the edit reaches the store
        os.remove(path)
        os.symlink('other.txt', path)
        s.key('ctrl+s')
        s.wait(lambda st: st['dialog'] and 'symbolic link to ' + other in st['dialog'], 10,
               'the conflict question naming the link')
        keep_shot(s, 'conflict_name_is_link', settled_screen_capture)
        no_overwrite_offered(s.state(), 'about the link')
        s.click('dialog:Cancel')
        s.wait(lambda st: not st['dialog'], 10, 'the question closed')
        if not cmp_same(other, reference):
            raise GuiError(f'a save wrote through the link: other.txt holds {read(other)!r}')
        if not os.path.islink(path):
            raise GuiError('the link was replaced')
        if not s.state()['tabs'][0]['dirty']:
            raise GuiError('the typed text is shown as saved')
    finally:
        s.stop()


def flow_conflict_folder_swapped(driver):
    """Typed text in shared/docs/d5.txt, then another account's move: shared/docs renamed away and a link to the
    user's own folder (victim/, which holds a d5.txt of its own) put in its place. Ctrl+S asks, saying the
    file's folder now stands for a link to victim/, and offers no Overwrite; its Save As opens the chooser in
    the folder the document went to (docs-away), where a bare name typed writes the copy (cmp). victim/d5.txt
    keeps its bytes (cmp), the document renamed away keeps its own, and the tab's text stays unsaved there."""
    s = UserSession(PROGRAM, driver)
    shared = os.path.join(s.root, 'shared')
    docs = os.path.join(shared, 'docs')
    victim = os.path.join(s.root, 'victim')
    os.makedirs(docs)
    os.makedirs(victim)
    path = write(os.path.join(docs, 'd5.txt'), b'd5 as read\n')
    theirs = write(os.path.join(victim, 'd5.txt'), b'the user\'s other d5\n')
    reference = write(os.path.join(s.root, 'victim-before.txt'), b'the user\'s other d5\n')
    away = os.path.join(shared, 'docs-away')
    try:
        s.start(path)
        s.wait(lambda st: st['text'] == 'd5 as read\n', 10, 'the text')
        s.click('lineEnd:1')
        s.type(' ours')
        time.sleep(1)  # the edit reaches the store
        os.rename(docs, away)
        os.symlink(victim, docs)
        s.key('ctrl+s')
        s.wait(lambda st: st['dialog'] and 'now stands for a symbolic link to ' + victim in st['dialog'], 10,
               'the conflict question naming the folder')
        keep_shot(s, 'conflict_folder_swapped', settled_screen_capture)
        no_overwrite_offered(s.state(), 'about the swapped folder')
        s.click('dialog:Save As...')
        s.native_dialog('^Save$')
        keep_shot(s, 'conflict_folder_swapped_save_as_chooser', settled_screen_capture)
        s.choose_file('^Save$', 'd5-copy.txt', save=True)
        copy = os.path.join(away, 'd5-copy.txt')
        wait_for(lambda: os.path.exists(copy), 15, 'the copy written where the document went')
        wait_for(lambda: read(copy) == b'd5 as read ours\n', 10, 'the copy holding the tab\'s text')
        for elsewhere in (os.path.join(victim, 'd5-copy.txt'), os.path.join(s.root, 'd5-copy.txt')):
            if os.path.exists(elsewhere):
                raise GuiError(f'Save As wrote {elsewhere}')
        if not cmp_same(theirs, reference):
            raise GuiError(f'a save wrote into the linked folder: victim/d5.txt holds {read(theirs)!r}')
        if read(os.path.join(away, 'd5.txt')) != b'd5 as read\n':
            raise GuiError('the document renamed away was changed')
    finally:
        s.stop()


def one_bar(st):
    """The text of the one bar about the shown tab's file, or a GuiError when both bars show at once."""
    if st['reloadBar'] and st['notice']:
        raise GuiError(f'two bars for one tab: {st["reloadText"]!r} and {st["notice"]!r}')
    return st['reloadText'] or st['notice']


def fill_field(s, field, text):
    """Types |text| into the page's field |field|, the old value cleared first, and waits for the value."""
    s.click('field:' + field)
    s.key('ctrl+a', 'BackSpace')
    for ch in text:
        s.type(ch)
    s.wait(lambda st: ((st.get('panels') or {}).get('fields') or {}).get(field) == text, 10, f'{field} filled')


def edited_in_proj(s, workspace):
    """Writes ws/proj/a.txt ("a as read"), starts the program of session |s| on it (with ws as the workspace
    when |workspace|) and types " edited" at its end, once the store has it. Answers (ws, proj, a.txt)."""
    ws = os.path.join(s.root, 'ws')
    proj = os.path.join(ws, 'proj')
    os.makedirs(proj)
    path = write(os.path.join(proj, 'a.txt'), b'a as read\n')
    s.start(*((ws, path) if workspace else (path,)))
    s.wait(lambda st: st['text'] == 'a as read\n', 10, 'the text')
    s.click('lineEnd:1')
    s.type(' edited')
    time.sleep(1)  # the edit reaches the store
    return ws, proj, path


def folder_renamed_then_saved(driver, tree):
    """Typed text in proj/a.txt, then its folder renamed to proj-renamed (with mv, or with the tree's Rename)
    and Ctrl+S at once: the answer says the file's folder was moved to proj-renamed, with Save As offered, and
    so does the bar once the page has looked, offering Save As and no Reload (which would find no file); a
    second Ctrl+S answers the same. No proj is made again (the old place stays empty), proj-renamed/a.txt keeps
    its bytes (cmp), and the typed text stays unsaved. Once the folder is moved back the bar goes, and Ctrl+S
    saves there."""
    s = UserSession(PROGRAM, driver)
    reference = write(os.path.join(s.root, 'a-before.txt'), b'a as read\n')
    name = 'tree' if tree else 'mv'
    try:
        ws, proj, _ = edited_in_proj(s, True)
        renamed = os.path.join(ws, 'proj-renamed')
        if tree:
            s.click('tree:proj')
            s.click('action:wsRename')
            fill_field(s, 'value', 'proj-renamed')
            s.key('Return')
            wait_for(lambda: os.path.isdir(renamed), 10, 'the folder renamed by the tree')
            s.click('tab:' + s.state()['tabs'][0]['id'])
        else:
            os.rename(proj, renamed)
        s.key('ctrl+s')
        said = 'was moved to ' + renamed
        s.wait(lambda st: said in one_bar(st), 10, 'the answer naming where the folder went')
        keep_shot(s, f'folder_renamed_{name}_ctrl_s', screen_capture)
        # The page's look tells it too, in the one bar (before the save's answer, or after it in its place).
        st = s.wait(lambda st: st['changeSeen'] and said in one_bar(st), 20, 'the page seeing the folder moved')
        keep_shot(s, f'folder_renamed_{name}_bar', screen_capture)
        # A reload would find no file there: the bar offers Save As instead.
        if st['reloadBar'] and ('action:reloadBarSaveAs' not in st['targets'] or 'action:reload' in st['targets']):
            raise GuiError(f'the bar offers {sorted(k for k in st["targets"] if k.startswith("action:"))!r}')
        s.key('ctrl+s')
        s.wait(lambda st: not st['reloadBar'] and said in one_bar(st), 10, 'the second answer naming where the folder went')
        if os.path.exists(proj):
            raise GuiError(f'a save made the old folder again: {os.listdir(proj)!r}')
        if not cmp_same(os.path.join(renamed, 'a.txt'), reference):
            raise GuiError(f'the file in the renamed folder changed: {read(os.path.join(renamed, "a.txt"))!r}')
        if os.listdir(renamed) != ['a.txt']:
            raise GuiError(f'a save wrote into the renamed folder: {os.listdir(renamed)!r}')
        if not s.state()['tabs'][0]['dirty']:
            raise GuiError('the typed text is shown as saved')
        # The folder moved back: the bar goes once the page has looked, and Ctrl+S writes the file as before.
        os.rename(renamed, proj)
        s.wait(lambda st: not st['reloadBar'], 20, 'the bar gone once the folder is back')
        s.key('ctrl+s')
        wait_for(lambda: read(os.path.join(proj, 'a.txt')) == b'a as read edited\n', 10,
                 'the save into the folder moved back')
        s.wait(lambda st: not st['tabs'][0]['dirty'], 10, 'the tab saved')
        keep_shot(s, f'folder_renamed_{name}_back', screen_capture)
    finally:
        s.stop()


def flow_folder_renamed_outside_then_saved(driver):
    folder_renamed_then_saved(driver, False)


def flow_folder_renamed_in_tree_then_saved(driver):
    folder_renamed_then_saved(driver, True)


def flow_folder_moved_another_at_its_name(driver):
    """Typed text in ws/proj/a.txt, then proj renamed to proj-moved and another folder made at proj: the bar,
    and then the question Ctrl+S asks, say where the folder went and that another folder stands at its name;
    the question offers no Overwrite, and Cancel leaves both folders as they were."""
    s = UserSession(PROGRAM, driver)
    try:
        ws, proj, _ = edited_in_proj(s, False)
        moved = os.path.join(ws, 'proj-moved')
        os.rename(proj, moved)
        os.mkdir(proj)
        said = f'{proj} was moved to {moved}; another folder stands at its name'
        s.wait(lambda st: st['reloadBar'] and said in st['reloadText'], 20, 'the bar naming where the folder went')
        s.key('ctrl+s')
        st = s.wait(lambda st: st['dialog'] and said in st['dialog'], 10, 'the question naming where the folder went')
        no_overwrite_offered(st, 'about the folder moved away')
        s.click('dialog:Cancel')
        s.wait(lambda st: not st['dialog'], 10, 'the question closed')
        if os.listdir(proj) or read(os.path.join(moved, 'a.txt')) != b'a as read\n':
            raise GuiError(f'a folder changed: proj holds {os.listdir(proj)!r}')
        if not s.state()['tabs'][0]['dirty']:
            raise GuiError('the typed text is shown as saved')
    finally:
        s.stop()


def flow_folder_moved_one_bar_save_as(driver):
    """Typed text in ws/proj/a.txt, then proj renamed to proj-moved: one bar at a time says where the folder
    went (the page's look at the file with Save As and no Reload, then the refusal of Ctrl+S in its place, and
    of a second Ctrl+S, and no second bar comes back while the page keeps looking). The bar's Save As opens
    the chooser in proj-moved, where the file is now, not in the program's working folder: a bare name typed
    there writes the copy (cmp), nothing is written elsewhere, and the status line says Saved with no failure
    left in red."""
    s = UserSession(PROGRAM, driver)
    typed = write(os.path.join(s.root, 'a-typed.txt'), b'a as read edited\n')
    try:
        ws, proj, _ = edited_in_proj(s, False)
        moved = os.path.join(ws, 'proj-moved')
        os.rename(proj, moved)
        said = 'was moved to ' + moved
        st = s.wait(lambda st: st['reloadBar'] and said in one_bar(st), 20, 'the bar naming where the folder went')
        keep_shot(s, 'folder_moved_bar', screen_capture)
        # A reload would find no file there: the bar offers Save As instead.
        if 'action:reloadBarSaveAs' not in st['targets'] or 'action:reload' in st['targets']:
            raise GuiError(f'the bar offers {sorted(k for k in st["targets"] if k.startswith("action:"))!r}')
        # The save's refusal says it anew, with its Save As, in place of the bar.
        s.key('ctrl+s')
        s.wait(lambda st: not st['reloadBar'] and said in one_bar(st), 10, 'the refusal in the one bar')
        keep_shot(s, 'folder_moved_refused', screen_capture)
        s.key('ctrl+s')
        s.wait(lambda st: not st['reloadBar'] and said in one_bar(st), 10, 'the second refusal in the one bar')
        # Nothing is synchronised here: the page looks every 3 s, and two looks must not bring a second bar.
        deadline = time.monotonic() + 7
        while time.monotonic() < deadline:
            one_bar(s.state())
            time.sleep(0.25)
        if said not in s.state()['notice']:
            raise GuiError(f'the refusal went: {s.state()["notice"]!r}')
        s.click('action:noticeSaveAs')
        s.native_dialog('^Save$')
        keep_shot(s, 'folder_moved_save_as_chooser', settled_screen_capture)
        s.choose_file('^Save$', 'a-copy.txt', save=True)
        copy = os.path.join(moved, 'a-copy.txt')
        wait_for(lambda: os.path.exists(copy) and cmp_same(copy, typed), 15, 'the copy written in proj-moved')
        for elsewhere in (os.path.join(s.root, 'a-copy.txt'), os.path.join(ws, 'a-copy.txt'), proj):
            if os.path.exists(elsewhere):
                raise GuiError(f'Save As wrote {elsewhere}')
        st = s.wait(lambda st: not st['tabs'][0]['dirty'] and st['tabs'][0]['path'] == copy, 10, 'the tab saved')
        keep_shot(s, 'folder_moved_saved_as', screen_capture)
        if st['messageError'] or one_bar(st):
            raise GuiError(f'after the save: status {st["message"]!r} (red: {st["messageError"]}), '
                           f'bar {one_bar(st)!r}')
        if read(os.path.join(moved, 'a.txt')) != b'a as read\n':
            raise GuiError('the file in the moved folder changed')
    finally:
        s.stop()


def flow_folder_gone_made_again(driver):
    """Typed text in shared/proj/docs/n.txt, then proj removed with its file and Ctrl+S: the status line says in
    red that the file was deleted on disk, and the bar says so with Save; the bar's Save makes proj and docs
    again (the permissions a new folder gets: 755 under umask 022) and writes the file there; the answer says
    the folder was made again (cmp of the bytes, stat of the modes), and the red status is gone."""
    s = UserSession(PROGRAM, driver)
    proj = os.path.join(s.root, 'shared', 'proj')
    docs = os.path.join(proj, 'docs')
    os.makedirs(docs)
    path = write(os.path.join(docs, 'n.txt'), b'n as read\n')
    reference = write(os.path.join(s.root, 'n-typed.txt'), b'n as read typed\n')
    old_mask = os.umask(0o022)
    try:
        s.start(path)
        s.wait(lambda st: st['text'] == 'n as read\n', 10, 'the text')
        s.click('lineEnd:1')
        s.type(' typed')
        time.sleep(1)  # the edit reaches the store
        shutil.rmtree(proj)
        s.key('ctrl+s')
        s.wait(lambda st: st['reloadBar'] and 'deleted on disk' in st['reloadText'] and st['messageError'], 15,
               'the deleted-on-disk bar and the red status')
        s.click('action:saveDeleted')
        said = 'the folder ' + proj + ' was made again'
        st = s.wait(lambda st: said in st['notice'], 10, 'the answer saying the folder was made again')
        keep_shot(s, 'folder_gone_made_again', screen_capture)
        if st['messageError'] or st['reloadBar']:
            raise GuiError(f'after the save: status {st["message"]!r} (red: {st["messageError"]}), '
                           f'bar {st["reloadText"]!r}')
        if not cmp_same(path, reference):
            raise GuiError(f'the file made again holds {read(path)!r}')
        modes = (stat_mode(proj), stat_mode(docs))
        if modes != ('755', '755'):
            raise GuiError(f'the folders made again have the modes {modes!r}, not those of a new folder')
    finally:
        os.umask(old_mask)
        s.stop()


def flow_folder_renamed_in_unlisted_parent_then_saved(driver):
    """Typed text in drop/proj/a.txt, where drop can be written and passed through but not listed (mode 0300, a
    drop box); proj renamed to proj-away, then Ctrl+S: the answer says the folder is not there and that whether
    it was moved or deleted cannot be told, so nothing was made, and offers Save As; a second Ctrl+S answers the
    same. No proj is made again, proj-away/a.txt keeps its bytes (cmp) and holds nothing new, and the typed text
    stays unsaved. Run as nobody where the flows run as the administrator, who lists any folder."""
    uid, gid = nobody()
    s = UserSession(PROGRAM, driver, uid, gid)
    drop = os.path.join(s.root, 'drop')
    proj = os.path.join(drop, 'proj')
    away = os.path.join(drop, 'proj-away')
    os.makedirs(proj)
    path = write(os.path.join(proj, 'a.txt'), b'a as read\n')
    reference = write(os.path.join(s.root, 'a-before.txt'), b'a as read\n')
    for owned in (drop, proj, path):
        own(owned, uid, gid)
    try:
        s.start(path)
        s.wait(lambda st: st['text'] == 'a as read\n', 10, 'the text')
        s.click('lineEnd:1')
        s.type(' edited')
        time.sleep(1)  # the edit reaches the store
        os.chmod(drop, 0o300)
        os.rename(proj, away)
        s.key('ctrl+s')
        said = 'whether it was moved or deleted cannot be told: ' + drop + ' cannot be listed; nothing was made'
        # One bar at a time: the refusal, or the page's own look at the file when it came first, which says
        # the same and offers Save As too.
        s.wait(lambda st: (said in st['notice'] and 'Save As' in st['notice'])
               or (st['reloadBar'] and said in st['reloadText'] and 'Save As' in st['reloadText']), 10,
               'the answer saying nothing was made')
        keep_shot(s, 'folder_renamed_in_unlisted_parent', screen_capture)
        s.key('ctrl+s')
        time.sleep(1)
        # One bar at a time: the refusal, or the page's own look at the file, which says the same.
        s.wait(lambda st: said in st['notice'] or (st['reloadBar'] and said in st['reloadText']), 10,
               'the second answer')
        if os.path.exists(proj):
            raise GuiError(f'a save made the folder again: {os.listdir(proj)!r}')
        if not cmp_same(os.path.join(away, 'a.txt'), reference):
            raise GuiError(f'the file in the renamed folder changed: {read(os.path.join(away, "a.txt"))!r}')
        if os.listdir(away) != ['a.txt']:
            raise GuiError(f'a save wrote into the renamed folder: {os.listdir(away)!r}')
        if not s.state()['tabs'][0]['dirty']:
            raise GuiError('the typed text is shown as saved')
    finally:
        if os.path.isdir(drop):
            os.chmod(drop, 0o700)
        s.stop()


def flow_plain_save_held_by_link_tab(driver):
    """t.txt is open with typed text in one tab and through lnk.txt (a link to it) in another: Ctrl+S in the
    link's tab asks first, naming the other tab; Cancel writes nothing (cmp), and Save Anyway writes t.txt
    through the link, which stays a link."""
    s = UserSession(PROGRAM, driver)
    target = write(os.path.join(s.root, 't.txt'), b't on disk\n')
    reference = write(os.path.join(s.root, 't-before.txt'), b't on disk\n')
    link = os.path.join(s.root, 'lnk.txt')
    os.symlink('t.txt', link)
    try:
        s.start(target, link)
        s.wait(lambda st: tab_of(st, target) is not None and tab_of(st, link) is not None, 10, 'both tabs')
        s.click('tab:' + tab_of(s.state(), target)['id'])
        s.wait(lambda st: st['shown'] == tab_of(st, target)['id'], 10, 't.txt shown')
        s.click('lineEnd:1')
        s.type(' held')
        # Every typed key has reached the tab before it is left: a busy page may still be taking them in.
        s.wait(lambda st: tab_of(st, target)['dirty'] and st['text'] == 't on disk held\n', 10, 't.txt edited')
        s.click('tab:' + tab_of(s.state(), link)['id'])
        s.wait(lambda st: st['shown'] == tab_of(st, link)['id'], 10, 'lnk.txt shown')
        s.click('lineEnd:1')
        s.type(' linked')
        s.wait(lambda st: tab_of(st, link)['dirty'] and st['text'] == 't on disk linked\n', 10, 'lnk.txt edited')
        time.sleep(1)
        s.key('ctrl+s')
        s.wait(lambda st: st['dialog'] and 'unsaved' in st['dialog'], 10, 'the question naming the other tab')
        keep_shot(s, 'plain_save_held_by_other_tab', screen_capture)
        s.click('dialog:Cancel')
        s.wait(lambda st: not st['dialog'], 10, 'the question closed')
        if not cmp_same(target, reference):
            raise GuiError(f'Cancel wrote the file: t.txt holds {read(target)!r}')
        s.key('ctrl+s')
        s.wait(lambda st: st['dialog'] and 'unsaved' in st['dialog'], 10, 'the question again')
        s.click('dialog:Save Anyway')
        wait_for(lambda: read(target) == b't on disk linked\n', 10, 't.txt written through the link')
        if not os.path.islink(link):
            raise GuiError('lnk.txt is no longer a link')
        if not tab_of(s.state(), target)['dirty']:
            raise GuiError("the other tab's typed text is shown as saved")
    finally:
        s.stop()


def xdotool_visible(s):
    """The shown windows of the program of session |s|."""
    return subprocess.run(['xdotool', 'search', '--onlyvisible', '--pid', str(s.proc.pid)], capture_output=True,
                          text=True).stdout.split()


def no_native_window(s, what):
    """Fails when a native window of the program is on the screen beside the editor's own (the save dialog, or
    a question of its own about replacing a file): the page's question is the only one."""
    shown = xdotool_visible(s)
    if [w for w in shown if w != s.window]:
        raise GuiError(f'a native window was on the screen {what}: {shown}')


def page_replace_question(s, words):
    """Waits for the editor's own question before a save dialog's choice replaces an existing file, with every
    one of |words| in its text, and checks that it focuses Cancel and that no native window is over the page:
    the save dialog asks nothing of its own (it could only ask about the file its own look found)."""
    st = s.wait(lambda st: st['dialog'] and 'Replace the existing file?' in st['dialog'] and
                all(word in st['dialog'] for word in words), 15, f'the editor\'s question about replacing {words}')
    if st.get('focusedLabel') != 'Cancel':
        raise GuiError(f'the replace question focuses {st.get("focusedLabel")!r}, not Cancel')
    # The program takes its dialogs off the screen before their answer goes on to the page, so a click on the
    # page's question can never land on them.
    no_native_window(s, 'when the page asked about replacing the file')
    return st


def save_as_over_held_file(driver, chosen, shot, replace_words, question_words):
    """Save As from a draft onto |chosen|, the name of (or a link to) target.txt, which another tab holds with
    unsaved edits: the save dialog asks nothing; the page asks whether to replace the existing file, with
    every one of |replace_words| in its text, then, after Replace, about the other tab, with every one of
    |question_words|, Cancel focused each time; Cancel writes nothing (cmp); Save Anyway writes the draft's
    text into target.txt, a link stays a link, and the other tab keeps its own text, still modified."""
    s = UserSession(PROGRAM, driver)
    target = write(os.path.join(s.root, 'target.txt'), b'on disk\n')
    before = write(os.path.join(s.root, 'before.txt'), b'on disk\n')
    draft = write(os.path.join(s.root, 'draft.txt'), b'new text')
    link = os.path.join(s.root, chosen) if chosen != 'target.txt' else None
    if link:
        os.symlink('target.txt', link)
    try:
        s.start(target, draft)
        s.wait(lambda st: tab_of(st, target) is not None and st['text'] == 'new text', 10, 'both files')
        s.click('tab:' + tab_of(s.state(), target)['id'])
        s.wait(lambda st: st['text'] == 'on disk\n', 10, 'the target shown')
        s.click('lineEnd:1')
        s.type(' held')
        s.wait(lambda st: st['text'] == 'on disk held\n' and tab_of(st, target)['dirty'], 10, 'the tab modified')
        s.click('tab:' + tab_of(s.state(), draft)['id'])
        for choice in ('Cancel', 'Save Anyway'):
            s.wait(lambda st: st['text'] == 'new text', 10, 'the draft shown')
            s.menu('file', 'saveAs')
            # The dialog starts in the draft's folder: the name alone is typed.
            s.choose_file('^Save$', chosen, save=True)
            # The question names the folder the file is in.
            page_replace_question(s, (*replace_words, os.path.realpath(s.root)))
            s.click('dialog:Replace')
            st = s.wait(lambda st: st['dialog'] and all(word in st['dialog'] for word in question_words), 15,
                        'the question naming the other tab')
            if st.get('focusedLabel') != 'Cancel':
                raise GuiError(f'the question focuses {st.get("focusedLabel")!r}, not Cancel')
            no_native_window(s, 'when the page asked about the other tab')
            if not cmp_same(target, before):
                raise GuiError(f'the file was written before the answer: {read(target)!r}')
            if choice == 'Cancel':
                keep_shot(s, shot, settled_screen_capture)
            s.click('dialog:' + choice)
            s.wait(lambda st: not st['dialog'], 10, 'the question closed')
        wait_for(lambda: read(target) == b'new text', 10, 'the draft\'s text written into target.txt')
        if link and (not os.path.islink(link) or os.readlink(link) != 'target.txt'):
            raise GuiError(f'{chosen} is no longer the link to target.txt')
        st = s.state()
        s.click('tab:' + next(t['id'] for t in st['tabs'] if t['id'] != st['active']))
        s.wait(lambda st: st['text'] == 'on disk held\n' and s.active_tab()['dirty'], 10,
               'the other tab with its own text, modified')
    finally:
        s.stop()


def flow_save_as_over_unsaved_tab(driver):
    """Save As onto a file another tab holds with unsaved edits asks first (save_as_over_held_file)."""
    save_as_over_held_file(driver, 'target.txt', 'save_as_over_unsaved_tab', ('"target.txt" already exists in',),
                           ('target.txt', 'unsaved'))


def flow_save_as_onto_link_asks(driver):
    """Save As onto lnk.txt, a link to a file another tab holds with unsaved edits, asks first and names the
    file the link leads to (save_as_over_held_file)."""
    save_as_over_held_file(driver, 'lnk.txt', 'save_as_onto_link_asks',
                           ('lnk.txt is really the file "target.txt"',), ('target.txt', 'lnk.txt leads to', 'unsaved'))


def flow_save_as_onto_existing_name(driver):
    """Save As from draft.txt, with typed text, onto notes.txt, an existing file beside it: the save dialog asks
    nothing of its own; the editor asks whether to replace "notes.txt", naming the folder it is in, with Cancel
    focused and nothing written yet. Cancel leaves notes.txt with its bytes (cmp) and the tab on draft.txt, its
    text unsaved; a second Save As answered Replace writes the tab's text into notes.txt (cmp), which the tab
    then names, saved, and draft.txt keeps its bytes."""
    s = UserSession(PROGRAM, driver)
    draft = write(os.path.join(s.root, 'draft.txt'), b'draft text\n')
    draft_before = write(os.path.join(s.root, 'draft-before.txt'), b'draft text\n')
    notes = write(os.path.join(s.root, 'notes.txt'), b'notes the user keeps\n')
    notes_before = write(os.path.join(s.root, 'notes-before.txt'), b'notes the user keeps\n')
    expected = write(os.path.join(s.root, 'expected.txt'), b'draft text typed\n')
    folder = os.path.realpath(s.root)
    try:
        s.start(draft)
        s.wait(lambda st: st['text'] == 'draft text\n', 10, 'draft.txt shown')
        s.click('lineEnd:1')
        s.type(' typed')
        s.wait(lambda st: st['text'] == 'draft text typed\n' and s.active_tab()['dirty'], 10, 'the typed text')
        for answer in ('Cancel', 'Replace'):
            s.menu('file', 'saveAs')
            # The dialog starts in the draft's folder: the name alone is typed.
            s.choose_file('^Save$', 'notes.txt', save=True)
            page_replace_question(s, (f'"notes.txt" already exists in {folder}.', 'Saving replaces it.'))
            if not cmp_same(notes, notes_before):
                raise GuiError(f'notes.txt was written before the answer: {read(notes)!r}')
            if answer == 'Cancel':
                keep_shot(s, 'save_as_onto_existing_name_asks', settled_screen_capture)
            s.click('dialog:' + answer)
            s.wait(lambda st: not st['dialog'], 10, 'the question closed')
            if answer == 'Cancel':
                time.sleep(1)  # a write Cancel let through would land by now
                if not cmp_same(notes, notes_before):
                    raise GuiError(f'Cancel wrote notes.txt: {read(notes)!r}')
                if s.active_tab()['path'] != draft or not s.active_tab()['dirty']:
                    raise GuiError(f'after Cancel the tab is {s.active_tab()!r}')
        wait_for(lambda: cmp_same(notes, expected), 10, "the tab's text written into notes.txt")
        s.wait(lambda st: s.active_tab()['path'] == notes and not s.active_tab()['dirty'], 10,
               'the tab naming notes.txt, saved')
        if not cmp_same(draft, draft_before):
            raise GuiError(f'draft.txt changed: {read(draft)!r}')
    finally:
        s.stop()


def decrypt(data, password):
    """The text of a document in the encrypted format, opened with the cryptography package (the program's own
    writer is what is tested); None when it does not open."""
    from cryptography.exceptions import InvalidTag
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
    if len(data) < 56 or data[:8] != b'ZVENC1\0\0':
        return None
    count = int.from_bytes(data[8:12], 'little')
    salt, nonce, tag, body = data[12:28], data[28:40], data[40:56], data[56:]
    key = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=count).derive(password.encode())
    try:
        return AESGCM(key).decrypt(nonce, body + tag, data[:40])
    except InvalidTag:
        return None


def native_replace_question(s, title='Replace the existing file\\?'):
    """Waits for the editor's own native question before Save Encrypted replaces an existing file (its password
    stays in the program, so the question is asked there, not by the page), checks that it is the only window
    beside the editor's (the save dialog asked nothing of its own) and answers OK (Alt+O) there."""
    question = s.native_dialog(title)
    shown = [w for w in xdotool_visible(s) if w not in (s.window, question)]
    if shown:
        raise GuiError(f'another native window beside the replace question: {shown}')
    s.key('alt+o')
    if not s.dialog_closed(question, 10):
        raise GuiError('the replace question did not take OK')


def save_encrypted(s, password, name, replace):
    """Save Encrypted on the shown tab: |password| given twice in the page's dialog, |name| typed into the save
    dialog, and the editor's own question about replacing an existing file answered OK when |replace|."""
    s.menu('file', 'saveEncrypted')
    s.wait(lambda st: st['dialog'] and 'dialogInput:1' in st['targets'] and st['focused'].startswith('fv-input'), 10,
           'the password dialog')
    s.type(password)
    s.click('dialogInput:1')
    s.type(password)
    s.key('Return')
    s.choose_file('AES-256', name, save=True)
    if replace:
        native_replace_question(s)


def flow_save_encrypted_onto_plain_name(driver):
    """Save Encrypted of h1.txt (which has a second name) onto its own name: the editor asks before replacing
    h1.txt, and after OK h1.txt is what is written, where it stands: both names hold the same
    encrypted file, which opens to the text (cryptography package), no h1.txt.zvenc appears, and the editor
    says no unencrypted copy is left. Save Encrypted of p.txt under the proposed p.txt.zvenc says in the notice
    bar that the unencrypted p.txt is still there, and p.txt keeps its bytes (cmp)."""
    s = UserSession(PROGRAM, driver)
    h1 = write(os.path.join(s.root, 'h1.txt'), b'plain secret\n')
    second = os.path.join(s.root, 'h1-second.txt')
    os.link(h1, second)
    p = write(os.path.join(s.root, 'p.txt'), b'plain two\n')
    p_before = write(os.path.join(s.root, 'p-before.txt'), b'plain two\n')
    try:
        s.start(p, h1)
        s.wait(lambda st: st['text'] == 'plain secret\n' and s.active_tab()['path'] == h1, 15, 'h1.txt shown')
        save_encrypted(s, 'pw-horse', 'h1.txt', replace=True)
        st = s.wait(lambda st: 'no unencrypted copy' in st['message'] and s.active_tab()['encrypted'], 30,
                    'the encrypted save saying no unencrypted copy is left')
        keep_shot(s, 'save_encrypted_onto_plain_name')
        if decrypt(read(h1), 'pw-horse') != b'plain secret\n':
            raise GuiError(f'h1.txt does not hold the encrypted text: {read(h1)[:16]!r}')
        if not cmp_same(h1, second):
            raise GuiError(f'the second name keeps other bytes: {read(second)!r}')
        if os.path.exists(h1 + '.zvenc'):
            raise GuiError('a file h1.txt.zvenc was written beside the file the user chose')
        if s.active_tab()['path'] != h1:
            raise GuiError(f'the tab names {s.active_tab()["path"]}, not h1.txt')

        s.click('tab:' + tab_of(s.state(), p)['id'])
        s.wait(lambda st: st['text'] == 'plain two\n', 10, 'p.txt shown')
        save_encrypted(s, 'pw-two', 'p.txt.zvenc', replace=False)
        st = s.wait(lambda st: 'is still there' in st['notice'] and s.active_tab()['encrypted'], 30,
                    'the notice that the unencrypted file is still there')
        keep_shot(s, 'save_encrypted_plain_stays', settled_screen_capture)
        if p not in st['notice']:
            raise GuiError(f'the notice does not name the unencrypted file: {st["notice"]!r}')
        if not cmp_same(p, p_before):
            raise GuiError(f'p.txt changed: {read(p)!r}')
        if decrypt(read(p + '.zvenc'), 'pw-two') != b'plain two\n':
            raise GuiError('p.txt.zvenc does not hold the encrypted text')
    finally:
        s.stop()


def flow_save_as_refusal_names_chosen(driver):
    """Save As from c.txt onto a FIFO, and onto a link to a device, is refused with no question about replacing
    (neither is a file a save could replace), and the notice names the name chosen, not c.txt; c.txt and the
    FIFO stay as they were."""
    s = UserSession(PROGRAM, driver)
    c = write(os.path.join(s.root, 'c.txt'), b'c text\n')
    c_before = write(os.path.join(s.root, 'c-before.txt'), b'c text\n')
    fifo = os.path.join(s.root, 'pipe')
    os.mkfifo(fifo)
    device = os.path.join(s.root, 'to-null')
    os.symlink('/dev/null', device)
    try:
        s.start(c)
        s.wait(lambda st: st['text'] == 'c text\n', 15, 'c.txt shown')
        for chosen, shot in ((fifo, 'save_as_onto_fifo_names_it'), (device, 'save_as_onto_device_link_names_it')):
            s.menu('file', 'saveAs')
            s.choose_file('^Save$', os.path.basename(chosen), save=True)
            st = s.wait(lambda st: st['notice'].startswith(chosen + ': ') and 'Not written' in st['notice'], 30,
                        f'the refusal naming {chosen}')
            keep_shot(s, shot)
            if st['dialog']:
                raise GuiError(f'the page asked before the refusal: {st["dialog"]!r}')
            no_native_window(s, 'after the refusal')
            if 'c.txt' in st['notice']:
                raise GuiError(f'the refusal names the tab: {st["notice"]!r}')
        if not cmp_same(c, c_before) or not stat.S_ISFIFO(os.lstat(fifo).st_mode):
            raise GuiError('c.txt or the FIFO changed')
        if os.readlink(device) != '/dev/null':
            raise GuiError('the link to the device changed')
    finally:
        s.stop()


def flow_save_as_through_linked_folder(driver):
    """Save As through a folder link: typed into the save dialog as mine/out.txt, where mine is the person's own
    link to real/, the tab's text lands in real/out.txt (cmp) and the tab names it. As the administrator, a link
    another account (uid 1002) put in a shared folder everyone may write (team, leading to the person's private
    folder) is not followed: Open Folder of shared/team keeps the workspace as it was and says why in the status
    bar, the tree listing nothing of the private folder; so is the link work of the other account's own folder
    theirs in the shared folder (as it stands at a chosen name right after theirs was swapped in there): Open
    Folder of shared/theirs/work is refused alike; Save As of shared/team/out.txt writes nothing, and the
    notice names the link, its owner and where it leads; the private folder holds only what it held."""
    s = UserSession(PROGRAM, driver)
    c = write(os.path.join(s.root, 'c.txt'), b'c text\n')
    real = os.path.join(s.root, 'real')
    os.mkdir(real)
    os.symlink('real', os.path.join(s.root, 'mine'))
    expected = write(os.path.join(s.root, 'expected.txt'), b'c text typed\n')
    private = os.path.join(s.root, 'private')
    os.mkdir(private, 0o700)
    write(os.path.join(private, 'keep.txt'), b'private\n', 0o600)
    shared = os.path.join(s.root, 'shared')
    os.mkdir(shared)
    os.chmod(shared, 0o777)
    team = os.path.join(shared, 'team')
    os.symlink(private, team)
    other = os.geteuid() == 0
    theirs = os.path.join(shared, 'theirs')
    if other:
        os.lchown(team, 1002, 1002)
        os.mkdir(theirs, 0o755)
        os.symlink(private, os.path.join(theirs, 'work'))
        os.lchown(os.path.join(theirs, 'work'), 1002, 1002)
        os.chown(theirs, 1002, 1002)
    try:
        s.start(c)
        s.wait(lambda st: st['text'] == 'c text\n', 15, 'c.txt shown')
        s.click('lineEnd:1')
        s.type(' typed')
        s.wait(lambda st: st['text'] == 'c text typed\n', 10, 'the typed text')
        if other:
            words = (f'{os.path.realpath(shared)}/team is a symbolic link another account ({account_words(1002)}) put in a '
                     f'folder others may write; it leads to {private}; not followed')
            # Open Folder through the link: the workspace stays as it was, and the status says why.
            from folvia_panels_gui import choose_folder, panels
            s.menu('file', 'openFolder')
            choose_folder(s, 'Folder as Workspace', team)
            st = s.wait(lambda st: words in st['message'], 20, 'the refusal of the folder')
            keep_shot(s, 'open_folder_link_of_another_account_refused', settled_screen_capture)
            if 'keep.txt' in (panels(st).get('sidebar') or []):
                raise GuiError(f'the tree lists the private folder: {panels(st).get("sidebar")}')
            # The other account's own folder holding its own link: the link is not followed either.
            their_words = (f'{os.path.realpath(theirs)}/work is a symbolic link another account '
                           f'({account_words(1002)}) put in a folder others may write; it leads to {private}; '
                           'not followed')
            s.menu('file', 'openFolder')
            choose_folder(s, 'Folder as Workspace', os.path.join(theirs, 'work'))
            st = s.wait(lambda st: their_words in st['message'], 20, 'the refusal of the link in their folder')
            keep_shot(s, 'open_folder_link_in_folder_of_another_account_refused', settled_screen_capture)
            if 'keep.txt' in (panels(st).get('sidebar') or []):
                raise GuiError(f'the tree lists the private folder: {panels(st).get("sidebar")}')
            settings = os.path.join(s.home, '.config', 'Penmora', 'folvia_config.json')
            if os.path.exists(settings) and private.encode() in read(settings):
                raise GuiError('the settings name the private folder')
            # Save As through it: nothing is written, and the notice names the link.
            s.menu('file', 'saveAs')
            s.choose_file('^Save$', 'shared/team/out.txt', save=True)
            st = s.wait(lambda st: words in st['notice'], 30, 'the refusal naming the link')
            keep_shot(s, 'save_as_link_of_another_account_refused', settled_screen_capture)
            if st['dialog']:
                raise GuiError(f'the page asked before the refusal: {st["dialog"]!r}')
            if sorted(os.listdir(private)) != ['keep.txt'] or read(os.path.join(private, 'keep.txt')) != b'private\n':
                raise GuiError(f'the private folder changed: {sorted(os.listdir(private))}')
        s.menu('file', 'saveAs')
        s.choose_file('^Save$', 'mine/out.txt', save=True)
        landed = os.path.join(os.path.realpath(real), 'out.txt')
        wait_for(lambda: os.path.exists(landed) and cmp_same(landed, expected), 15, 'real/out.txt written')
        s.wait(lambda st: s.active_tab()['path'] in (landed, os.path.join(s.root, 'mine', 'out.txt'))
               and not s.active_tab()['dirty'], 10, 'the tab naming out.txt, saved')
        keep_shot(s, 'save_as_through_own_linked_folder', settled_screen_capture)
        if sorted(os.listdir(private)) != ['keep.txt']:
            raise GuiError(f'the private folder changed: {sorted(os.listdir(private))}')
    finally:
        s.stop()


def flow_restored_name_became_link(driver):
    """A clean tab of c.txt, whose name was made a link to b.txt while the editor was closed (rm c.txt;
    ln -s b.txt c.txt): after the restart the tab shows none of b.txt's text; the bar says why and what c.txt
    stands for now, and offers neither Save As (the tab holds nothing to save) nor Reload. Typed text, Ctrl+S
    asks, saying the tab never loaded its file and naming the link, and offers neither Overwrite nor Reload;
    after Cancel b.txt keeps its bytes (cmp). The menu's Reload reads nothing and asks
    nothing: the status says what c.txt stands for now, and the typed text stays. Typed into, the bar says the
    tab holds typed text and offers Save As; once a plain file replaces the link, it no longer speaks of a link
    and offers to load that file, and neither does the tab's notice once the bar is ignored."""
    s = UserSession(PROGRAM, driver)
    b = write(os.path.join(s.root, 'b.txt'), b'b text\n')
    b_before = write(os.path.join(s.root, 'b-before.txt'), b'b text\n')
    c = write(os.path.join(s.root, 'c.txt'), b'c text\n')
    try:
        s.start(b, c)
        s.wait(lambda st: tab_of(st, c) is not None and st['text'] == 'c text\n', 10, 'c.txt shown')
        s.stop()
        os.remove(c)
        os.symlink('b.txt', c)
        s.start()
        s.wait(lambda st: tab_of(st, c) is not None and st['shown'] == tab_of(st, c)['id'], 15, 'c.txt restored')
        st = s.wait(lambda st: st['reloadBar'] and 'The text was not loaded' in st['reloadText']
                    and 'now stands for a symbolic link to ' + b in st['reloadText'], 20,
                    'the bar saying why c.txt shows nothing and what it stands for now')
        keep_shot(s, 'restored_name_became_link_bar', settled_screen_capture)
        if st['text'] != '':
            raise GuiError(f'the restored tab shows {st["text"]!r}')
        if 'action:reloadBarSaveAs' in st['targets'] or 'action:reload' in st['targets']:
            raise GuiError(f'the bar offers {sorted(k for k in st["targets"] if k.startswith("action:"))!r}')
        s.click('lineEnd:1')
        s.type('typed')
        s.wait(lambda st: st['text'] == 'typed' and tab_of(st, c)['dirty'], 10, 'the typed text')
        # The bar now says the tab holds typed text and offers Save As for it.
        s.wait(lambda st: 'holds only typed text' in st['reloadText'] and 'symbolic link to ' + b in st['reloadText']
               and 'action:reloadBarSaveAs' in st['targets'], 10, 'the bar saying the tab holds typed text')
        keep_shot(s, 'restored_name_became_link_typed_bar', settled_screen_capture)
        s.key('ctrl+s')
        st = s.wait(lambda st: st['dialog'] and 'symbolic link to ' + b in st['dialog'], 10,
                    'the conflict question naming the link')
        if 'never loaded the text of its file' not in st['dialog'] or 'after it was read' in st['dialog']:
            raise GuiError(f'the question says {st["dialog"]!r}')
        no_overwrite_offered(st, 'about the restored link')
        if 'dialog:Reload' in st['targets']:
            raise GuiError('the question about the restored link offers Reload')
        s.click('dialog:Cancel')
        s.wait(lambda st: not st['dialog'], 10, 'the question closed')
        if not cmp_same(b, b_before):
            raise GuiError(f'a save wrote through the link: b.txt holds {read(b)!r}')
        s.menu('file', 'reload')
        s.wait(lambda st: 'not reloaded' in st['message'] and not st['dialog'], 10, 'the reload refused in words')
        keep_shot(s, 'restored_name_became_link_reload_refused', settled_screen_capture)
        if s.state()['text'] != 'typed':
            raise GuiError(f'the refused reload changed the text: {s.state()["text"]!r}')
        if not cmp_same(b, b_before) or not os.path.islink(c):
            raise GuiError('b.txt or the link changed')
        # The link replaced by a plain file: the bar no longer speaks of a link, and offers to load that file.
        os.remove(c)
        write(c, b'plain now\n')
        st = s.wait(lambda st: 'a file another program wrote now stands at' in st['reloadText']
                    and 'action:reload' in st['targets'], 15, 'the bar saying a plain file stands at the name')
        keep_shot(s, 'restored_name_became_link_plain_again', settled_screen_capture)
        if 'symbolic link' in st['reloadText'] or 'symbolic link' in st['notice'] or st['text'] != 'typed':
            raise GuiError(f'after the link went: bar {st["reloadText"]!r}, notice {st["notice"]!r}, text {st["text"]!r}')
        # Ignored, the tab's standing notice says the same of it, with the same ways out.
        s.click('action:reloadBarIgnore')
        st = s.wait(lambda st: not st['reloadBar'] and 'a file another program wrote now stands at' in st['notice'], 10,
                    'the notice once the bar is ignored')
        if 'symbolic link' in st['notice'] or not {'action:reload', 'action:noticeSaveAs'} <= set(st['targets']):
            raise GuiError(f'the notice says {st["notice"]!r} with {sorted(k for k in st["targets"] if k.startswith("action:"))!r}')
    finally:
        s.stop()


def flow_restored_folder_became_link(driver):
    """A clean tab of proj/top.txt; while the editor was closed proj was renamed away and a link to the
    person's private folder (mine/, whose top.txt is 0600) put at its name. After the restart the tab shows
    nothing of mine/top.txt, the bar says the text was not loaded and what proj stands for now, with neither
    Save As (the tab holds nothing to save) nor Reload; a save of typed text is refused, and mine/top.txt keeps
    its bytes (cmp)."""
    s = UserSession(PROGRAM, driver)
    proj = os.path.join(s.root, 'proj')
    mine = os.path.join(s.root, 'mine')
    os.makedirs(proj)
    os.makedirs(mine, mode=0o700)
    path = write(os.path.join(proj, 'top.txt'), b'the tab\'s file\n')
    secret = write(os.path.join(mine, 'top.txt'), b'private\n', 0o600)
    secret_before = write(os.path.join(s.root, 'secret-before.txt'), b'private\n')
    try:
        s.start(path)
        s.wait(lambda st: st['text'] == 'the tab\'s file\n', 10, 'the text')
        s.stop()
        os.rename(proj, proj + '.old')
        os.symlink(mine, proj)
        s.start()
        st = s.wait(lambda st: st['reloadBar'] and 'The text was not loaded' in st['reloadText']
                    and proj + ' now stands for a symbolic link to ' + mine in st['reloadText'], 20,
                    'the bar saying why the tab shows nothing')
        keep_shot(s, 'restored_folder_became_link_bar', screen_capture)
        if st['text'] != '':
            raise GuiError(f'the restored tab shows {st["text"]!r}')
        if 'action:reloadBarSaveAs' in st['targets'] or 'action:reload' in st['targets']:
            raise GuiError(f'the bar offers {sorted(k for k in st["targets"] if k.startswith("action:"))!r}')
        s.click('lineEnd:1')
        s.type('typed')
        s.wait(lambda st: st['text'] == 'typed', 10, 'the typed text')
        s.key('ctrl+s')
        s.wait(lambda st: (st['dialog'] and 'symbolic link to ' + mine in st['dialog'])
               or 'not saved' in one_bar(st), 10, 'the save refused')
        if s.state()['dialog']:
            s.click('dialog:Cancel')
        if not cmp_same(secret, secret_before):
            raise GuiError(f'a save wrote into the private folder: {read(secret)!r}')
        if os.listdir(mine) != ['top.txt']:
            raise GuiError(f'a save wrote into the private folder: {os.listdir(mine)!r}')
    finally:
        s.stop()


def flow_held_save_as_keeps_file(driver):
    """A clean tab of q/k.txt ("Q THIRD"); while the editor was closed q was renamed to q-away and a new q made
    with another k.txt ("Q FOURTH"). After the restart the tab shows nothing; typed text, Ctrl+S asks, saying
    the tab never loaded its file, with Save As its default. Save As opens the chooser without the file's name
    filled in, so Enter alone chooses nothing. The person then names q-away/k.txt, the file the tab recorded
    and never showed: the question says so before it replaces it (Cancel focused, nothing written yet), and
    Replace writes the typed text there (cmp) after keeping "Q THIRD" in the copy the notice names (cmp);
    q/k.txt keeps "Q FOURTH" (cmp)."""
    s = UserSession(PROGRAM, driver)
    q = os.path.join(s.root, 'q')
    away = os.path.join(s.root, 'q-away')
    os.makedirs(q)
    path = write(os.path.join(q, 'k.txt'), b'Q THIRD\n')
    third = write(os.path.join(s.root, 'third.txt'), b'Q THIRD\n')
    fourth = write(os.path.join(s.root, 'fourth.txt'), b'Q FOURTH\n')
    typed = write(os.path.join(s.root, 'typed.txt'), b'typed')
    own = os.path.join(away, 'k.txt')
    try:
        s.start(path)
        s.wait(lambda st: st['text'] == 'Q THIRD\n', 10, 'the text')
        s.stop()
        os.rename(q, away)
        os.mkdir(q)
        write(path, b'Q FOURTH\n')
        s.start()
        s.wait(lambda st: tab_of(st, path) is not None and st['shown'] == tab_of(st, path)['id'] and
               st['reloadBar'] and 'The text was not loaded' in st['reloadText'], 20, 'the tab restored, held')
        if s.state()['text'] != '':
            raise GuiError(f'the restored tab shows {s.state()["text"]!r}')
        s.click('lineEnd:1')
        s.type('typed')
        s.wait(lambda st: st['text'] == 'typed' and tab_of(st, path)['dirty'], 10, 'the typed text')
        s.key('ctrl+s')
        st = s.wait(lambda st: st['dialog'] and 'This tab never loaded its file' in st['dialog'], 10,
                    'the question saying the tab never loaded its file')
        if st.get('focusedLabel') != 'Save As...':
            raise GuiError(f'the question focuses {st.get("focusedLabel")!r}, not Save As')
        s.key('Return')
        s.native_dialog('^Save$')
        keep_shot(s, 'held_save_as_chooser', settled_screen_capture)
        # Enter alone, the name field empty: nothing is chosen, and the chooser stays.
        s.key('Return')
        time.sleep(1)
        if s.state()['dialog'] or not cmp_same(own, third) or not cmp_same(path, fourth):
            raise GuiError('Enter in the chooser chose a file')
        s.choose_file('^Save$', own, save=True)
        st = page_replace_question(s, ('"k.txt" already exists in ' + os.path.realpath(away),
                                       'this tab never showed what it holds'))
        if 'after it was read' in st['dialog']:
            raise GuiError(f'the question says {st["dialog"]!r}')
        if not cmp_same(own, third):
            raise GuiError(f'k.txt was written before the answer: {read(own)!r}')
        keep_shot(s, 'held_save_as_replace_question', settled_screen_capture)
        s.click('dialog:Replace')
        wait_for(lambda: cmp_same(own, typed), 10, 'the typed text written into q-away/k.txt')
        st = s.wait(lambda st: 'kept in ' in st['notice'] or 'kept in ' in st['message'], 10,
                    'the notice naming the copy')
        keep_shot(s, 'held_save_as_kept', settled_screen_capture)
        said = st['notice'] if 'kept in ' in st['notice'] else st['message']
        kept = re.search(r'is kept in (.*?\.outside-write)', said)
        if not kept or not kept.group(1).startswith(backup_folder(s)) or not cmp_same(kept.group(1), third):
            raise GuiError(f'the copy the notice names does not hold "Q THIRD": {said!r}')
        if not cmp_same(path, fourth):
            raise GuiError(f'q/k.txt changed: {read(path)!r}')
    finally:
        s.stop()


def flow_restored_clean_tab_follows_replaced_file(driver):
    """A clean tab of g.txt; while the editor was closed another program saved g.txt as checkouts and most
    editors do (a new file holding "G NEW" renamed over it). After the restart the tab shows "G NEW", clean,
    with no bar, as after a change while the editor runs; Ctrl+S writes nothing wrong (g.txt still holds
    exactly "G NEW", cmp); typed text and Ctrl+S write exactly the typed text, without a question."""
    s = UserSession(PROGRAM, driver)
    path = write(os.path.join(s.root, 'g.txt'), b'G OLD\n')
    new_bytes = write(os.path.join(s.root, 'g-new.txt'), b'G NEW')
    typed_bytes = write(os.path.join(s.root, 'g-typed.txt'), b'G NEW typed')
    try:
        s.start(path)
        s.wait(lambda st: st['text'] == 'G OLD\n', 10, 'g.txt shown')
        s.stop()
        os.rename(write(path + '.new', b'G NEW'), path)
        s.start()
        st = s.wait(lambda st: tab_of(st, path) is not None and st['text'] == 'G NEW' and st['watched'], 15,
                    "the file's new text restored, looked at on disk")
        keep_shot(s, 'restored_clean_tab_follows_replaced_file', settled_screen_capture)
        if tab_of(st, path)['dirty'] or st['reloadBar'] or st['notice'] or st['dialog']:
            raise GuiError(f'the restored tab shows a change: dirty {tab_of(st, path)["dirty"]}, '
                           f'bars {st["reloadText"]!r} {st["notice"]!r}')
        s.key('ctrl+s')
        s.wait(lambda st: st['message'] == 'Saved', 10, 'the save')
        if not cmp_same(path, new_bytes):
            raise GuiError(f'Ctrl+S of the restored tab wrote {read(path)!r}')
        s.click('lineEnd:1')
        s.type(' typed')
        s.wait(lambda st: st['text'] == 'G NEW typed', 10, 'the typed text')
        s.key('ctrl+s')
        wait_for(lambda: cmp_same(path, typed_bytes), 10, 'the typed text saved')
        if s.state()['dialog']:
            raise GuiError(f'the save asked: {s.state()["dialog"]!r}')
    finally:
        s.stop()


def quit_with_unsaved_text(s, path, typed):
    """Opens |path| (which holds "before"), types |typed| at the end of its line and quits with the text unsaved,
    leaving it to the session's backup."""
    s.start(path)
    s.wait(lambda st: st['text'] == 'before\n', 10, 'the text')
    s.click('lineEnd:1')
    s.type(typed)
    s.wait(lambda st: st['tabs'][0]['dirty'], 10, 'the tab modified')
    time.sleep(1)
    s.stop()


def flow_restored_tab_holds_its_file(driver):
    """A tab with unsaved text, whose file another program rewrote with exactly that text while the editor was
    closed: after the restart the tab is clean and, once the page has looked at the file, no changed-file bar
    shows; Ctrl+S after an edit writes without a question."""
    s = UserSession(PROGRAM, driver)
    path = write(os.path.join(s.root, 'same.txt'), b'before\n')
    try:
        quit_with_unsaved_text(s, path, ' typed')
        write(path, b'before typed\n')
        s.start()
        st = s.wait(lambda st: st['text'] == 'before typed\n' and st['watched'], 15,
                    'the restored text, looked at on disk')
        if st['tabs'][0]['dirty'] or st['reloadBar']:
            keep_shot(s, 'restored_tab_holds_its_file', settled_screen_capture)
            raise GuiError(f'the restored tab shows a change: dirty {st["tabs"][0]["dirty"]}, bar {st["reloadText"]!r}')
        s.click('lineEnd:1')
        s.type(' saved')
        s.key('ctrl+s')
        expected = write(os.path.join(s.root, 'expected.txt'), b'before typed saved\n')
        wait_for(lambda: cmp_same(path, expected), 10, 'the save')
        if s.state()['dialog'] or s.state()['reloadBar']:
            raise GuiError('the save asked or a changed-file bar showed')
    finally:
        s.stop()


def flow_conflict_restored_tab(driver):
    """A tab with unsaved text whose file another program rewrote while the editor was closed: after the
    restart Ctrl+S asks instead of writing, and the file keeps the rewrite."""
    s = UserSession(PROGRAM, driver)
    path = write(os.path.join(s.root, 'restored.txt'), b'before\n')
    try:
        quit_with_unsaved_text(s, path, ' unsaved')
        rewrite = write(os.path.join(s.root, 'rewrite.txt'), b'rewritten while closed\n')
        write(path, read(rewrite))
        s.start()
        s.wait(lambda st: st['text'] == 'before unsaved\n', 15, 'the unsaved text restored')
        s.key('ctrl+s')
        s.wait(lambda st: st['dialog'] and 'changed by another program' in st['dialog'], 10, 'the conflict question')
        if not cmp_same(path, rewrite):
            raise GuiError(f'the restored tab wrote over the rewrite: {read(path)!r}')
        s.click('dialog:Cancel')
        s.wait(lambda st: not st['dialog'], 10, 'the question closed')
        time.sleep(1)
        if not cmp_same(path, rewrite):
            raise GuiError('Cancel wrote the file')
    finally:
        s.stop()


def flow_deleted_close_asks_and_restart(driver):
    """A file deleted on disk: its tab becomes modified, Ctrl+W asks, and quit and restart bring the text back
    (the hot backup), which a save then writes anew."""
    s = UserSession(PROGRAM, driver)
    path = write(os.path.join(s.root, 'doomed.txt'), b'only copy\n')
    try:
        s.start(path)
        s.wait(lambda st: st['text'] == 'only copy\n', 10, 'the text')
        os.unlink(path)
        s.wait(lambda st: st['reloadBar'] and 'deleted on disk' in st['reloadText'] and st['tabs'][0]['dirty'], 15,
               'the deleted bar and the tab modified')
        keep_shot(s, 'deleted_state', screen_capture)
        s.key('ctrl+w')
        s.wait(lambda st: st['dialog'] and 'unsaved' in st['dialog'], 10, 'the question before closing')
        s.click('dialog:Cancel')
        s.wait(lambda st: not st['dialog'] and len(st['tabs']) == 1 and st['tabs'][0]['path'] == path, 10,
               'the tab still open')
        time.sleep(1)
        s.stop()
        s.start()
        s.wait(lambda st: tab_of(st, path) is not None and st['text'] == 'only copy\n' and tab_of(st, path)['dirty'],
               15, 'the text back after the restart')
        s.key('ctrl+s')
        wait_for(lambda: os.path.exists(path) and read(path) == b'only copy\n', 10, 'the file written anew')
    finally:
        s.stop()


def flow_name_replaced_close_asks(driver):
    """a.txt, b.txt and c.txt open in clean tabs; another program puts a link at a.txt's name, a FIFO at b.txt's
    and a link at c.txt's: a and b, once shown, become modified with a bar saying what their name stands for
    now, Ctrl+W asks (Cancel keeps the tab), and a save writes through neither name; quit and restart bring all
    three texts back modified, c's too, which was never shown before the quit; Don't Save then closes a tab and
    leaves the links and the FIFO as they are."""
    s = UserSession(PROGRAM, driver)
    a = write(os.path.join(s.root, 'a.txt'), b'only copy of a\n')
    b = write(os.path.join(s.root, 'b.txt'), b'only copy of b\n')
    c = write(os.path.join(s.root, 'c.txt'), b'only copy of c\n')
    other = write(os.path.join(s.root, 'other.txt'), b'another file\n')
    kept = {p: write(p[:-4] + '-before.txt', read(p)) for p in (a, b, c)}
    other_kept = write(os.path.join(s.root, 'other-before.txt'), read(other))
    words = {a: f'now stands for a symbolic link to {other}', b: 'now stands for a FIFO, socket or device'}

    def show(path):
        s.click('tab:' + tab_of(s.state(), path)['id'])
        s.wait(lambda st: st['shown'] == tab_of(st, path)['id'], 10, f'{os.path.basename(path)} shown')

    def names_untouched():
        for link in (a, c):
            if not os.path.islink(link) or os.readlink(link) != 'other.txt':
                raise GuiError(f'the link at {os.path.basename(link)} changed')
        if not cmp_same(other, other_kept):
            raise GuiError('the file the links lead to changed')
        if not stat.S_ISFIFO(os.lstat(b).st_mode):
            raise GuiError('the FIFO at b.txt was replaced')

    try:
        s.start(a, c, b)
        s.wait(lambda st: all(tab_of(st, p) is not None for p in (a, b, c)), 10, 'the three tabs')
        for link in (a, c):
            os.unlink(link)
            os.symlink('other.txt', link)
        os.unlink(b)
        os.mkfifo(b)
        for path in (b, a):
            show(path)
            s.wait(lambda st: words[path] in st['reloadText'] and tab_of(st, path)['dirty'], 15,
                   f'the bar about {os.path.basename(path)} and its tab modified')
            if s.state()['text'].encode() != read(kept[path]):
                raise GuiError(f'the text of {os.path.basename(path)} changed')
            keep_shot(s, f'name_replaced_{os.path.basename(path)[0]}', screen_capture)
            s.key('ctrl+w')
            s.wait(lambda st: st['dialog'] and 'unsaved' in st['dialog'], 10, 'the question before closing')
            s.click('dialog:Cancel')
            s.wait(lambda st: not st['dialog'] and tab_of(st, path) is not None, 10, 'the tab still open')
            s.key('ctrl+s')
            s.wait(lambda st: st['dialog'] and words[path] in st['dialog'] and 'No save writes through it' in st['dialog'],
                   10, 'the save refused, offering Save As')
            s.click('dialog:Cancel')
            s.wait(lambda st: not st['dialog'] and tab_of(st, path)['dirty'], 10, 'the tab still modified')
            names_untouched()
        time.sleep(1)
        s.stop()
        s.start()
        s.wait(lambda st: all(tab_of(st, p) is not None for p in (a, b, c)), 15, 'the three tabs after the restart')
        for path in (c, a, b):
            show(path)
            s.wait(lambda st: tab_of(st, path)['dirty'] and st['text'].encode() == read(kept[path]), 15,
                   f'the text of {os.path.basename(path)} back after the restart')
        s.key('ctrl+w')
        s.wait(lambda st: st['dialog'] and 'unsaved' in st['dialog'], 10, 'the question before closing')
        s.click("dialog:Don't Save")
        s.wait(lambda st: not st['dialog'] and tab_of(st, b) is None, 10, 'b.txt closed')
        names_untouched()
    finally:
        s.stop()


def flow_name_replaced_close_others_asks(driver):
    """a.txt and b.txt open in clean tabs, b.txt shown; another program puts a FIFO at a.txt's name, which no
    regular look reached (its tab is not shown): Close Other Tabs from b.txt looks first, so a.txt's tab, the
    last copy of its text, is counted as unsaved and the question asks; Cancel keeps it open, modified, with its
    text."""
    s = UserSession(PROGRAM, driver)
    a = write(os.path.join(s.root, 'a.txt'), b'only copy of a\n')
    b = write(os.path.join(s.root, 'b.txt'), b'b stays\n')
    try:
        s.start(a, b)
        s.wait(lambda st: tab_of(st, a) is not None and tab_of(st, b) is not None and st['shown'] == tab_of(st, b)['id'],
               10, 'both tabs, b.txt shown')
        os.unlink(a)
        os.mkfifo(a)
        s.menu('file', 'closeOthers')
        s.wait(lambda st: st['dialog'] and '1 tab being closed has unsaved changes' in st['dialog'], 10,
               'the question before closing the other tab')
        keep_shot(s, 'name_replaced_close_others', screen_capture)
        s.click('dialog:Cancel')
        s.wait(lambda st: not st['dialog'] and tab_of(st, a) is not None and tab_of(st, a)['dirty'], 10,
               'a.txt still open, modified')
        if not stat.S_ISFIFO(os.lstat(a).st_mode):
            raise GuiError('the FIFO at a.txt was replaced')
    finally:
        s.stop()


def flow_full_disk_in_place_twice(driver):
    """A writable file in a read-only folder on a full disk (a small tmpfs), saved twice as a normal user: both
    saves are refused before a byte changes, the file keeps its old bytes (as does any copy the error names),
    and a Reload keeps the typed text in the backup folder."""
    uid, gid = nobody()
    if os.geteuid() != 0:
        raise Skip('mounting a small tmpfs needs an administrator')
    s = UserSession(PROGRAM, driver, uid, gid)
    disk = os.path.join(s.root, 'disk')
    os.mkdir(disk)
    if subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=64k', 'tmpfs', disk]).returncode != 0:
        raise Skip('no tmpfs can be mounted here')
    old = (b'a' * 63 + b'\n') * 64  # one whole page: a longer text needs a block the disk no longer has
    path = write(os.path.join(disk, 'notes.txt'), old, 0o644)
    reference = write(os.path.join(s.root, 'old.txt'), old)
    own(path, uid, gid)
    try:
        filler = os.open(os.path.join(disk, 'filler'), os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while os.write(filler, b'f' * 4096) > 0:
                pass
        except OSError:
            pass
        os.close(filler)
        own(disk, uid, gid)
        os.chmod(disk, 0o555)
        s.start(path)
        s.wait(lambda st: st['textLength'] == 4096 and not tab_of(st, path)['readOnly'], 15, 'the file')
        s.click('lineEnd:1')
        s.type(' new')
        for attempt in (1, 2):
            s.key('ctrl+s')
            s.wait(lambda st: 'No space left on device' in st['notice'], 10, f'save {attempt} refused with its reason')
            time.sleep(0.5)
            if not cmp_same(path, reference):
                raise GuiError(f'save {attempt} changed the file')
        keep_shot(s, 'full_disk_refused', screen_capture)
        notice = s.state()['notice']
        kept = [os.path.join(backup_folder(s), n) for n in os.listdir(backup_folder(s)) if n.endswith('.before-save')]
        for copy in kept:
            if copy not in notice or not cmp_same(copy, reference):
                raise GuiError(f'the copy {copy} does not hold the old bytes or is not named: {notice}')
        if not kept and 'the file is unchanged' not in notice:
            raise GuiError(f'the refusal does not say the file is whole: {notice}')
        s.menu('file', 'reload')
        s.wait(lambda st: st['dialog'], 10, 'the reload question')
        s.click('dialog:Reload')
        s.wait(lambda st: st['textLength'] == 4096, 10, 'the file reloaded')
        typed = [n for n in os.listdir(backup_folder(s)) if n.endswith('.before-reload')]
        if len(typed) != 1 or b' new' not in read(os.path.join(backup_folder(s), typed[0])):
            raise GuiError(f'the typed text was not kept over the reload: {typed}')
    finally:
        s.stop()
        subprocess.run(['umount', disk])


def fill(folder):
    """Fills the file system of |folder| with one file until no byte more fits; answers its path."""
    path = os.path.join(folder, 'filler')
    fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        while os.write(fd, b'f' * 4096) > 0:
            pass
    except OSError:
        pass
    try:
        while os.write(fd, b'f') > 0:
            pass
    except OSError:
        pass
    os.close(fd)
    return path


def flow_full_data_folder(driver):
    """The data folder on a full small tmpfs: typing into an untitled tab shows the backup bar; the window's
    close button and a close signal both ask (Cancel keeps the program running past the close's time limit);
    once room is made the bar goes, File > Exit closes without a question, and after a restart the text and
    its unsaved mark are back (Ctrl+W asks)."""
    if os.geteuid() != 0:
        raise Skip('mounting a small tmpfs needs an administrator')
    s = UserSession(PROGRAM, driver)
    data = os.path.join(s.home, '.local', 'share', 'Penmora')
    os.makedirs(data)
    if subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=4m,mode=0700', 'tmpfs', data]).returncode != 0:
        raise Skip('no tmpfs can be mounted here')
    typed = 'typed onto a full disk'
    try:
        s.start()
        s.wait(lambda st: len(st['tabs']) == 1 and st['tabs'][0]['path'] == '', 10, 'the untitled tab')
        filler = fill(data)
        s.click('editor')
        s.type(typed)
        s.wait(lambda st: 'No space left on device' in st['backupBar'], 20, 'the backup bar')
        keep_shot(s, 'full_data_folder_bar', screen_capture)
        s.click('action:close')
        s.wait(lambda st: st['dialog'] and 'unsaved' in st['dialog'], 10, 'the question of the close button')
        keep_shot(s, 'full_data_folder_close_asks', screen_capture)
        if s.state()['focusedLabel'] == "Don't Save":
            raise GuiError('the close question\'s default drops the text')
        s.click('dialog:Cancel')
        s.wait(lambda st: not st['dialog'], 10, 'the question closed')
        s.proc.send_signal(signal.SIGTERM)
        s.wait(lambda st: st['dialog'] and 'unsaved' in st['dialog'], 10, 'the question of the close signal')
        s.click('dialog:Cancel')
        time.sleep(7)  # past the five seconds a close waits for the page
        if s.proc.poll() is not None:
            raise GuiError(f'the program ended ({s.proc.returncode}) though the close was cancelled')
        os.unlink(filler)
        s.wait(lambda st: not st['backupBar'], 20, 'the bar gone once room was made')
        s.stop()
        if s.proc is not None:
            raise GuiError('File > Exit did not end the program')
        s.start()
        s.wait(lambda st: st['text'] == typed and st['tabs'][0]['dirty'], 15, 'the text and its mark back')
        keep_shot(s, 'full_data_folder_restored')
        s.key('ctrl+w')
        s.wait(lambda st: st['dialog'] and 'unsaved' in st['dialog'], 10, 'Ctrl+W asking about the restored text')
        s.click('dialog:Cancel')
        s.wait(lambda st: not st['dialog'] and st['text'] == typed, 10, 'the restored tab still open')
    finally:
        s.kill()
        subprocess.run(['umount', data])


# The close question holds every further close request: the program logs this line when it takes one into it.
JOINED = 'close request joins the open close question'
# CLOSE_WAIT_PASSED is how long the flows let pass after a close request to see the program still running: past
# the five seconds a close waits for the page to end the program.
CLOSE_WAIT_PASSED = 7


def joined_count(s):
    with s.lock:
        return sum(JOINED in line for line in s.lines)


def request_joins(s, send, what):
    """Sends one close request (|send|(s)) while the close question or a dialog it opened is shown and waits
    until the program took it into that question: the dialog is still shown and the program runs."""
    shown = s.state()['dialog']
    before = joined_count(s)
    send(s)
    wait_for(lambda: joined_count(s) > before or s.proc.poll() is not None, 30, f'{what} to be taken')
    if s.proc.poll() is not None:
        raise GuiError(f'{what} ended the program ({s.proc.returncode})')
    if s.state()['dialog'] != shown:
        raise GuiError(f'{what} changed the question: {s.state()["dialog"]!r}')


def sigterm(s):
    s.proc.send_signal(signal.SIGTERM)


def alt_f4(s):
    s.focus()
    s.key('alt+F4')


def runs_on_with_question(s, what):
    """The program still runs, its question still shown, once a close's wait for the page has passed."""
    shown = s.state()['dialog']
    time.sleep(CLOSE_WAIT_PASSED)
    if s.proc.poll() is not None:
        raise GuiError(f'the program ended ({s.proc.returncode}) after {what}, no answer given')
    if s.state()['dialog'] != shown:
        raise GuiError(f'the question went after {what}: {s.state()["dialog"]!r}')


def cancel_keeps_text(s, expected, what):
    """Cancel in the dialog shown: it goes, the program runs on, and a key typed after it reaches the text, which
    is |expected| (the active tab's) with that key."""
    s.click('dialog:Cancel')
    s.wait(lambda st: not st['dialog'], 10, f'the dialog gone after Cancel ({what})')
    s.key('ctrl+End')
    s.type('+')
    s.wait(lambda st: st['text'] == expected + '+' and s.active_tab()['dirty'], 15, f'the text kept ({what})')
    if s.proc.poll() is not None:
        raise GuiError(f'Cancel ended the program ({s.proc.returncode}) ({what})')
    return expected + '+'


def close_question(s, names, what):
    """Clicks the window's close button and waits for the close question that says which tabs (|names|) have no
    backup; answers its text."""
    s.click('action:close')
    st = s.wait(lambda st: st['dialog'] and 'unsaved' in st['dialog'], 15, f'the close question ({what})')
    missing = [n for n in names if f'"{n}" has no backup' not in st['dialog']]
    if missing:
        raise GuiError(f'the close question does not say that {missing} have no backup: {st["dialog"]!r}')
    return st['dialog']


def conflict_from_save_all(s, what, label='Save'):
    """The close question's save (its button |label|, which names the tabs it writes: never Save All), and the
    question it leads to for a file another program changed."""
    s.click('dialog:' + label)
    s.wait(lambda st: st['dialog'] and 'changed by another program' in st['dialog'], 20,
           f'the conflict question of Save All ({what})')


def dont_save_and_restart(s, gone):
    """Don't Save in the close question: the program ends by itself; at the next start no tab of |gone| (paths,
    or texts of untitled tabs) comes back."""
    s.click("dialog:Don't Save")
    try:
        code = s.proc.wait(30)
    except subprocess.TimeoutExpired:
        raise GuiError("Don't Save did not end the program")
    if code != 0:
        raise GuiError(f"the program ended with {code} after Don't Save")
    s.proc = None
    s.start()
    st = s.wait(lambda st: st['tabs'] and st['text'] is not None, 15, 'the tabs after the restart')
    back = [t for t in st['tabs'] if t['path'] in gone or (not t['path'] and st['text'] in gone)]
    if back or any(t['dirty'] for t in st['tabs']):
        raise GuiError(f"tabs dropped with Don't Save came back: {st['tabs']} {st['text']!r}")


def flow_close_question_encrypted(driver):
    """An unlocked encrypted document with typed text (it never has a backup): the close question says so; a
    close signal and Alt+F4 while it is shown join it, and Cancel keeps the program and the text; a close signal
    while Save All's conflict question is shown (another program rewrote the file) ends nothing either, and its
    Cancel keeps the text and the other program's bytes. Don't Save ends the program, and the restart does not
    bring the tab back."""
    from folvia_dialogs_gui import encrypt, password_field_focused
    s = UserSession(PROGRAM, driver)
    text = 'ledger of the vault\n'
    vault = write(os.path.join(s.root, 'vault.zvenc'), encrypt(text.encode('utf-8'), 'right-horse'))
    s.start(vault)
    s.wait(lambda st: s.active_tab()['locked'] and st['lockBar'], 20, 'the locked vault')
    s.click('action:unlock')
    s.wait(password_field_focused, 10, 'the password dialog')
    s.type('right-horse')
    s.key('Return')
    s.wait(lambda st: st['text'] == text and not s.active_tab()['locked'] and not st['dialog'], 20, 'the vault open')
    s.click('editor')
    s.key('ctrl+End')
    s.type('typed')
    expected = text + 'typed'
    s.wait(lambda st: st['text'] == expected and s.active_tab()['dirty'], 10, 'the typed text')

    shown = close_question(s, ['vault.zvenc'], 'encrypted text')
    if 'encrypted' not in shown:
        raise GuiError(f'the close question does not say why the vault has no backup: {shown!r}')
    keep_shot(s, 'close_question_encrypted', settled_screen_capture)
    request_joins(s, sigterm, 'SIGTERM while the close question is shown')
    request_joins(s, alt_f4, 'Alt+F4 while the close question is shown')
    runs_on_with_question(s, 'SIGTERM and Alt+F4')
    expected = cancel_keeps_text(s, expected, 'the close question')

    time.sleep(1.1)  # the other program's write gets a later modification time
    elsewhere = write(os.path.join(s.root, 'elsewhere.zvenc'), encrypt(b'written elsewhere\n', 'right-horse'))
    shutil.copyfile(elsewhere, vault)
    close_question(s, ['vault.zvenc'], 'encrypted text, file changed')
    conflict_from_save_all(s, 'encrypted text')
    keep_shot(s, 'close_conflict_encrypted', settled_screen_capture)
    request_joins(s, sigterm, "SIGTERM while Save All's conflict question is shown")
    runs_on_with_question(s, "SIGTERM during Save All's conflict question")
    expected = cancel_keeps_text(s, expected, "Save All's conflict question")
    if not cmp_same(vault, elsewhere):
        raise GuiError('the vault lost the bytes another program wrote')

    close_question(s, ['vault.zvenc'], "before Don't Save")
    dont_save_and_restart(s, [vault])
    s.stop()


def flow_close_question_counts_its_tabs(driver):
    """An unlocked encrypted document with typed text (no backup) and two files with typed text (backed up):
    the close question says it is about the one tab without a backup and that the other two have a backup and
    come back at the next start. Don't Save ends the program, and the restart brings the two files' typed text
    back and not the vault's."""
    from folvia_dialogs_gui import encrypt, password_field_focused
    s = UserSession(PROGRAM, driver)
    files = [write(os.path.join(s.root, f'{name}.txt'), f'{name} on disk\n'.encode()) for name in ('first', 'second')]
    text = 'ledger of the vault\n'
    vault = write(os.path.join(s.root, 'vault.zvenc'), encrypt(text.encode('utf-8'), 'right-horse'))
    s.start(*files, vault)
    s.wait(lambda st: len(st['tabs']) == 3, 20, 'the three tabs')
    for path in files:
        s.click('tab:' + tab_of(s.state(), path)['id'])
        s.wait(lambda st: st['shown'] == tab_of(st, path)['id'] and st['text'].endswith(' on disk\n'), 10,
               f'{path} shown')
        s.key('ctrl+End')
        s.type('typed')
        s.wait(lambda st: st['text'].endswith(' on disk\ntyped') and tab_of(st, path)['dirty'], 10,
               f'the text typed into {path}')
        backup = os.path.join(backup_folder(s), tab_of(s.state(), path)['id'] + '.bak')
        wait_for(lambda: os.path.exists(backup) and read(backup).endswith(b'typed'), 30, f'the backup of {path}')
    s.click('tab:' + tab_of(s.state(), vault)['id'])
    s.wait(lambda st: tab_of(st, vault)['locked'] and st['lockBar'], 20, 'the locked vault')
    s.click('action:unlock')
    s.wait(password_field_focused, 10, 'the password dialog')
    s.type('right-horse')
    s.key('Return')
    s.wait(lambda st: st['text'] == text and not st['dialog'], 20, 'the vault open')
    s.click('editor')
    s.key('ctrl+End')
    s.type('typed')
    s.wait(lambda st: st['text'] == text + 'typed' and tab_of(st, vault)['dirty'], 10, 'the text typed into the vault')

    shown = close_question(s, ['vault.zvenc'], 'one tab without a backup among three modified')
    keep_shot(s, 'close_question_counts_its_tabs', settled_screen_capture)
    for words in ('1 tab with unsaved changes has no backup', '2 other tabs with unsaved changes have a backup'):
        if words not in shown:
            raise GuiError(f'the close question does not say "{words}": {shown!r}')
    s.click("dialog:Don't Save")
    try:
        code = s.proc.wait(30)
    except subprocess.TimeoutExpired:
        raise GuiError("Don't Save did not end the program")
    if code != 0:
        raise GuiError(f"the program ended with {code} after Don't Save")
    s.proc = None
    s.start()
    st = s.wait(lambda st: len(st['tabs']) >= 2, 20, 'the tabs after the restart')
    back = {t['path'] for t in st['tabs'] if t['dirty']}
    if back != set(files):
        raise GuiError(f'the restart does not bring back exactly the two backed-up tabs: {st["tabs"]}')
    for path in files:
        s.click('tab:' + tab_of(s.state(), path)['id'])
        s.wait(lambda st: st['shown'] == tab_of(st, path)['id'] and st['text'].endswith(' on disk\ntyped'), 10,
               f'the typed text of {path} after the restart')
    s.stop()


def flow_close_question_full_data_folder(driver):
    """The data folder on a full small tmpfs, an untitled tab backed up once and typed on, and a file tab typed
    on: the close question names both as without a backup and why; a close signal and Alt+F4 while it is shown
    join it, and Cancel keeps both texts. With the folder made read-only, a close signal while Save All's
    conflict question is shown (another program rewrote the file) ends nothing, and Cancel keeps the texts and
    the other program's bytes; after Overwrite there, a close signal leaves the untitled tab's Save chooser
    open, and cancelling it keeps the text. Don't Save ends the program; the restart does not bring back the
    untitled tab, not even its older backup."""
    if os.geteuid() != 0:
        raise Skip('mounting a small tmpfs needs an administrator')
    s = UserSession(PROGRAM, driver)
    data = os.path.join(s.home, '.local', 'share', 'Penmora')
    os.makedirs(data)
    if subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=4m,mode=0700', 'tmpfs', data]).returncode != 0:
        raise Skip('no tmpfs can be mounted here')
    doc = write(os.path.join(s.root, 'doc.txt'), b'on disk\n')
    try:
        s.start(doc)
        s.wait(lambda st: st['text'] == 'on disk\n', 15, 'the file')
        s.key('ctrl+n')
        st = s.wait(lambda st: len(st['tabs']) == 2 and s.active_tab()['path'] == '', 10, 'the untitled tab')
        untitled = s.active_tab()
        if st['tabs'][0]['path'] != doc:
            raise GuiError(f'the file is not the first tab: {st["tabs"]}')
        s.type('first')
        backup = os.path.join(backup_folder(s), untitled['id'] + '.bak')
        wait_for(lambda: os.path.exists(backup) and read(backup) == b'first', 30, 'the backup of the untitled tab')
        fill(data)
        s.type(' more')
        s.wait(lambda st: st['text'] == 'first more', 10, 'the untitled text typed on')
        s.click('tab:' + tab_of(s.state(), doc)['id'])
        s.wait(lambda st: st['shown'] == tab_of(st, doc)['id'] and st['text'] == 'on disk\n', 10, 'the file shown')
        s.key('ctrl+End')
        s.type('typed')
        expected = 'on disk\ntyped'
        s.wait(lambda st: st['text'] == expected and 'No space left on device' in st['backupBar'], 20,
               'the typed text and the backup bar')

        shown = close_question(s, ['doc.txt', untitled['title']], 'a full data folder')
        if 'No space left on device' not in shown:
            raise GuiError(f'the close question does not say why there is no backup: {shown!r}')
        keep_shot(s, 'close_question_full_data_folder', settled_screen_capture)
        request_joins(s, sigterm, 'SIGTERM while the close question is shown')
        request_joins(s, alt_f4, 'Alt+F4 while the close question is shown')
        runs_on_with_question(s, 'SIGTERM and Alt+F4')
        expected = cancel_keeps_text(s, expected, 'the close question')

        if subprocess.run(['mount', '-o', 'remount,ro', data]).returncode != 0:
            raise GuiError('the data folder could not be made read-only')
        time.sleep(1.1)  # the other program's write gets a later modification time
        write(doc, b'from elsewhere\n')
        close_question(s, ['doc.txt', untitled['title']], 'a read-only data folder')
        conflict_from_save_all(s, 'a read-only data folder', 'Save These 2')
        request_joins(s, sigterm, "SIGTERM while Save All's conflict question is shown")
        runs_on_with_question(s, "SIGTERM during Save All's conflict question")
        expected = cancel_keeps_text(s, expected, "Save All's conflict question")
        if read(doc) != b'from elsewhere\n':
            raise GuiError(f'the file lost the bytes another program wrote: {read(doc)!r}')
        if not all(t['dirty'] for t in s.state()['tabs']):
            raise GuiError(f'a tab lost its unsaved text: {s.state()["tabs"]}')

        # Save All again, Overwrite in the conflict question: the untitled tab's save then shows the native Save
        # chooser, which a close signal leaves open too; cancelling it ends the question with the text kept.
        close_question(s, ['doc.txt', untitled['title']], 'before Overwrite')
        conflict_from_save_all(s, 'before Overwrite', 'Save These 2')
        s.click('dialog:Overwrite')
        chooser = s.native_dialog('^Save$')
        keep_shot(s, 'close_question_save_chooser', settled_screen_capture)
        request_joins(s, sigterm, 'SIGTERM while the Save chooser of the close question is shown')
        time.sleep(CLOSE_WAIT_PASSED)
        if s.proc.poll() is not None:
            raise GuiError(f'the program ended ({s.proc.returncode}) with the Save chooser shown')
        if s.dialog_closed(chooser, 1):
            raise GuiError('the close signal closed the Save chooser of the close question')
        s.focus(chooser)
        s.key('Escape')
        if not s.dialog_closed(chooser, 10):
            raise GuiError('Escape did not close the Save chooser')
        s.wait(lambda st: not st['dialog'] and len(st['tabs']) == 2, 15, 'the close question ended, both tabs open')
        if read(doc) != expected.encode():
            raise GuiError(f'Overwrite did not write the typed text: {read(doc)!r}')
        s.click('tab:' + untitled['id'])
        s.wait(lambda st: st['shown'] == untitled['id'] and st['text'] == 'first more' and s.active_tab()['dirty'],
               10, 'the untitled text kept')

        # Don't Save with the data folder full again (writable): the untitled tab's older backup goes with it.
        subprocess.run(['mount', '-o', 'remount,rw', data], check=True)
        close_question(s, [untitled['title']], "before Don't Save")
        dont_save_and_restart(s, ['first', 'first more'])
        if os.path.exists(backup):
            raise GuiError("the untitled tab's backup stayed after Don't Save")
    finally:
        s.kill()
        subprocess.run(['umount', data])


def flow_reload_asks_and_keeps_a_copy(driver):
    """A modified tab whose file another program rewrote: the changed-file bar's Reload and the conflict
    question's Reload both ask first, naming the copy (Cancel is the default and keeps the typed text, the file
    untouched); Reload then shows the file, and the named copy holds the typed text (bytes compared)."""
    s = UserSession(PROGRAM, driver)
    path = write(os.path.join(s.root, 'kept.txt'), b'first\n')
    try:
        s.start(path)
        s.wait(lambda st: st['text'] == 'first\n', 10, 'the text')
        tab_id = s.state()['tabs'][0]['id']
        copies = []
        for road, round_ in (('bar', 1), ('conflict', 2)):
            base = s.state()['text']
            s.click('lineEnd:1')
            typed = f' typed {round_}'
            s.type(typed)
            ours = base[:-1] + typed + '\n'
            s.wait(lambda st: st['text'] == ours and st['tabs'][0]['dirty'], 10, 'the typed text')
            time.sleep(1)  # the edit reaches the store before the file changes
            theirs = write(os.path.join(s.root, f'theirs{round_}.txt'), f'rewritten {round_}\n'.encode())
            write(path, read(theirs))
            for attempt in ('cancel', 'reload'):
                if road == 'bar':
                    s.wait(lambda st: st['reloadBar'] and 'action:reload' in st['targets'], 20, 'the reload bar')
                    s.click('action:reload')
                else:
                    s.key('ctrl+s')
                    s.wait(lambda st: st['dialog'] and 'changed by another program' in st['dialog'], 10,
                           'the conflict question')
                    s.click('dialog:Reload')
                    s.wait(lambda st: st['dialog'] and 'changed by another program' not in st['dialog'], 10,
                           'the conflict question gone')
                asked = s.wait(lambda st: st['dialog'] and 'unsaved' in st['dialog'], 10, f'the question ({road})')
                copy = os.path.join(backup_folder(s), tab_id + ('.before-reload' if round_ == 1 else '-2.before-reload'))
                if copy not in asked['dialog']:
                    raise GuiError(f'the question does not name {copy}: {asked["dialog"]}')
                if asked['focusedLabel'] != 'Cancel':
                    raise GuiError(f'the default of the question is {asked["focusedLabel"]!r}, not Cancel')
                keep_shot(s, f'reload_asks_{road}', screen_capture)
                if attempt == 'cancel':
                    s.key('Return')
                    s.wait(lambda st: not st['dialog'], 10, 'the question closed')
                    time.sleep(1)
                    if s.state()['text'] != ours or not cmp_same(path, theirs) or os.path.exists(copy):
                        raise GuiError(f'Cancel changed something: text {s.state()["text"]!r}, copy there: '
                                       f'{os.path.exists(copy)}')
                    continue
                s.click('dialog:Reload')
                s.wait(lambda st: st['text'] == read(theirs).decode() and not st['dialog'], 10, 'the file reloaded')
                expected = write(os.path.join(s.root, f'ours{round_}.txt'), ours.encode())
                if not cmp_same(copy, expected):
                    raise GuiError(f'the copy {copy} does not hold the typed text: {read(copy)!r}')
                copies.append((copy, expected))
        for copy, expected in copies:
            if not cmp_same(copy, expected):
                raise GuiError(f'{copy} changed after a later reload')
    finally:
        s.stop()


def flow_links_and_owner(driver):
    """A file with a second name keeps its inode and both names show the saved text; a file of "nobody"
    saved by an administrator keeps its owner, group and mode (stat before and after)."""
    if os.geteuid() != 0:
        raise Skip('a file of another owner needs an administrator')
    nobody_entry = pwd.getpwnam('nobody')
    s = UserSession(PROGRAM, driver)
    one = write(os.path.join(s.root, 'one.txt'), b'shared\n')
    two = os.path.join(s.root, 'two.txt')
    os.link(one, two)
    owned = write(os.path.join(s.root, 'owned.txt'), b'theirs\n', 0o640)
    os.chown(owned, nobody_entry.pw_uid, nobody_entry.pw_gid)
    link_before = stat_of(one, '%i %h')  # inode and link count
    owner_before = stat_of(owned, '%u:%g %a')  # owner, group and mode
    try:
        s.start(one, owned)
        for path, text in ((one, b'shared edited\n'), (owned, b'theirs edited\n')):
            s.wait(lambda st: tab_of(st, path) is not None, 10, f'{path} open')
            s.click('tab:' + tab_of(s.state(), path)['id'])
            s.wait(lambda st: st['shown'] == tab_of(st, path)['id'], 10, f'{path} shown')
            s.click('lineEnd:1')
            s.type(' edited')
            s.key('ctrl+s')
            wait_for(lambda: read(path) == text, 10, f'{path} saved')
        if stat_of(one, '%i %h') != link_before or read(two) != b'shared edited\n':
            raise GuiError(f'the link was broken: {link_before} -> {stat_of(one, "%i %h")}, two.txt {read(two)!r}')
        if stat_of(owned, '%u:%g %a') != owner_before:
            raise GuiError(f'owner, group or mode changed: {owner_before} -> {stat_of(owned, "%u:%g %a")}')
    finally:
        s.stop()


def flow_replace_in_files_passes_over(driver):
    """Replace in Files as an ordinary user over a folder with a plain file, a read-only (444) file, a file with
    a second name outside the folder and, run by an administrator, the administrator's file: the plain file is
    rewritten, the file with a second name is rewritten where it stands (both names hold the new bytes, cmp),
    and the panel names each file it left with the reason; those files keep their bytes (cmp) and mode (stat).
    The open tab of the read-only file stays read-only; the open tab of the rewritten file shows its new text."""
    from folvia_panels_gui import choose_folder, fill, panels
    uid, gid = nobody()
    s = UserSession(PROGRAM, driver, uid, gid)
    tree = os.path.join(s.root, 'tree')
    outside = os.path.join(s.root, 'outside')
    for folder in (tree, outside):
        os.mkdir(folder)
        own(folder, uid, gid)
    plain = write(os.path.join(tree, 'plain.txt'), b'needle plain\n')
    protected = write(os.path.join(tree, 'protected.txt'), b'needle protected\n')
    linked = write(os.path.join(tree, 'linked.txt'), b'needle linked\n')
    for path in (plain, protected, linked):
        own(path, uid, gid)
    os.chmod(protected, 0o444)
    second = os.path.join(outside, 'second-name.txt')
    os.link(linked, second)
    left = [protected]
    if uid is not None:
        # Run by an administrator: the administrator's file in the user's folder is left too.
        left.append(write(os.path.join(tree, 'admins.txt'), b'needle admins\n', 0o644))
    references = {path: write(os.path.join(s.root, 'was-' + os.path.basename(path)), read(path)) for path in left}
    modes = {path: stat_mode(path) for path in left}
    expected = {plain: b'pin plain\n', linked: b'pin linked\n'}
    try:
        s.start(protected, linked)
        s.wait(lambda st: (tab_of(st, protected) or {}).get('readOnly') and tab_of(st, linked), 15,
               'the read-only tab and the tab of the file with a second name')
        s.key('ctrl+shift+f')
        s.wait(lambda st: (panels(st).get('pane') or {}).get('kind') == 'files', 10, 'the find in files pane')
        fill(s, 'filesRoot', tree)
        fill(s, 'filesQuery', 'needle')
        fill(s, 'filesReplacement', 'pin')
        s.click('action:filesReplace')
        s.click('dialog:Replace')
        choose_folder(s, 'Replace in Files', tree)
        st = s.wait(lambda st: 'Replaced 2 in 2 files' in (st.get('statusTexts') or {}).get('files', '') and
                    'left unchanged' in (st.get('statusTexts') or {}).get('filesPassed', ''), 20,
                    'the report naming the files left')
        passed = st['statusTexts']['filesPassed']
        keep_shot(s, 'replace_in_files_passes_over')
        for path in left:
            if f'{path} (no permission to write this file)' not in passed:
                raise GuiError(f'the panel does not name {path} with its reason: {passed!r}')
        if f'{len(left)} files with matches left unchanged' not in passed:
            raise GuiError(f'the panel counts the files left wrongly: {passed!r}')
        for path, text in expected.items():
            if read(path) != text:
                raise GuiError(f'{path} holds {read(path)!r}')
        if not cmp_same(linked, second):
            raise GuiError(f'the second name keeps other bytes: {read(second)!r}')
        for path in left:
            if not cmp_same(path, references[path]) or stat_mode(path) != modes[path]:
                raise GuiError(f'{path} changed: {read(path)!r}, mode {stat_mode(path)}')
        s.click('tab:' + tab_of(s.state(), linked)['id'])
        s.wait(lambda st: st['text'] == 'pin linked\n', 10, 'the tab of the rewritten file reloaded')
        s.click('tab:' + tab_of(s.state(), protected)['id'])
        s.wait(lambda st: st['text'] == 'needle protected\n' and tab_of(st, protected)['readOnly'], 10,
               'the read-only tab as it was')
    finally:
        s.stop()


def as_other_account(*command):
    """Runs |command| as another account (uid 1002, when the test runs as root) or as this user otherwise."""
    if os.geteuid() == 0:
        command = ('setpriv', '--reuid=1002', '--regid=1002', '--clear-groups', '--', *command)
    subprocess.run(command, check=True)


def flow_workspace_swapped_then_delete(driver):
    """The workspace shared/ws opened and listed; another account renames ws away in the shared folder (not
    sticky) and puts a link to the person's private folder, which holds its own notes.txt, at its name. The
    tree's Delete of notes.txt (after the question) is refused: the private file keeps its bytes (cmp), the
    workspace's own notes.txt too, and the tree and the notice say that the folder was moved and where. A
    refresh lists the folder as it was opened, not what the name leads to now."""
    s = UserSession(PROGRAM, driver)
    shared = os.path.join(s.root, 'shared')
    ws = os.path.join(shared, 'ws')
    away = os.path.join(shared, 'ws-away')
    private = os.path.join(s.root, 'private')
    os.makedirs(ws)
    os.chmod(shared, 0o777)
    os.chmod(s.root, 0o755)
    os.makedirs(private, mode=0o700)
    write(os.path.join(ws, 'notes.txt'), b'shared notes\n')
    write(os.path.join(private, 'notes.txt'), b'private notes\n')
    reference = write(os.path.join(s.root, 'private-before.txt'), b'private notes\n')
    shared_reference = write(os.path.join(s.root, 'shared-before.txt'), b'shared notes\n')
    try:
        s.start(ws)
        s.wait(lambda st: 'notes.txt' in ((st.get('panels') or {}).get('sidebar') or []), 20, 'the tree of ws')
        # The person selects the file (which opens it) before the swap, and deletes it after.
        s.click('tree:notes.txt')
        s.wait(lambda st: st['text'] == 'shared notes\n', 10, 'the workspace file open')
        as_other_account('mv', ws, away)
        as_other_account('ln', '-s', private, ws)
        s.click('action:wsDelete')
        s.click('dialog:Delete')
        said = 'was moved to ' + away
        st = s.wait(lambda st: said in (st.get('statusTexts') or {}).get('treeRootChanged', ''), 10,
                    'the tree saying where the workspace folder went')
        keep_shot(s, 'workspace_swapped_delete_refused', settled_screen_capture)
        if said not in st['message']:
            raise GuiError(f'the refusal does not say where the folder went: {st["message"]!r}')
        if not cmp_same(os.path.join(private, 'notes.txt'), reference):
            raise GuiError(f'the private file changed: {read(os.path.join(private, "notes.txt"))!r}')
        if sorted(os.listdir(private)) != ['notes.txt']:
            raise GuiError(f'something was made in the private folder: {os.listdir(private)!r}')
        if not cmp_same(os.path.join(away, 'notes.txt'), shared_reference):
            raise GuiError('the workspace\'s own file changed')
        if (st.get('panels') or {}).get('sidebar'):
            raise GuiError(f'the tree lists what the name leads to now: {st["panels"]["sidebar"]!r}')
        s.click('action:wsRefresh')
        time.sleep(1)
        st = s.wait(lambda st: said in (st.get('statusTexts') or {}).get('treeRootChanged', ''), 10,
                    'the refreshed tree still saying where the folder went')
        if (st.get('panels') or {}).get('sidebar'):
            raise GuiError(f'the refresh listed what the name leads to now: {st["panels"]["sidebar"]!r}')
    finally:
        s.stop()


def team_and_private_workspace(s):
    """Builds, in the folder of session |s|, the workspace shared/ws (anyone may rename names in it, not
    sticky) holding the team's docs/old.txt and the person's private priv/old.txt (0700, the file 0600), and
    copies of both files' bytes to compare with; answers (ws, docs, priv, private copy, team copy)."""
    shared = os.path.join(s.root, 'shared')
    ws = os.path.join(shared, 'ws')
    docs = os.path.join(ws, 'docs')
    priv = os.path.join(ws, 'priv')
    os.makedirs(docs)
    os.makedirs(priv, mode=0o700)
    for folder in (shared, ws, docs):
        os.chmod(folder, 0o777)
    os.chmod(s.root, 0o755)
    write(os.path.join(docs, 'old.txt'), b'team old\n')
    write(os.path.join(priv, 'old.txt'), b'private old\n')
    os.chmod(os.path.join(priv, 'old.txt'), 0o600)
    reference = write(os.path.join(s.root, 'private-before.txt'), b'private old\n')
    team_reference = write(os.path.join(s.root, 'team-before.txt'), b'team old\n')
    return ws, docs, priv, reference, team_reference


def flow_workspace_sub_folder_swapped_then_click(driver):
    """The workspace of team_and_private_workspace: a click on docs/old.txt in the tree opens the team's file.
    Then another account renames docs away and priv to docs; a click on docs/old.txt as the tree listed it is
    refused with words saying that docs is not the folder the tree listed and nothing was opened: no tab
    holds the private text, the private file keeps its bytes (cmp), and the tree is listed again."""
    s = UserSession(PROGRAM, driver)
    ws, docs, priv, reference, team_reference = team_and_private_workspace(s)
    try:
        s.start(ws)
        s.wait(lambda st: 'docs/old.txt' in ((st.get('panels') or {}).get('sidebar') or []), 20, 'the tree of ws')
        s.click('tree:docs/old.txt')
        st = s.wait(lambda st: st['text'] == 'team old\n', 10, 'the team file open from the tree')
        keep_shot(s, 'workspace_tree_click_opened', settled_screen_capture)
        tabs = len(st['tabs'])
        as_other_account('mv', docs, docs + '-away')
        as_other_account('mv', priv, docs)
        s.click('tree:docs/old.txt')
        said = ('The folder ' + docs + ' is not the folder the tree listed: it now stands for another folder; '
                'nothing was opened')
        st = s.wait(lambda st: said in (st.get('message') or ''), 10, 'the refusal saying what changed')
        # The tree listed again shows what stands in the workspace now.
        st = s.wait(lambda st: 'docs-away/old.txt' in ((st.get('panels') or {}).get('sidebar') or []), 10,
                    'the tree listed again')
        keep_shot(s, 'workspace_tree_click_refused', settled_screen_capture)
        if len(st['tabs']) != tabs or st['text'] != 'team old\n':
            raise GuiError(f'a tab was opened or changed: {len(st["tabs"])} tabs, {st["text"]!r}')
        if not cmp_same(os.path.join(docs, 'old.txt'), reference):
            raise GuiError(f'the private file changed: {read(os.path.join(docs, "old.txt"))!r}')
        if not cmp_same(os.path.join(docs + '-away', 'old.txt'), team_reference):
            raise GuiError('the team\'s file changed')
    finally:
        s.stop()


def flow_workspace_sub_folder_swapped_then_delete(driver):
    """The workspace of team_and_private_workspace. After the tree is listed, another account renames docs
    away and priv to docs in the workspace (shared, not sticky). The tree's Delete of docs/old.txt (after the
    question) is refused with words saying that docs is not the folder the tree listed: the private file
    keeps its bytes (cmp), the team's too, and the tree is listed again."""
    s = UserSession(PROGRAM, driver)
    ws, docs, priv, reference, team_reference = team_and_private_workspace(s)
    try:
        s.start(ws)
        s.wait(lambda st: 'docs/old.txt' in ((st.get('panels') or {}).get('sidebar') or []), 20, 'the tree of ws')
        s.click('tree:docs/old.txt')
        s.wait(lambda st: st['text'] == 'team old\n', 10, 'the team file open')
        as_other_account('mv', docs, docs + '-away')
        as_other_account('mv', priv, docs)
        s.click('action:wsDelete')
        s.click('dialog:Delete')
        said = 'The folder ' + docs + ' is not the folder the tree listed: it now stands for another folder'
        st = s.wait(lambda st: said in (st.get('message') or ''), 10, 'the refusal saying what changed')
        keep_shot(s, 'workspace_sub_folder_swapped_delete_refused', settled_screen_capture)
        if not cmp_same(os.path.join(docs, 'old.txt'), reference):
            raise GuiError(f'the private file changed: {read(os.path.join(docs, "old.txt"))!r}')
        if not cmp_same(os.path.join(docs + '-away', 'old.txt'), team_reference):
            raise GuiError('the team\'s file changed')
        if sorted(os.listdir(docs)) != ['old.txt'] or sorted(os.listdir(docs + '-away')) != ['old.txt']:
            raise GuiError(f'a folder changed: {os.listdir(docs)!r} {os.listdir(docs + "-away")!r}')
        # The tree listed again shows what stands in the workspace now.
        s.wait(lambda st: 'docs-away/old.txt' in ((st.get('panels') or {}).get('sidebar') or []), 10,
               'the tree listed again')
    finally:
        s.stop()


def flow_workspace_swapped_while_closed_then_start(driver):
    """The workspace shared/ws opened, the editor closed; while it is closed another account moves ws into its
    own folder and puts a link to the person's private folder at its name. The next start lists nothing of
    the private folder: the tree says in red what became of the workspace folder, the sample workspace does
    not take its place, and New File there is refused in the same words; the private folder keeps its one
    file (cmp)."""
    s = UserSession(PROGRAM, driver)
    shared = os.path.join(s.root, 'shared')
    ws = os.path.join(shared, 'ws')
    elsewhere = os.path.join(shared, 'elsewhere')
    private = os.path.join(s.root, 'private')
    os.makedirs(ws)
    os.chmod(shared, 0o777)
    os.chmod(ws, 0o777)
    os.chmod(s.root, 0o755)
    os.makedirs(private, mode=0o700)
    write(os.path.join(ws, 'notes.txt'), b'shared notes\n')
    write(os.path.join(private, 'notes.txt'), b'private notes\n')
    reference = write(os.path.join(s.root, 'private-before.txt'), b'private notes\n')
    try:
        s.start(ws)
        s.wait(lambda st: 'notes.txt' in ((st.get('panels') or {}).get('sidebar') or []), 20, 'the tree of ws')
        s.stop()
        as_other_account('mkdir', '-m', '0777', elsewhere)
        as_other_account('mv', ws, os.path.join(elsewhere, 'ws'))
        as_other_account('ln', '-s', private, ws)
        s.start()
        said = 'The workspace folder ' + os.path.realpath(shared) + '/ws is not the folder that was opened'
        st = s.wait(lambda st: said in (st.get('statusTexts') or {}).get('treeRootChanged', ''), 20,
                    'the tree saying what became of the workspace folder')
        keep_shot(s, 'workspace_swapped_while_closed_start', settled_screen_capture)
        if 'a symbolic link to ' + os.path.realpath(private) not in st['statusTexts']['treeRootChanged']:
            raise GuiError(f'the tree does not say where the name leads: {st["statusTexts"]["treeRootChanged"]!r}')
        if (st.get('panels') or {}).get('sidebar'):
            raise GuiError(f'the tree lists what the name leads to now: {st["panels"]["sidebar"]!r}')
        s.click('action:wsNewFile')
        fill_field(s, 'value', 'planted.txt')
        s.key('Return')
        s.wait(lambda st: said in (st.get('message') or ''), 10, 'New File refused in the same words')
        if sorted(os.listdir(private)) != ['notes.txt'] or not cmp_same(os.path.join(private, 'notes.txt'), reference):
            raise GuiError(f'the private folder changed: {os.listdir(private)!r}')
        if os.path.exists(os.path.join(elsewhere, 'ws', 'planted.txt')):
            raise GuiError('a file was made in the moved workspace')
    finally:
        s.stop()


def flow_workspace_tree_of_2000_folders(driver):
    """A workspace of 2,000 folders, each holding a file: the tree lists 1,600 entries and says that 2,400 are
    not shown, and the folders it lists are marked as not listed, not drawn as empty (screenshot)."""
    s = UserSession(PROGRAM, driver)
    ws = os.path.join(s.root, 'many')
    for i in range(2000):
        folder = os.path.join(ws, f'd{i:04d}')
        os.makedirs(folder)
        write(os.path.join(folder, 'f.txt'), b'x\n')
    try:
        s.start(ws)
        st = s.wait(lambda st: 'Not shown: 2400 more entries' in (st.get('statusTexts') or {}).get('treeNotShown', ''),
                    30, 'the tree saying how many entries it does not show')
        rows = (st.get('panels') or {}).get('sidebar') or []
        if len(rows) != 1600:
            raise GuiError(f'the tree shows {len(rows)} rows')
        keep_shot(s, 'workspace_tree_2000_folders', settled_screen_capture)
    finally:
        s.stop()


def flow_dotdot_after_linked_folder(driver):
    """A path with ".." after a linked folder names the file the system opens for it. Started with
    top/lnk/../x.txt, where top/lnk leads to real/deep/inner and top/x.txt stands at the place the text alone
    would name, the tab shows real/deep/x.txt; typed text and Ctrl+S write that file (cmp with the bytes
    expected) and top/x.txt keeps its bytes (cmp). Find in Files in top/lnk/.. lists real/deep/n.txt, and a
    click on that result opens the text that matched, not top/n.txt."""
    from folvia_panels_gui import fill, panels
    s = UserSession(PROGRAM, driver)
    top = os.path.join(s.root, 'top')
    deep = os.path.join(s.root, 'real', 'deep')
    os.makedirs(os.path.join(deep, 'inner'))
    os.mkdir(top)
    os.symlink('../real/deep/inner', os.path.join(top, 'lnk'))
    lexical = write(os.path.join(top, 'x.txt'), b'LEXICAL x\n')
    physical = write(os.path.join(deep, 'x.txt'), b'PHYSICAL x\n')
    write(os.path.join(top, 'n.txt'), b'needle TOP\n')
    matched = write(os.path.join(deep, 'n.txt'), b'needle PHYS\n')
    lexical_before = write(os.path.join(s.root, 'lexical-before'), b'LEXICAL x\n')
    physical_after = write(os.path.join(s.root, 'physical-after'), b'PHYSICAL x edited\n')
    opened = os.path.realpath(physical)
    try:
        s.start(os.path.join(top, 'lnk', '..', 'x.txt'))
        s.wait(lambda st: tab_of(st, opened) is not None and st['text'] == 'PHYSICAL x\n', 15,
               'real/deep/x.txt open')
        s.click('lineEnd:1')
        s.type(' edited')
        s.key('ctrl+s')
        wait_for(lambda: read(physical) == b'PHYSICAL x edited\n', 10, 'real/deep/x.txt saved')
        keep_shot(s, 'dotdot_after_link_saved')
        if not cmp_same(physical, physical_after):
            raise GuiError(f'real/deep/x.txt holds {read(physical)!r}')
        if not cmp_same(lexical, lexical_before):
            raise GuiError(f'top/x.txt was written: {read(lexical)!r}')
        s.key('ctrl+shift+f')
        s.wait(lambda st: (panels(st).get('pane') or {}).get('kind') == 'files', 10, 'the find in files pane')
        fill(s, 'filesRoot', os.path.join(top, 'lnk', '..'))
        fill(s, 'filesQuery', 'needle')
        s.click('action:filesFind')
        st = s.wait(lambda st: panels(st).get('files'), 15, 'the results')
        result = os.path.realpath(matched)
        if panels(st)['files'] != [[result, 1]]:
            raise GuiError(f'find in files lists {panels(st)["files"]}, not {result}:1')
        s.click('fileHit:0')
        s.wait(lambda st: st['text'] == 'needle PHYS\n' and s.active_tab()['path'] == result, 10,
               'the result opened')
        keep_shot(s, 'dotdot_after_link_result_opened')
    finally:
        s.stop()


FLOWS = {name[5:]: fn for name, fn in globals().items() if name.startswith('flow_')}
PROGRAM = ''


def main():
    global PROGRAM
    parser = argparse.ArgumentParser()
    parser.add_argument('--program', required=True)
    parser.add_argument('--driver', required=True)
    parser.add_argument('flow', choices=sorted(FLOWS))
    opts = parser.parse_args()
    PROGRAM = os.path.abspath(opts.program)
    try:
        FLOWS[opts.flow](opts.driver)
    except Skip as why:
        print(f'{opts.flow}: skipped: {why}')
        return SKIPPED
    except GuiError as error:
        print(f'FAIL {opts.flow}: {failure_text(error)}', file=sys.stderr)
        for session in SESSIONS:
            print(session.log(), file=sys.stderr)
        print(f'{opts.flow}: failed')
        return 1
    finally:
        for session in SESSIONS:
            session.kill()
            subprocess.run(['chmod', '-R', 'u+rwx', session.root])
            shutil.rmtree(session.root, ignore_errors=True)
    print(f'{opts.flow}: passed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
