#!/usr/bin/python3
# What the page says, and what Ctrl+Z undoes, in the real program, one flow per run (each its own CTest test
# under tools/run-gui-tests.sh): a change of encoding is one undo step; a save refused because the encoding
# cannot hold the text offers the encodings that can; a notice or status text goes when what it reports is
# over (a good save, an overwrite, a tab switch, an unlock, a workspace switch); Save All lists every file it
# could not save with its reason whole; a wrong password is said inside the Unlock dialog, and the right one
# typed straight after it unlocks; a refusal names its reason. Oracles: the bytes on disk against python3's
# own codecs, what the page shows.
# Captures are copied to FOLVIA_SHOT_DIR when it is set, for a person to look at.
# Usage: folvia_notices_gui.py --program FOLVIA --driver gui-driver.js FLOW
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pagegui import GuiError, flow_main, keep_shot, xdotool  # noqa: E402
from folvia_panels_gui import read, wait_file, write  # noqa: E402
from folvia_dialogs_gui import dialog_open, encrypt, password_field_focused  # noqa: E402


def tab_of(st, path):
    return next((t for t in st['tabs'] if t['path'] == path), None)


def show_tab(s, path):
    """Clicks the tab of |path| and waits until the editor shows it."""
    s.click('tab:' + tab_of(s.state(), path)['id'])
    return s.wait(lambda st: st['shown'] == tab_of(st, path)['id'] and st['text'] is not None, 10, f'{path} shown')


def type_at_end(s, path, typed, expected):
    """Types |typed| at the end of the first line of the tab of |path| and waits for the tab's text."""
    show_tab(s, path)
    s.click('lineEnd:1')
    s.key('End')
    s.enter_text(typed, lambda st: st['text'] == expected, f'{typed!r} typed into {path}')


def any_of(*words):
    return lambda text: any(w in text for w in words)


def no_notice_after(s, seconds, predicate, what):
    """Watches the page for |seconds| and fails when |predicate| holds for a state: what must stay gone."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        st = s.state()
        if predicate(st):
            keep_shot(s, 'notice_stale')
            raise GuiError(f'{what}: {st.get("notice")!r} {st.get("message")!r} {st.get("reloadText")!r}')
        time.sleep(0.1)


# Flows.

def flow_encoding_steps(s):
    """A word typed and saved, then Encoding > UTF-16 LE: Ctrl+Z undoes the conversion (the word stays, the next
    save writes UTF-8 as before), Ctrl+Y does it again. "中文" typed into a Latin-1 file: Ctrl+S is refused with
    the encodings that hold the text on offer (no Save As); UTF-8 from there converts and saves, and the
    refusal goes; Ctrl+Z then cannot give Latin-1 back, and says so."""
    plain = write(os.path.join(s.root, 'plain.txt'), 'first\n')
    latin = write(os.path.join(s.root, 'latin.txt'), 'café\n'.encode('latin-1'))
    s.start(latin, plain)
    s.wait(lambda st: tab_of(st, plain) and tab_of(st, latin), 20, 'both files open')
    type_at_end(s, plain, ' more', 'first more\n')
    s.key('ctrl+s')
    wait_file(plain, b'first more\n', 'the word saved')
    s.menu('encoding', 'convert:UTF-16LE')
    s.wait(lambda st: tab_of(st, plain)['encoding'] == 'UTF-16LE', 10, 'the UTF-16 LE choice')
    s.click('lineEnd:1')
    s.key('ctrl+z')
    s.wait(lambda st: tab_of(st, plain)['encoding'] == 'UTF-8', 10, 'Ctrl+Z giving UTF-8 back')
    time.sleep(1)
    st = s.state()
    if st['text'] != 'first more\n':
        raise GuiError(f'Ctrl+Z after the conversion changed the text to {st["text"]!r}')
    if tab_of(st, plain)['dirty']:
        raise GuiError('the tab is modified with its text and encoding as saved')
    s.key('ctrl+s')
    time.sleep(1)
    if read(plain) != b'first more\n':
        raise GuiError(f'the save after the undo wrote {read(plain)!r}')
    s.key('ctrl+y')
    s.wait(lambda st: tab_of(st, plain)['encoding'] == 'UTF-16LE' and st['text'] == 'first more\n', 10,
           'Ctrl+Y converting again')
    s.key('ctrl+s')
    wait_file(plain, 'first more\n'.encode('utf-16'), 'the UTF-16 LE save after the redo')

    type_at_end(s, latin, ' 中文', 'café 中文\n')
    s.key('ctrl+s')
    refusal = any_of('cannot be written in ISO-8859-1', '无法用 ISO-8859-1 写入')
    st = s.wait(lambda st: refusal(st['notice']) and 'action:noticeEncoding:UTF-8' in st['targets'], 10,
                'the refusal with the encodings that hold the text')
    keep_shot(s, 'lossy_refusal_choices')
    offered = sorted(k.split(':', 2)[2] for k in st['targets'] if k.startswith('action:noticeEncoding:'))
    if offered != sorted(['UTF-8', 'UTF-8-BOM', 'UTF-16LE', 'UTF-16BE', 'GBK']):
        raise GuiError(f'the refusal offers {offered}')
    if 'action:noticeSaveAs' in st['targets']:
        raise GuiError('the refusal offers Save As, which is refused the same way')
    s.click('action:noticeEncoding:UTF-8')
    wait_file(latin, 'café 中文\n'.encode('utf-8'), 'the text saved as UTF-8')
    s.wait(lambda st: not st['notice'] and tab_of(st, latin)['encoding'] == 'UTF-8', 10, 'the refusal gone')
    s.key('ctrl+z')
    s.wait(lambda st: any_of('could not be undone', '未能撤销')(st['message']), 10, 'Ctrl+Z saying Latin-1 cannot come back')
    keep_shot(s, 'conversion_not_undone')
    if tab_of(s.state(), latin)['encoding'] != 'UTF-8' or s.state()['text'] != 'café 中文\n':
        raise GuiError(f'the refused undo changed the tab: {tab_of(s.state(), latin)}')


def screen_capture(s, path):
    """Captures the whole screen of session |s|: the window's own tooltips are windows of their own."""
    time.sleep(0.5)
    subprocess.run(['import', '-window', 'root', path], env=s.env(), check=False)


def flow_stale_notices(s):
    """"Saved" stays with the tab it was said of; the comparison with the file on disk goes once the tab's text
    is written over it; the path shown for a row of the old workspace's tree goes when another workspace is
    handed to the editor under the resting pointer."""
    one = write(os.path.join(s.root, 'one.txt'), 'one\n')
    two = write(os.path.join(s.root, 'two.txt'), 'two\n')
    alpha = os.path.join(s.root, 'alpha-workspace')
    beta = os.path.join(s.root, 'beta-workspace')
    for folder in (alpha, beta):
        write(os.path.join(folder, os.path.basename(folder)[0] + '-one.txt'), 'x\n')
    s.start(alpha, one, two)
    st = s.wait(lambda st: tab_of(st, one) and tab_of(st, two) and 'a-one.txt' in (st['panels']['sidebar'] or []), 20,
                'both files open and the workspace shown')
    x, y = st['targets']['tree:a-one.txt']
    xdotool('mousemove', '--window', s.window, x, y)
    xdotool('mousemove', '--window', s.window, x + 2, y)
    s.wait(lambda st: st['tooltip'] == os.path.join(alpha, 'a-one.txt'), 10, 'the path of the row under the pointer')
    subprocess.run([s.program, beta], env=s.env(), cwd=s.root, timeout=30, capture_output=True)
    s.wait(lambda st: 'b-one.txt' in (st['panels']['sidebar'] or []), 20, 'the other workspace\'s tree')
    time.sleep(1.5)
    keep_shot(s, 'workspace_switched', screen_capture)
    if alpha in s.state()['tooltip']:
        raise GuiError(f'a path of the old workspace is shown over the new tree: {s.state()["tooltip"]!r}')

    type_at_end(s, two, ' typed', 'two typed\n')
    s.key('ctrl+s')
    s.wait(lambda st: any_of('Saved', '已保存')(st['message']), 10, 'the word "Saved"')
    s.key('ctrl+Tab')
    st = s.wait(lambda st: st['shown'] == tab_of(st, one)['id'], 10, 'one.txt shown')
    if st['message']:
        keep_shot(s, 'saved_beside_another_tab')
        raise GuiError(f'{st["message"]!r} of two.txt still stands beside one.txt')

    # Another program changes one.txt; the save is refused and the texts compared, then written over.
    type_at_end(s, one, ' mine', 'one mine\n')
    time.sleep(1.1)
    write(one, 'one theirs\n')
    s.key('ctrl+s')
    st = s.wait(lambda st: dialog_open(st) and any_of('dialog:比较', 'dialog:Compare')(' '.join(st['targets'])), 15,
                'the question about the changed file')
    s.click(next(k for k in st['targets'] if k in ('dialog:比较', 'dialog:Compare')))
    s.wait(lambda st: (st['panels'].get('pane') or {}).get('kind') == 'diff' and 'theirs' in st['panels']['pane']['text'],
           15, 'the comparison with the file on disk')
    s.key('ctrl+s')
    st = s.wait(lambda st: dialog_open(st) and any_of('dialog:覆盖', 'dialog:Overwrite')(' '.join(st['targets'])), 15,
                'the question again')
    s.click(next(k for k in st['targets'] if k in ('dialog:覆盖', 'dialog:Overwrite')))
    wait_file(one, b'one mine\n', 'the tab written over the other program\'s text')
    s.wait(lambda st: not (st['panels'].get('pane') or {}).get('text', '').count('theirs'), 10,
           'the comparison with the old file gone')
    keep_shot(s, 'overwritten')


def flow_save_all_and_unlock(s):
    """Save All with two saves refused (two files changed on disk by another program) lists both, each with
    its folder and its reason whole. (A file deleted on disk is no such case: once the page has shown it gone,
    a save writes it again, so whether Save All refuses it depends on when the page last looked.) A vault
    written anew by another program while locked, then a wrong password and the right one typed without a
    pause: the first is said inside the Unlock dialog, the second unlocks, and the offer to reload the file
    read just now is gone. Changing the encoding or the read-only mark of a binary file is refused with the
    reason."""
    changed = write(os.path.join(s.root, 'a-changed-by-another-program.txt'), 'alpha\n')
    second = write(os.path.join(s.root, 'b-also-changed.txt'), 'beta\n')
    text = 'ledger of the vault\nsecond line\n'
    vault = write(os.path.join(s.root, 'vault.zvenc'), encrypt(text.encode('utf-8'), 'right-horse'))
    blob = write(os.path.join(s.root, 'blob.bin'), b'head\0\x01\x02tail\n')
    s.start(changed, second, vault, blob)
    s.wait(lambda st: all(tab_of(st, p) for p in (changed, second, vault, blob)), 20, 'the four files open')
    type_at_end(s, changed, '+', 'alpha+\n')
    type_at_end(s, second, '+', 'beta+\n')
    time.sleep(1.1)
    write(changed, 'alpha from elsewhere\n')
    write(second, 'beta from elsewhere\n')
    s.menu('file', 'saveAll')
    st = s.wait(lambda st: dialog_open(st) and os.path.basename(changed) in st['dialog'] and
                os.path.basename(second) in st['dialog'], 20, 'the list of files not saved')
    time.sleep(1)
    keep_shot(s, 'save_all_failures')
    reason = ('The file was changed on disk by another program; not saved', '文件已被其它程序修改，未保存')
    if not any(st['dialog'].count(r) == 2 for r in reason):
        raise GuiError(f'the list does not give both files the reason {reason[0]!r}: {st["dialog"]!r}')
    s.key('Return')
    s.wait(lambda st: not dialog_open(st), 10, 'the list closed')

    show_tab(s, vault)
    s.wait(lambda st: s.active_tab()['locked'] and st['lockBar'], 20, 'the locked vault')
    # Another program writes the vault anew while it is locked: the page offers to reload it, which the
    # unlock, reading the file as it is now, makes moot.
    time.sleep(1.1)
    write(vault, encrypt(text.encode('utf-8'), 'right-horse'))
    s.wait(lambda st: st['reloadBar'], 15, 'the offer to reload the vault changed on disk')
    s.click('action:unlock')
    s.wait(password_field_focused, 10, 'the password dialog with its field focused')
    s.type('wrong')
    s.key('Return')
    s.type('right-horse')
    s.key('Return')
    s.wait(lambda st: st['text'] == text and not s.active_tab()['locked'] and not dialog_open(st), 20,
           'the vault unlocked by the second password')
    no_notice_after(s, 4, lambda st: st['reloadBar'] or st['notice'], 'a notice about the vault after the unlock')

    show_tab(s, blob)
    before = tab_of(s.state(), blob)
    for menu, item in (('encoding', 'convert:UTF-16LE'), ('edit', 'readOnly')):
        s.menu(menu, item)
        st = s.wait(lambda st: any_of('Binary file', '二进制文件')(st['message']), 10, f'{item} refused with its reason')
        if tab_of(st, blob) != before:
            raise GuiError(f'the refused {item} changed the tab: {tab_of(st, blob)}')
    time.sleep(1)
    keep_shot(s, 'binary_refusal')


def reload_from_menu(s, said, what):
    """File > Reload; a question about unsaved text is answered Reload. Returns the state once the status
    message satisfies |said|."""
    s.menu('file', 'reload')
    st = s.wait(lambda st: dialog_open(st) or said(st['message']), 15, what)
    if dialog_open(st):
        label = next(k for k in st['targets'] if k.startswith('dialog:') and k not in ('dialog:取消', 'dialog:Cancel'))
        s.click(label)
        st = s.wait(lambda st: not dialog_open(st) and said(st['message']), 15, what)
    return st


def flow_reload_notices(s):
    """Reload of a modified tab whose name became a folder says that it is a folder now, and keeps the typed
    text; Reload onto a FIFO says the name stands for one now, and that red status goes with the next typed key (the first state
    that shows the typed text has no status left); a reload that succeeds afterwards leaves no failure
    standing."""
    path = write(os.path.join(s.root, 'notes.txt'), 'on disk\n')
    s.start(path)
    s.wait(lambda st: st['text'] == 'on disk\n', 20, 'the file')
    type_at_end(s, path, ' typed', 'on disk typed\n')
    os.remove(path)
    os.mkdir(path)
    try:
        st = reload_from_menu(s, any_of('folder', '文件夹'), 'the reload onto a folder saying so')
    finally:
        keep_shot(s, 'reload_folder')
    if st['text'] != 'on disk typed\n' or not tab_of(st, path)['dirty']:
        raise GuiError(f'the failed reload changed the tab: {st["text"]!r}')

    os.rmdir(path)
    os.mkfifo(path)
    reload_from_menu(s, any_of('FIFO, socket or device; not reloaded', '管道、套接字或设备，未重新加载'),
                     'the reload onto a FIFO refused, saying what the name is now')
    keep_shot(s, 'reload_fifo_failed')
    s.click('lineEnd:1')
    s.type('!')
    st = s.wait(lambda st: st['text'] == 'on disk typed!\n', 10, 'the key typed after the failure')
    if st['message']:
        keep_shot(s, 'reload_failure_after_typing')
        raise GuiError(f'the failed reload\'s status still stands after typing: {st["message"]!r}')

    os.remove(path)
    write(path, 'back on disk\n')
    s.menu('file', 'reload')
    s.wait(lambda st: dialog_open(st), 15, 'the question before replacing the typed text')
    st = s.state()
    s.click(next(k for k in st['targets'] if k.startswith('dialog:') and k not in ('dialog:取消', 'dialog:Cancel')))
    st = s.wait(lambda st: st['text'] == 'back on disk\n' and not tab_of(st, path)['dirty'], 15, 'the file read anew')
    if any_of('Failed', 'folder', '失败')(st['message']):
        raise GuiError(f'a failure stands after the reload succeeded: {st["message"]!r}')


def flow_big_file_change(s):
    """A 31 MiB file shown read-only a chunk at a time: another program appends to it, the page offers the
    reload as it does for any other file, and after the reload the large-file bar gives the new size."""
    path = os.path.join(s.root, 'big.log')
    with open(path, 'w', encoding='ascii') as f:
        line = 'entry ordinary payload padding-padding-padding\n'
        f.write(line * ((31 << 20) // len(line)))
    s.start(path)
    st = s.wait(lambda st: st['big'] and st['big']['offset'] == 0 and st['watched'], 30, 'the first chunk, looked at')
    before = st['statusTexts'].get('bigRange', '')
    with open(path, 'a', encoding='ascii') as f:
        f.write('appended by another program\n' * 40000)
    size = os.path.getsize(path)
    st = s.wait(lambda st: st['reloadBar'], 20, 'the offer to reload the changed large file')
    keep_shot(s, 'big_file_changed')
    s.click('action:reload')
    st = s.wait(lambda st: st['big'] and st['big']['size'] == size and not st['reloadBar'], 20, 'the new size')
    after = st['statusTexts'].get('bigRange', '')
    if after == before or f'{size / 1048576:.1f} MiB' not in after:
        raise GuiError(f'the large-file bar says {after!r} (before: {before!r}) for {size} bytes')
    keep_shot(s, 'big_file_reloaded')


def git(s, repo, *args):
    """Runs git in |repo| with a configuration of its own: no global or system file, a fixed author."""
    env = dict(os.environ, HOME=s.root, GIT_CONFIG_NOSYSTEM='1', GIT_CONFIG_GLOBAL=os.devnull)
    subprocess.run(['git', '-c', 'user.name=t', '-c', 'user.email=t@localhost', '-c', 'init.defaultBranch=main',
                    *args], cwd=repo, env=env, check=True, capture_output=True)


def told(st, path, text, gone):
    """Whether the shown tab of |path| shows what the file holds now (|text|) or a bar about the change: the
    deleted-file bar for a file |gone|, the changed-file bar else."""
    if st['shown'] != tab_of(st, path)['id']:
        return False
    if gone:
        return st['reloadBar'] and any_of('deleted on disk', '已在磁盘上被删除')(st['reloadText'])
    return st['text'] == text or (st['reloadBar'] and any_of('changed by another program', '已被其它程序修改')(st['reloadText']))


def flow_branch_switches(s):
    """A git repository on branch main, four of its files open, one tab typed into; branches switched back and
    forth while the editor runs, the files of the two branches of the same lengths (written within one
    second), then each tab shown in turn: each clean tab shows its file's text or a bar about the change within
    a few seconds of being shown, also after it was shown with a bar, left for another tab and shown again, and
    after its bar was ignored and the same text written again; the typed tab keeps its text, and its save asks
    before writing over the file git wrote."""
    repo = os.path.join(s.root, 'repo')
    os.makedirs(os.path.join(repo, 'src'))
    texts = {'main': {'one.txt': 'one main\n', 'src/s.txt': 'src main\n', 'gone.txt': 'gone\n',
                      'notes.txt': 'notes main\n'},
             'feat': {'one.txt': 'one feat\n', 'src/s.txt': 'src feat\n', 'notes.txt': 'notes feat\n'}}
    git(s, repo, 'init', '-q')
    for name, text in texts['main'].items():
        write(os.path.join(repo, name), text)
    git(s, repo, 'add', '-A')
    git(s, repo, 'commit', '-q', '-m', 'main')
    git(s, repo, 'checkout', '-q', '-b', 'feat')
    os.remove(os.path.join(repo, 'gone.txt'))
    for name, text in texts['feat'].items():
        write(os.path.join(repo, name), text)
    git(s, repo, 'add', '-A')
    git(s, repo, 'commit', '-q', '-m', 'feat')
    git(s, repo, 'checkout', '-q', 'main')
    paths = {name: os.path.join(repo, name) for name in texts['main']}
    clean = ['one.txt', 'src/s.txt', 'gone.txt']
    s.start(*paths.values())
    s.wait(lambda st: all(tab_of(st, p) for p in paths.values()), 20, 'the four files open')
    type_at_end(s, paths['notes.txt'], '!', 'notes main!\n')

    def visit(branch, twice=False):
        for name in clean:
            path = paths[name]
            now = texts[branch].get(name)
            show_tab(s, path)
            try:
                s.wait(lambda st: told(st, path, now, now is None), 2, f'{name} on {branch}: its text or a bar')
            finally:
                keep_shot(s, f'branch_{branch}_{name.replace("/", "_")}')
        if twice:
            # Left for another tab with its bar and shown again: the bar comes back.
            for name in clean:
                show_tab(s, paths['notes.txt'])
                path = paths[name]
                now = texts[branch].get(name)
                show_tab(s, path)
                s.wait(lambda st: told(st, path, now, now is None), 2, f'{name} on {branch}, shown again')

    # One switch at a time, each tab shown after it; then three switches within a second, and the tabs shown.
    for branch in ('feat', 'main', 'feat', 'main'):
        git(s, repo, 'checkout', '-q', branch)
        visit(branch, twice=branch == 'feat')
    for branch in ('feat', 'main', 'feat'):
        git(s, repo, 'checkout', '-q', branch)
    visit('feat', twice=True)

    # Ignored, the bar stays away for that write of the file only: the same text written again is told again.
    show_tab(s, paths['one.txt'])
    s.wait(lambda st: st['reloadBar'], 10, 'the bar of one.txt')
    s.click('action:reloadBarIgnore')
    s.wait(lambda st: not st['reloadBar'] and st['text'] == 'one main\n', 10, 'the bar ignored')
    for branch in ('main', 'feat'):
        git(s, repo, 'checkout', '-q', branch)
    show_tab(s, paths['src/s.txt'])
    show_tab(s, paths['one.txt'])
    s.wait(lambda st: told(st, paths['one.txt'], None, False), 2, 'one.txt written again, told again')

    st = show_tab(s, paths['notes.txt'])
    if st['text'] != 'notes main!\n' or not tab_of(st, paths['notes.txt'])['dirty']:
        raise GuiError(f'the typed tab lost its text: {st["text"]!r}')
    s.key('ctrl+s')
    s.wait(lambda st: dialog_open(st) and any_of('changed by another program', '已被其它程序修改')(st['dialog']), 10,
           'the save of the typed tab asking')
    keep_shot(s, 'branch_typed_save_asks', screen_capture)
    s.key('Escape')
    s.wait(lambda st: not dialog_open(st), 10, 'the question closed')
    if read(paths['notes.txt']) != texts['feat']['notes.txt'].encode():
        raise GuiError(f'the typed tab wrote over the file: {read(paths["notes.txt"])!r}')


FLOWS = {
    'encoding_steps': flow_encoding_steps,
    'stale_notices': flow_stale_notices,
    'save_all_and_unlock': flow_save_all_and_unlock,
    'reload_notices': flow_reload_notices,
    'big_file_change': flow_big_file_change,
    'branch_switches': flow_branch_switches,
}

if __name__ == '__main__':
    sys.exit(flow_main(FLOWS))
