#!/usr/bin/python3
# The page's dialogs and views as a keyboard user meets them in the real program, one flow per run (each its own
# CTest test under tools/run-gui-tests.sh): the dialogs take the focus and answer Enter and Escape, a
# destructive confirmation defaults to Cancel, the large-file view numbers its lines as the file does, the
# title bar's maximise button turns into restore, the current find hit stands out, tabs of one name show their
# folders and the redaction preview keeps Apply in view. Oracles: the files on disk, python3's own line
# counting, what the page draws where.
# Captures are copied to FOLVIA_SHOT_DIR when it is set, for a person to look at.
# Usage: folvia_dialogs_gui.py --program FOLVIA --driver gui-driver.js FLOW
import json
import os
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pagegui import GuiError, flow_main, keep_shot  # noqa: E402
from folvia_panels_gui import read, write  # noqa: E402


def dialog_open(st):
    return st.get('dialog') is not None


def wait_dialog(s, words, what):
    return s.wait(lambda st: dialog_open(st) and any(w in st['dialog'] for w in words), 20, what)


def wait_no_dialog(s, what):
    return s.wait(lambda st: not dialog_open(st), 10, what)


def update_override(s, answer):
    """The update check answers from this file in the data folder: nothing leaves the machine."""
    write(os.path.join(s.home, '.local', 'share', 'Penmora', 'update_override.json'), json.dumps(answer))


# Flows.

def flow_update_keys(s):
    """Check for Updates: Enter closes the "up to date" message, Escape cancels the "new version" question
    (without opening the download page), each with nothing clicked first."""
    update_override(s, {'version': '0.0.1', 'build': 1})
    s.start()
    s.menu('help', 'checkUpdate')
    st = wait_dialog(s, ['最新', 'up to date', 'latest'], 'the up-to-date message')
    if not st.get('focusedLabel'):
        raise GuiError(f'the update message has no focused button (focus on {st.get("focused")!r})')
    keep_shot(s, 'update_up_to_date')
    s.key('Return')
    wait_no_dialog(s, 'Enter to close the update message')
    update_override(s, {'version': '99.0.0', 'build': 990000, 'download_url': 'https://example.invalid/p.zip'})
    s.menu('help', 'checkUpdate')
    st = wait_dialog(s, ['99.0.0'], 'the new-version question')
    keep_shot(s, 'update_available')
    s.key('Escape')
    wait_no_dialog(s, 'Escape to close the new-version question')
    s.wait(lambda st: st['focused'].startswith('cm-content'), 10, 'the keyboard back in the editor')


def encrypt(plain, password):
    """A document in the encrypted format, made with the cryptography package (the program's own reader is
    what is tested): magic, iteration count, salt, nonce, tag, then the AES-256-GCM body."""
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
    count = 100000
    salt, nonce = os.urandom(16), os.urandom(12)
    head = b'ZVENC1\0\0' + struct.pack('<I', count) + salt + nonce
    key = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=count).derive(password.encode())
    sealed = AESGCM(key).encrypt(nonce, plain, head)
    body, tag = sealed[:-16], sealed[-16:]
    return head + tag + body


def password_field_focused(st):
    return dialog_open(st) and 'dialogInput:0' in st['targets'] and st['focused'].startswith('fv-input')


def flow_unlock_retry(s):
    """Unlock with a wrong password: the reason is said inside the dialog, whose field keeps the focus, so the
    right password typed straight away (no click) opens the document."""
    text = 'ledger of the vault\nsecond line\n'
    vault = write(os.path.join(s.root, 'vault.zvenc'), encrypt(text.encode('utf-8'), 'right-horse'))
    s.start(vault)
    s.wait(lambda st: s.active_tab()['locked'] and st['lockBar'], 20, 'a locked tab')
    s.click('action:unlock')
    s.wait(password_field_focused, 10, 'the first password dialog with its field focused')
    s.type('wrong')
    s.key('Return')
    st = s.wait(lambda st: any(w in st['dialogError'] for w in ('密码错误', 'wrong password')), 20,
                'the wrong-password reason in the dialog')
    keep_shot(s, 'unlock_again')
    st = s.wait(password_field_focused, 5, 'the focus still in the password field')
    s.type('right-horse')
    s.key('Return')
    s.wait(lambda st: st['text'] == text and not s.active_tab()['locked'] and not dialog_open(st), 20,
           'the unlocked text')


def flow_reload_cancel(s):
    """Reload from disk with unsaved text: the question's focus is on Cancel, so Enter keeps the typed text;
    Escape keeps it too; Ctrl+Tab does not change the tab under the question; only a click on Reload replaces
    it."""
    other = write(os.path.join(s.root, 'other.txt'), 'another file\n')
    path = write(os.path.join(s.root, 'notes.txt'), 'on disk\n')
    s.start(other, path)
    s.wait(lambda st: st['text'] == 'on disk\n', 20, 'the file')
    s.click('lineEnd:1')
    s.type(' typed')
    s.wait(lambda st: st['text'] == 'on disk typed\n' and s.active_tab()['dirty'], 10, 'the typed text')
    for key in ('Return', 'Escape'):
        s.menu('file', 'reload')
        st = s.wait(lambda st: dialog_open(st) and st.get('focusedLabel'), 10, 'the reload question')
        if st['focusedLabel'] not in ('取消', 'Cancel'):
            raise GuiError(f'the reload question focuses {st["focusedLabel"]!r}, not Cancel')
        if key == 'Return':
            keep_shot(s, 'reload_question')
            shown = st['shown']
            s.key('ctrl+Tab')
            time.sleep(0.5)
            st = s.state()
            if st['shown'] != shown or not dialog_open(st):
                raise GuiError('Ctrl+Tab changed the tab under the reload question')
        s.key(key)
        wait_no_dialog(s, f'{key} to close the reload question')
        time.sleep(0.5)
        st = s.state()
        if st['text'] != 'on disk typed\n':
            raise GuiError(f'{key} on the reload question changed the text to {st["text"]!r}')
    s.menu('file', 'reload')
    st = s.wait(lambda st: dialog_open(st) and st.get('focusedLabel'), 10, 'the reload question')
    reload_label = next(k[len('dialog:'):] for k in st['targets'] if k.startswith('dialog:') and k not in ('dialog:取消', 'dialog:Cancel'))
    s.click('dialog:' + reload_label)
    s.wait(lambda st: st['text'] == 'on disk\n' and not s.active_tab()['dirty'], 10, 'the reloaded file')
    if read(path) != b'on disk\n':
        raise GuiError('the file changed on disk')


def flow_big_file_lines(s):
    """A 47 MB log: a search hit far into the file opens its chunk with the file's own line number in the
    gutter and the status bar (python's count is the oracle); a jump too far from every known line says the
    number counts within the part; the next chunk after the hit's keeps the file's numbers."""
    path = os.path.join(s.root, 'huge.log')
    needle_line = 950001
    with open(path, 'w', encoding='utf-8') as f:
        for n in range(1, 1000001):
            f.write(f'{n:07d} entry {"NEEDLE here" if n == needle_line else "ordinary"} payload padding-padding\n')
    data = read(path)
    needle_offset = data.index(b'NEEDLE') - data.rindex(b'\n', 0, data.index(b'NEEDLE')) - 1
    expected_line = data.count(b'\n', 0, data.index(b'NEEDLE')) + 1
    if expected_line != needle_line or needle_offset < 0:
        raise GuiError(f'the generated file puts NEEDLE on line {expected_line}')
    s.start(path)
    s.wait(lambda st: st['big'] and st['big']['offset'] == 0, 20, 'the first chunk')
    s.wait(lambda st: st['statusTexts'].get('cursor', '').startswith('Ln 1,'), 10, 'line 1 at the start')
    # A jump to 90 %: more than the counting span from the start and from the first chunk.
    s.click('bigInput:0')
    s.key('ctrl+a')
    s.type('90')
    s.click('action:jump')
    st = s.wait(lambda st: st['big']['offset'] > 30000000, 20, 'the chunk at 90 %')
    s.click('line:3')
    st = s.wait(lambda st: 'of this part' in st['statusTexts'].get('cursor', ''), 10, 'a number within the part')
    if not st['statusTexts'].get('bigRelative'):
        raise GuiError('the large-file bar does not say the numbers are within the part')
    keep_shot(s, 'big_file_relative')
    # The search hit: its chunk is numbered as the file is.
    s.click('bigInput:1')
    s.type('NEEDLE')
    s.key('Return')
    s.wait(lambda st: st['search'] and st['search']['lines'] == [needle_line], 30, 'the search hit')
    s.click('hit:0')
    st = s.wait(lambda st: st['statusTexts'].get('cursor', '').startswith(f'Ln {needle_line},') and
                st['selectedText'][0].startswith(f'{needle_line:07d} entry NEEDLE'), 20, 'the hit on its own line')
    if st['gutterActive'] != str(needle_line):
        raise GuiError(f'the gutter numbers the hit {st["gutterActive"]!r}, not {needle_line}')
    keep_shot(s, 'big_file_hit_line')
    # The next chunk goes on from the hit's numbers.
    s.click('action:next')
    st = s.wait(lambda st: st['big']['offset'] > needle_offset and 'statusTexts' in st, 20, 'the next chunk')
    s.click('line:1')
    s.key('shift+End')
    st = s.wait(lambda st: st['selectedText'][0], 10, "the chunk's first line selected")
    chunk_first = data.count(b'\n', 0, st['big']['offset']) + 1
    if not st['selectedText'][0].startswith(f'{chunk_first:07d} '):
        raise GuiError(f'the chunk begins with {st["selectedText"][0][:20]!r}, python counts line {chunk_first}')
    if not st['statusTexts']['cursor'].startswith(f'Ln {chunk_first},') or st['gutterActive'] != str(chunk_first):
        raise GuiError(f"the chunk's first line shows as {st['statusTexts']['cursor']!r} and "
                       f'{st["gutterActive"]!r}, not line {chunk_first}')


def flow_maximise_icon(s):
    """The title bar's maximise button offers restore while the window is maximised, and maximise again after."""
    s.start()
    s.wait(lambda st: st['maxTitle'] == 'Maximize', 10, 'the maximise button')
    s.click('action:max')
    s.wait(lambda st: st['maxTitle'] == 'Restore', 20, 'the restore button once maximised')
    keep_shot(s, 'maximised')
    s.click('action:max')
    s.wait(lambda st: st['maxTitle'] == 'Maximize', 20, 'the maximise button once restored')


def flow_find_hit(s):
    """The current find hit has a colour of its own, in the dark and the light theme; Enter moves it."""
    text = 'one apple, two apple\nthree apple\n'
    path = write(os.path.join(s.root, 'fruit.txt'), text)
    s.start(path)
    s.wait(lambda st: st['text'] == text, 10, 'the text')
    for theme in ('themeDark', 'themeLight'):
        s.menu('view', theme)
        time.sleep(0.3)
        s.key('ctrl+f')
        s.wait(lambda st: st['panels']['find']['open'], 5, 'the find bar')
        s.click('field:findQuery')
        s.key('ctrl+a', 'BackSpace')
        s.type('apple')
        s.key('Return')
        st = s.wait(lambda st: st['panels']['find']['total'] == 3 and st['currentHits'] == ['apple'], 10, 'one current hit')
        current, other = st['hitColours']
        if not current or not other or current == other:
            raise GuiError(f'{theme}: the current hit is {current!r}, the others {other!r}')
        keep_shot(s, f'find_hit_{theme}')
        first = st['selections'][0]
        s.key('Return')
        s.wait(lambda st: st['selections'][0] != first and st['currentHits'] == ['apple'], 10, 'the next hit current')
        s.key('Escape')


def flow_same_names(s):
    """Two tabs of files named alike show their folders; a tab of its own name shows none."""
    one = write(os.path.join(s.root, 'alpha', 'notes.txt'), 'first\n')
    two = write(os.path.join(s.root, 'beta', 'notes.txt'), 'second\n')
    other = write(os.path.join(s.root, 'alpha', 'todo.txt'), 'third\n')
    s.start(one, two, other)
    st = s.wait(lambda st: len(st['tabs']) == 3 and len(st.get('tabFolders', [])) == 3, 20, 'three tabs')
    folders = dict(zip([t['path'] for t in st['tabs']], st['tabFolders']))
    if folders != {one: '…/alpha', two: '…/beta', other: ''}:
        raise GuiError(f'the tabs show the folders {folders}')
    keep_shot(s, 'same_names')


def flow_redact_apply(s):
    """The redaction preview of a long text scrolled to its end keeps its Apply button in view; Apply then
    redacts the tab."""
    text = ''.join(f'line {n} mail user{n}@example.com\n' for n in range(1, 301))
    path = write(os.path.join(s.root, 'mails.txt'), text)
    s.start(path)
    s.wait(lambda st: st['text'] == text, 10, 'the text')
    s.menu('tools', 'redact')
    s.wait(lambda st: dialog_open(st), 10, 'the redaction choices')
    s.key('Return')
    st = s.wait(lambda st: 'action:redactApply' in st['targets'] and st['applyInView'], 20, 'the preview')
    x, y = st['targets']['action:redactApply']
    for _ in range(40):
        subprocess.run(['xdotool', 'mousemove', '--window', s.window, str(x), str(y + 120), 'click', '--repeat', '5', '5'],
                       capture_output=True)
    time.sleep(0.5)
    st = s.state()
    if not st['applyInView']:
        keep_shot(s, 'redact_scrolled_fail')
        raise GuiError('the Apply button scrolled out of view with the preview')
    keep_shot(s, 'redact_scrolled')
    s.click('action:redactApply')
    s.wait(lambda st: st['text'] is not None and 'user7@example.com' not in st['text'], 20, 'the redacted tab')


FLOWS = {
    'update_keys': flow_update_keys,
    'unlock_retry': flow_unlock_retry,
    'reload_cancel': flow_reload_cancel,
    'big_file_lines': flow_big_file_lines,
    'maximise_icon': flow_maximise_icon,
    'find_hit': flow_find_hit,
    'same_names': flow_same_names,
    'redact_apply': flow_redact_apply,
}

if __name__ == '__main__':
    sys.exit(flow_main(FLOWS))
