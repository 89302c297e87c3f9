#!/usr/bin/python3
# The editor page's panels in the real program, one flow per run (each its own CTest test under
# tools/run-gui-tests.sh). Oracles: python3's re for finding and replacing, grep -rn and sed for the folder
# search and replacement, diff -r for the replaced tree, the file system for the workspace side bar, the
# settings file the store writes and the pixels of the document map.
# Usage: folvia_panels_gui.py --program FOLVIA --driver gui-driver.js FLOW
import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pagegui import WAIT_SLACK, GuiError, flow_main, keep_shot  # noqa: E402


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data.encode('utf-8') if isinstance(data, str) else data)
    return path


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def units(text, index):
    """The editor's offset (UTF-16 code units) of a python string index."""
    return len(text[:index].encode('utf-16-le')) // 2


def wait_file(path, expected, what, timeout=10):
    deadline = time.monotonic() + timeout * WAIT_SLACK
    while time.monotonic() < deadline:
        if os.path.exists(path) and read(path) == expected:
            return
        time.sleep(0.1)
    raise GuiError(f'{what}: {path} holds {read(path)[:300] if os.path.exists(path) else "nothing"!r}, '
                   f'expected {expected[:300]!r}')


def panels(st):
    return st.get('panels') or {}


def fill(s, field, text):
    """Types |text| into a field of the page, one key at a time. Under load the web view takes keys late, so
    the value is awaited; a value that settles wrong is cleared and typed again."""
    for _ in range(3):
        s.click('field:' + field)
        s.key('ctrl+a', 'BackSpace')
        try:
            s.wait(lambda st: panels(st)['fields'].get(field) == '', 5, f'{field} cleared')
        except GuiError:
            continue
        for ch in text:
            s.type(ch)
        try:
            s.wait(lambda st: panels(st)['fields'].get(field) == text, 8, f'{text!r} in {field}')
            return
        except GuiError:
            continue
    st = s.state()
    raise GuiError(f'could not type {text!r} into {field}: {panels(st).get("fields")}, focus {st.get("focused")}')


REFERENCES = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '../../../data/page'))


def far_off_share(image, other):
    """The share of pixels of which some channel differs by more than 48 between two images of one size."""
    from PIL import ImageChops
    r, g, b = ImageChops.difference(image, other).split()
    largest = ImageChops.lighter(ImageChops.lighter(r, g), b)
    return largest.point(lambda v: 255 if v > 48 else 0).histogram()[255] / (image.size[0] * image.size[1])


def stable_capture(s, path):
    """Captures the program window until two captures in a row agree but for a caret's blink (the page has
    painted its last frame), waiting at most 10 s times WAIT_SLACK; answers the last capture."""
    from PIL import Image
    previous = None
    deadline = time.monotonic() + 10 * WAIT_SLACK
    while True:
        subprocess.run(['import', '-window', s.window, path], check=True, capture_output=True)
        image = Image.open(path).convert('RGB')
        settled = previous is not None and previous.size == image.size and far_off_share(image, previous) < 0.001
        if settled or time.monotonic() > deadline:
            return image
        previous = image
        time.sleep(0.2)


def shot(s, name):
    """Captures the program window and compares it with the committed reference page_NAME.png (as the page
    screenshots do: mean difference and share of far-off pixels); FOLVIA_REGEN_SHOTS=1 writes the reference."""
    from PIL import Image, ImageChops
    path = os.path.join(s.root, f'{name}.png')
    image = stable_capture(s, path)
    reference_path = os.path.join(REFERENCES, f'page_{name}.png')
    if os.environ.get('FOLVIA_REGEN_SHOTS'):
        image.save(reference_path, optimize=True)
        return
    reference = Image.open(reference_path).convert('RGB')
    if image.size != reference.size:
        raise GuiError(f'{name}: size {image.size}, reference {reference.size}')
    diff = ImageChops.difference(image, reference)
    pixels = image.size[0] * image.size[1]
    histogram = diff.histogram()
    mean = sum(sum(i * histogram[c * 256 + i] for i in range(256)) for c in range(3)) / (3 * pixels)
    far = sum(1 for p in diff.getdata() if max(p) > 48) / pixels
    if mean > 2.0 or far > 0.01:
        raise GuiError(f'{name}: differs from the reference: mean {mean:.2f}, {far * 100:.2f} % of pixels far off')


def dialog_shown(title_pattern):
    return bool(subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', title_pattern],
                               capture_output=True).stdout.strip())


def choose_folder(s, title_pattern, path):
    """Goes into |path| through the location bar of a GTK folder dialog, then accepts the folder shown. The
    bar completes names inline (selected text): Delete drops that before Return."""
    s.native_dialog(title_pattern)
    s.key('alt+Home')  # out of the recent files view, where the location bar does not navigate
    time.sleep(0.4)
    s.key('ctrl+l')
    time.sleep(0.2)
    s.type(s.located(path) + '/')
    time.sleep(0.5)
    s.key('Delete', 'Return')
    time.sleep(0.5)
    for keys in ('alt+o', 'Return'):
        s.key(keys)
        deadline = time.monotonic() + 3 * WAIT_SLACK
        while time.monotonic() < deadline:
            if not dialog_shown(title_pattern):
                s.focus()
                return
            time.sleep(0.2)
    raise GuiError(f'the folder dialog {title_pattern} stayed open')


# Flows.

def flow_find_replace(s):
    """Enter marks and selects what python's re finds; replace all, undo in one step, Ctrl+S equals re.sub."""
    text = 'alpha beta\nAlpha_beta alphabet 中文 alpha\nτέλος 😀 alpha. beta\n'
    path = write(os.path.join(s.root, 'find.txt'), text)
    s.start(path)
    s.wait(lambda st: st['text'] == text, 10, 'the text')
    s.key('ctrl+f')
    s.wait(lambda st: panels(st)['find']['open'], 5, 'the find bar')
    cases = [
        ('normal', [], 'alpha', re.compile(re.escape('alpha'), re.I)),
        ('normal', ['wholeWord'], 'alpha', re.compile(r'\balpha\b', re.I)),
        ('normal', ['wholeWord', 'caseSensitive'], 'beta', re.compile(r'\bbeta\b')),
        ('extended', ['caseSensitive'], r'a\nA', re.compile('a\nA')),
        ('regex', ['caseSensitive'], r'b(e)ta$', re.compile(r'b(e)ta$', re.M)),
    ]
    switched = set()
    for mode, flags, query, oracle in cases:
        s.click('action:findMode:' + mode)
        for flag in ('wholeWord', 'caseSensitive'):
            if (flag in flags) != (flag in switched):
                s.click('field:' + flag)
                switched ^= {flag}
        fill(s, 'findQuery', query)
        s.key('Return')
        expected = [[units(text, m.start()), units(text, m.end())] for m in oracle.finditer(text)]
        st = s.wait(lambda st: panels(st)['find']['ranges'] == expected and panels(st)['find']['total'] == len(expected)
                    and st['selections'][0] in expected, 10, f'the hits of {query!r} ({mode} {flags})')
        if panels(st)['find']['marks'] < 1:
            raise GuiError(f'no hit painted for {query!r}')

    shot(s, 'find_panel')

    # A pattern the engine refuses: its message, the document as it was.
    fill(s, 'findQuery', 'b(e')
    s.key('Return')
    s.wait(lambda st: panels(st)['find']['error'] and panels(st)['find']['message'] and st['text'] == text, 5,
           'the engine message')

    # Replace all with a group reference; one undo step takes it back.
    s.key('ctrl+h')
    s.click('field:caseSensitive')  # off: ignore case
    fill(s, 'findQuery', r'al(p)ha\b')
    fill(s, 'findReplacement', '<$1>')
    s.click('action:replaceAll')
    expected = re.sub(r'al(p)ha\b', r'<\1>', text, flags=re.I)
    s.wait(lambda st: st['text'] == expected, 10, 'the replaced text')
    s.click('editor')
    s.key('ctrl+z')
    s.wait(lambda st: st['text'] == text, 5, 'one undo step back to the original')
    s.key('ctrl+y')
    s.wait(lambda st: st['text'] == expected, 5, 'the replacement again')
    s.key('ctrl+s')
    wait_file(path, expected.encode('utf-8'), 'replace all then save')

    # Replace one: from the selection start, the next match selected afterwards.
    s.key('ctrl+h')
    s.click('action:findMode:normal')
    fill(s, 'findQuery', 'beta')
    fill(s, 'findReplacement', 'BETA')
    s.click('editor')
    s.key('ctrl+Home')
    s.click('action:replaceOne')
    once = expected.replace('beta', 'BETA', 1)
    second = once.find('beta')
    s.wait(lambda st: st['text'] == once and st['selections'][0] == [units(once, second), units(once, second + 4)], 10,
           'one replacement and the next match selected')


def flow_tools(s):
    """Column editor, a built-in macro, redaction and its restore, marked lines removed, a format refused."""
    items = 'itemA\nitemB\nitemC'
    path = write(os.path.join(s.root, 'items.txt'), items)
    secret = 'mail ann@example.com, bob@example.org and ann@example.com from 10.1.2.3\nplain line\n'
    spath = write(os.path.join(s.root, 'secret.txt'), secret)
    lines = '5ms\n20ms\n100ms\nidle\n300ms\n'
    lpath = write(os.path.join(s.root, 'times.txt'), lines)
    s.start(path, spath, lpath)
    s.wait(lambda st: len(st['tabs']) == 3, 10, 'the three files')
    tab_of = lambda p: next(t for t in s.state()['tabs'] if t['path'] == p)['id']  # noqa: E731
    s.click('tab:' + tab_of(path))
    s.wait(lambda st: st['text'] == items, 10, 'the items')
    # A cursor at the start of each line, then the column editor inserting numbers.
    s.click('line:1')
    s.key('Home')
    s.click('line:2', modifiers='ctrl')
    s.click('line:3', modifiers='ctrl')
    s.key('Home')
    s.wait(lambda st: len(st['selections']) == 3, 5, 'three cursors')
    s.key('alt+c')
    s.click('action:choice:kind:numbers')
    for field, value in (('initVal', '10'), ('stepVal', '5'), ('padZeros', '3'), ('prefix', '['), ('suffix', '] ')):
        fill(s, field, value)
    shot(s, 'column_editor')
    s.key('Return')
    numbered = '[010] itemA\n[015] itemB\n[020] itemC'
    s.wait(lambda st: st['text'] == numbered, 10, 'the numbered column')
    s.click('editor')
    s.key('ctrl+z')
    s.wait(lambda st: st['text'] == items, 5, 'the column edit undone in one step')

    # A read-only tab refuses the tools with a message and keeps its text.
    s.menu('edit', 'readOnly')
    s.wait(lambda st: s.active_tab()['readOnly'], 5, 'the read-only tab')
    s.key('alt+shift+n')
    s.wait(lambda st: st['message'], 5, 'the refusal')
    time.sleep(0.5)
    if s.state()['text'] != items:
        raise GuiError('a read-only tab was changed by a macro')
    s.menu('edit', 'readOnly')
    s.wait(lambda st: not s.active_tab()['readOnly'], 5, 'the writable tab')

    # The built-in macro that numbers lines, by its shortcut.
    s.key('alt+shift+n')
    s.wait(lambda st: st['text'] == '01. itemA\n02. itemB\n03. itemC', 10, 'the numbered lines')

    # Redact, restore, save: the file is the original again.
    s.click('tab:' + tab_of(spath))
    s.wait(lambda st: st['text'] == secret, 10, 'the secret text')
    s.menu('tools', 'redact')
    s.click('dialog:Preview')
    s.wait(lambda st: (panels(st).get('pane') or {}).get('kind') == 'redact', 10, 'the redaction preview')
    s.click('action:redactApply')
    st = s.wait(lambda st: '[EMAIL_1]' in (st['text'] or '') and '[EMAIL_2]' in st['text'], 10, 'the redacted text')
    if 'example' in st['text'] or st['text'].count('[EMAIL_1]') != 2:
        raise GuiError(f'redaction left {st["text"]!r}')
    s.menu('tools', 'restore')
    s.wait(lambda st: st['text'] == secret, 10, 'the restored text')
    s.key('ctrl+s')
    time.sleep(1)
    if read(spath) != secret.encode('utf-8'):
        raise GuiError('the saved file differs from the original')

    # Mark the lines that match, then remove them (after the question).
    s.click('tab:' + tab_of(lpath))
    s.wait(lambda st: st['text'] == lines, 10, 'the times')
    s.key('ctrl+f')
    fill(s, 'findQuery', '0ms')
    s.menu('search', 'bmMark')
    marked = [i + 1 for i, line in enumerate(lines.split('\n')) if '0ms' in line]
    s.wait(lambda st: panels(st)['bookmarks'] == marked, 10, 'the marked lines')
    s.menu('search', 'bmRemove')
    s.click('dialog:OK')
    # The store splits at LF, so the empty piece after the last LF is a line of its own.
    kept = '\n'.join(line for n, line in enumerate(lines.split('\n'), 1) if n not in marked)
    s.wait(lambda st: st['text'] == kept and panels(st)['bookmarks'] == [], 10, 'the unmarked lines only')

    # XML nested 8,000 deep (56 KB) would format into 128 MB: the pane says why it refuses, the text and the
    # file stay as they were.
    deep = '<a>' * 8000 + '</a>' * 8000
    dpath = write(os.path.join(s.root, 'deep.xml'), deep)
    s.stop()
    s.start(dpath)
    s.wait(lambda st: st['text'] == deep, 20, 'the nested XML')
    s.click('menu:tools')
    s.click('item:codec')
    s.click('item:codec:xml_format')
    st = s.wait(lambda st: (panels(st).get('pane') or {}).get('kind') == 'codec', 20, 'the format refusal')
    if 'formatted text would be larger than 64 MiB' not in panels(st)['pane']['text']:
        raise GuiError(f'the pane reads {panels(st)["pane"]["text"][:200]!r}')
    if st['text'] != deep or s.active_tab()['dirty'] or read(dpath) != deep.encode():
        raise GuiError('a refused format changed the text or the file')


def flow_line_tools_selection(s):
    """Sort and tab/space tools on selected lines change only those lines (LC_ALL=C sort and expand are the
    oracles), as one undo step; the saved file keeps every other byte."""
    text = '\tzeta\ncharlie\nbravo\nalpha\n\tyankee\n'
    path = write(os.path.join(s.root, 'lines.txt'), text)
    s.start(path)
    s.wait(lambda st: st['text'] == text, 10, 'the text')
    lines = text.split('\n')

    # Lines 2 to 4, the selection ending at column 1 of line 5 (which it does not take).
    s.click('line:2')
    s.click('line:5', modifiers='shift')
    s.wait(lambda st: st['selectedText'] == ['charlie\nbravo\nalpha\n'], 5, 'lines 2 to 4 selected')
    s.menu('tools', 'lineOps')
    s.click('item:line:sort_asc')
    middle = subprocess.run(['sort'], input='\n'.join(lines[1:4]) + '\n', capture_output=True, text=True,
                            env={'LC_ALL': 'C'}, check=True).stdout
    sorted_text = lines[0] + '\n' + middle + '\n'.join(lines[4:])
    s.wait(lambda st: st['text'] == sorted_text, 10, 'lines 2 to 4 sorted, the others as they were')
    keep_shot(s, 'sorted_selection', stable_capture)
    s.click('editor')
    s.key('ctrl+z')
    s.wait(lambda st: st['text'] == text, 5, 'one undo restores the whole text')
    s.key('ctrl+y')
    s.wait(lambda st: st['text'] == sorted_text, 5, 'redo sorts again')

    # Tabs to spaces on line 1 alone: the tab of the last line stays.
    s.click('line:1')
    s.key('shift+End')
    s.wait(lambda st: st['selectedText'] == ['\tzeta'], 5, 'line 1 selected')
    s.menu('tools', 'tabsToSpaces')
    first = subprocess.run(['expand', '-t', '4'], input=lines[0] + '\n', capture_output=True, text=True,
                           check=True).stdout
    expanded = first + sorted_text.split('\n', 1)[1]
    s.wait(lambda st: st['text'] == expanded, 10, 'line 1 expanded, the tab of the last line kept')
    s.key('ctrl+s')
    wait_file(path, expanded.encode('utf-8'), 'the saved lines')

    # Without a selection the tool takes the whole document, as before.
    s.click('line:1')
    s.menu('tools', 'lineOps')
    s.click('item:line:reverse_lines')
    whole = '\n'.join(reversed(expanded.rstrip('\n').split('\n'))) + '\n'
    s.wait(lambda st: st['text'] == whole, 10, 'the whole document reversed')


def macros_file(s):
    """The user macros the store wrote under the session's home, as a list (empty before the first)."""
    for folder, _, names in os.walk(s.home):
        if 'folvia_macros.json' in names:
            data = json.loads(read(os.path.join(folder, 'folvia_macros.json')))
            return data.get('macros', data) if isinstance(data, dict) else data
    return []


def flow_macro_shortcut(s):
    """The macro editor records the keys pressed as its shortcut, refuses an editor key and another macro's,
    saves it, and the keys run the macro, after a restart too; the built-in shortcuts run theirs."""
    text = 'beta  \nalpha\t\n'
    path = write(os.path.join(s.root, 'macro.txt'), text)
    s.start(path)
    s.wait(lambda st: st['text'] == text, 10, 'the text')
    s.menu('macro', 'macroNew')
    fill(s, 'macroName', 'Trim ends')
    s.click('field:macroShortcut')
    s.key('ctrl+z')
    st = s.wait(lambda st: panels(st)['fields'].get('macroShortcut') == 'Ctrl+Z' and st['dialogError'], 5,
                'an editor key refused at once')
    if 'key of the editor' not in st['dialogError']:
        raise GuiError(f'the refusal reads {st["dialogError"]!r}')
    s.key('BackSpace')
    s.wait(lambda st: panels(st)['fields'].get('macroShortcut') == '' and not st['dialogError'], 5,
           'Backspace empties the field')
    s.key('ctrl+shift+m')
    st = s.wait(lambda st: panels(st)['fields'].get('macroShortcut') == 'Ctrl+Shift+M' and st['dialogError'], 5,
                'a built-in macro\'s shortcut refused')
    s.click('dialog:Save')
    time.sleep(0.5)
    if not s.state()['dialog'] or 'Clean Whitespace' not in s.state()['dialogError']:
        raise GuiError(f'Save took a shortcut another macro has: {s.state()["dialogError"]!r}')
    s.click('field:macroShortcut')
    s.key('Delete', 'ctrl+alt+1')
    s.wait(lambda st: panels(st)['fields'].get('macroShortcut') == 'Ctrl+Alt+1' and not st['dialogError'], 5,
           'Ctrl+Alt+1 recorded')
    keep_shot(s, 'macro_editor_shortcut', stable_capture)
    s.click('dialog:Save')
    s.wait(lambda st: not st['dialog'] and len(panels(st)['macros']) == 4, 10, 'the saved macro')
    saved = [m for m in macros_file(s) if m.get('name') == 'Trim ends']
    if not saved or saved[0].get('shortcut') != 'Ctrl+Alt+1':
        raise GuiError(f'the macros file holds {macros_file(s)!r}')

    s.click('editor')
    s.key('ctrl+alt+1')
    s.wait(lambda st: st['text'] == 'beta\nalpha\n', 10, 'the macro run by its shortcut')

    # The built-in shortcuts: sort and deduplicate the lines, then number them.
    s.key('alt+shift+s')
    s.wait(lambda st: st['text'] == 'alpha\nbeta\n', 10, 'Alt+Shift+S sorted the lines')
    s.key('alt+shift+n')
    s.wait(lambda st: st['text'] == '01. alpha\n02. beta\n', 10, 'Alt+Shift+N numbered the lines')
    s.key('ctrl+s')
    wait_file(path, b'01. alpha\n02. beta\n', 'the numbered file')

    # After a restart the saved shortcut still runs its macro; Ctrl+Shift+M cleans trailing blanks and tabs.
    s.stop()
    write(path, 'gamma \n\tdelta\n')
    s.start(path)
    s.wait(lambda st: st['text'] == 'gamma \n\tdelta\n' and len(panels(st)['macros']) == 4, 10,
           'the file and the macros')
    s.click('editor')
    s.key('ctrl+alt+1')
    s.wait(lambda st: st['text'] == 'gamma\n\tdelta\n', 10, 'the saved shortcut after a restart')
    s.key('ctrl+shift+m')
    s.wait(lambda st: st['text'] == 'gamma\n    delta\n', 10, 'Ctrl+Shift+M expanded the tab')
    s.key('ctrl+s')
    wait_file(path, b'gamma\n    delta\n', 'the cleaned file')


def flow_english_tool_texts(s):
    """In English the macro editor, the checksum table, the redaction counts and a refused regular expression
    show English texts, never the ids or the engine's own words."""
    text = 'card 4111111111111111 mail ann@example.com\nplain\n'
    path = write(os.path.join(s.root, 'texts.txt'), text)
    s.start(path)
    s.wait(lambda st: st['text'] == text, 10, 'the text')
    s.menu('macro', 'macroNew')
    s.click('action:addStep')
    st = s.wait(lambda st: st['dialog'] and 'field:stepOp1' in st['targets'], 5, 'the macro editor with two steps')
    for needle in ('New Macro', 'Shortcut', 'Trim Trailing Whitespace', 'Replace (regular expression)'):
        if needle not in st['dialog']:
            raise GuiError(f'the macro editor lacks {needle!r}: {st["dialog"][:400]!r}')
    for raw in ('trim_trailing', 'replace_regex', 'insert_line_numbers'):
        if raw in st['dialog']:
            raise GuiError(f'the macro editor shows {raw!r}')
    keep_shot(s, 'en_macro_editor', stable_capture)
    s.key('Escape')
    s.wait(lambda st: not st['dialog'], 5, 'the editor closed')

    s.menu('tools', 'hashes')
    st = s.wait(lambda st: (panels(st).get('pane') or {}).get('kind') == 'hashes', 10, 'the checksum table')
    pane = panels(st)['pane']['text']
    expected_sha = subprocess.run(['sha256sum'], input=text.encode(), capture_output=True, check=True).stdout.split()[0]
    if 'Bytes' not in pane or 'CRC-32C' not in pane or expected_sha.decode() not in pane:
        raise GuiError(f'the checksum table reads {pane[:300]!r}')
    if any(raw in pane for raw in ('byteLength', 'crc32c', 'sha256')):
        raise GuiError(f'the checksum table shows ids: {pane[:300]!r}')
    keep_shot(s, 'en_checksums', stable_capture)
    s.click('action:paneClose')

    s.menu('tools', 'redact')
    s.click('dialog:Preview')
    st = s.wait(lambda st: (panels(st).get('pane') or {}).get('kind') == 'redact', 10, 'the redaction preview')
    pane = panels(st)['pane']['text']
    if 'Bank card numbers: 1' not in pane or 'E-mail addresses: 1' not in pane or 'card:' in pane:
        raise GuiError(f'the redaction counts read {pane[:300]!r}')
    keep_shot(s, 'en_redaction', stable_capture)
    s.click('action:paneClose')

    s.key('ctrl+f')
    s.click('action:findMode:regex')
    fill(s, 'findQuery', 'b(e')
    s.key('Return')
    st = s.wait(lambda st: panels(st)['find']['error'] and panels(st)['find']['message'], 5, 'the refusal')
    if panels(st)['find']['message'] != 'The regular expression is missing a closing ")"':
        raise GuiError(f'the find bar says {panels(st)["find"]["message"]!r}')
    keep_shot(s, 'en_bad_regex', stable_capture)
    if 'answered error: missing )' not in s.log():
        raise GuiError('the engine\'s own text is not in the log:\n' + s.log())


def make_tree(root):
    files = {
        'a.txt': 'needle one\nnothing\nneedle needle\n',
        'sub/b.md': '# title\nsome needle here\n',
        'sub/deep/c.c': 'int needle = 1;\n',
        'sub/deep/none.txt': 'no match at all\n',
        'other.txt': '中文 needle 行\n',
    }
    for rel, text in files.items():
        write(os.path.join(root, rel), text)


def flow_files(s):
    """Find in files equals grep -rn; replace in files through the folder confirmation equals sed; tabs reload."""
    tree = os.path.join(s.root, 'tree')
    make_tree(tree)
    copy = os.path.join(s.root, 'copy')
    shutil.copytree(tree, copy)
    for folder, _, names in os.walk(copy):
        for name in names:
            subprocess.run(['sed', '-i', 's/needle/pin/g', os.path.join(folder, name)], check=True)
    grep = subprocess.run(['grep', '-rn', '-F', 'needle', tree], capture_output=True, text=True).stdout.splitlines()
    expected = sorted({(line.split(':')[0], int(line.split(':')[1])) for line in grep})

    # b.md is open with an edit, a.txt is open and clean (shown).
    dirty = os.path.join(tree, 'sub', 'b.md')
    opened = os.path.join(tree, 'a.txt')
    s.start(dirty, opened)
    s.wait(lambda st: len(st['tabs']) == 2, 10, 'the two files')
    tab_of = lambda path: next(t for t in s.state()['tabs'] if t['path'] == path)['id']  # noqa: E731
    s.click('tab:' + tab_of(dirty))
    s.wait(lambda st: st['text'] == read(dirty).decode(), 10, 'the file to edit')
    s.click('line:1')
    s.key('Home')
    s.type('X')
    edited = 'X' + read(dirty).decode()
    s.wait(lambda st: st['text'] == edited and s.active_tab()['dirty'], 5, 'the edit')
    s.click('tab:' + tab_of(opened))
    s.wait(lambda st: st['text'] == read(opened).decode(), 10, 'the clean file')
    s.key('ctrl+shift+f')
    s.wait(lambda st: (panels(st).get('pane') or {}).get('kind') == 'files', 5, 'the find in files pane')
    fill(s, 'filesRoot', tree)
    fill(s, 'filesQuery', 'needle')
    s.click('action:filesFind')
    try:
        st = s.wait(lambda st: panels(st).get('files'), 10, 'the results')
    except GuiError:
        raise GuiError(f'no results; fields {panels(s.state()).get("fields")}')
    hits = panels(st)['files']
    if sorted({(p, n) for p, n in hits}) != expected:
        raise GuiError(f'find in files: {sorted(set(hits))} != grep {expected}')

    fill(s, 'filesReplacement', 'pin')
    s.click('action:filesReplace')
    s.click('dialog:Replace')
    choose_folder(s, 'Replace in Files', tree)
    # The edited tab is not reloaded without asking: decline, and its text stays as typed. (Its edit reached
    # the store before the replacement but not the file, so the file on disk was replaced as sed did.)
    s.wait(lambda st: st['dialog'] and 'b.md' in st['dialog'], 20, 'the question about the edited tab')
    s.click('dialog:Cancel')
    s.wait(lambda st: 'Replaced' in ((panels(st).get('pane') or {}).get('text') or ''), 20, 'the replacement report')
    result = subprocess.run(['diff', '-r', tree, copy], capture_output=True, text=True)
    if result.returncode != 0:
        raise GuiError('the replaced tree differs from sed:\n' + result.stdout[:2000])
    s.wait(lambda st: st['text'] == read(os.path.join(copy, 'a.txt')).decode(), 10, 'the clean tab reloaded')
    s.click('tab:' + tab_of(dirty))
    s.wait(lambda st: st['text'] == edited, 10, 'the edited tab as typed')


def status_text(st, name):
    return (st.get('statusTexts') or {}).get(name, '')


def flow_files_other_folder(s):
    """Replace in Files on the panel's folder fa, with another folder, fb, chosen in the folder chooser that
    confirms it: the question before says the chooser's folder is the one rewritten; fb's file is rewritten and
    fa's is not (cmp against the bytes written); the panel then names fb, with its counts."""
    fa = os.path.join(s.root, 'fa')
    fb = os.path.join(s.root, 'fb')
    a = write(os.path.join(fa, 'a.txt'), 'x marks\n')
    b = write(os.path.join(fb, 'b.txt'), 'x marks\n')
    untouched = write(os.path.join(s.root, 'untouched.txt'), 'x marks\n')
    replaced = write(os.path.join(s.root, 'replaced.txt'), 'y marks\n')
    start = write(os.path.join(s.root, 'start.txt'), 'start\n')
    s.start(start)
    s.key('ctrl+shift+f')
    s.wait(lambda st: (panels(st).get('pane') or {}).get('kind') == 'files', 10, 'the find in files pane')
    fill(s, 'filesRoot', fa)
    fill(s, 'filesQuery', 'x')
    fill(s, 'filesReplacement', 'y')
    s.click('action:filesReplace')
    st = s.wait(lambda st: st['dialog'] and 'folder chooser' in st['dialog'], 10, 'the question before replacing')
    if fa not in st['dialog']:
        raise GuiError(f'the question does not name the panel\'s folder: {st["dialog"]!r}')
    s.click('dialog:Replace')
    choose_folder(s, 'Replace in Files', fb)
    st = s.wait(lambda st: 'Replaced 1 in 1 file' in status_text(st, 'files'), 20, 'the replacement report')
    keep_shot(s, 'replace_other_folder')
    report = status_text(st, 'files')
    if fb not in report or fa + '"' in report:
        raise GuiError(f'the report does not name the folder rewritten ({fb}): {report!r}')
    if panels(st)['fields'].get('filesRoot') != fb:
        raise GuiError(f'the panel\'s folder is {panels(st)["fields"].get("filesRoot")!r}, not the one rewritten')
    for path, expected in ((a, untouched), (b, replaced)):
        if subprocess.run(['cmp', path, expected], capture_output=True).returncode != 0:
            raise GuiError(f'{path} holds {read(path)!r}, not the bytes of {os.path.basename(expected)}')


def flow_files_bad_name(s):
    """A file whose name is not UTF-8 (caf\\xE9.txt, Latin-1) beside good.txt, both matching: the workspace tree,
    find in files and replace in files each name it, its bad byte written \\xE9, with the reason; the replacement
    leaves its bytes as they were and rewrites good.txt."""
    tree = os.path.join(s.root, 'tree')
    good = write(os.path.join(tree, 'good.txt'), 'needle\n')
    bad = write(os.path.join(os.fsencode(tree), b'caf\xe9.txt'), b'needle\n')
    shown = 'caf\\xE9.txt'
    s.start(tree)
    st = s.wait(lambda st: 'good.txt' in (panels(st).get('sidebar') or []) and shown in status_text(st, 'treePassed'),
                20, 'the tree naming the file it leaves out')
    if 'not UTF-8' not in status_text(st, 'treePassed'):
        raise GuiError(f'the tree does not say why: {status_text(st, "treePassed")!r}')
    keep_shot(s, 'tree_bad_name')
    s.key('ctrl+shift+f')
    s.wait(lambda st: (panels(st).get('pane') or {}).get('kind') == 'files', 10, 'the find in files pane')
    fill(s, 'filesRoot', tree)
    fill(s, 'filesQuery', 'needle')
    s.click('action:filesFind')
    st = s.wait(lambda st: panels(st).get('files') and shown in status_text(st, 'filesPassed'), 15,
                'find in files naming the file it passed over')
    if panels(st)['files'] != [[good, 1]] or 'not UTF-8' not in status_text(st, 'filesPassed'):
        raise GuiError(f'find in files: {panels(st)["files"]} / {status_text(st, "filesPassed")!r}')
    fill(s, 'filesReplacement', 'pin')
    s.click('action:filesReplace')
    s.click('dialog:Replace')
    choose_folder(s, 'Replace in Files', tree)
    st = s.wait(lambda st: 'Replaced 1 in 1 file' in status_text(st, 'files') and shown in status_text(st, 'filesPassed'),
                20, 'the replacement naming the file it passed over')
    keep_shot(s, 'replace_bad_name')
    wait_file(good, b'pin\n', 'the good file replaced')
    if read(bad) != b'needle\n':
        raise GuiError(f'the file whose name is not UTF-8 was written: {read(bad)!r}')


def flow_files_read_only_tab(s):
    """Replace in Files leaves held.txt, whose open tab the person marked read-only (Edit > Read-Only), and names
    it in the panel with that reason; free.txt beside it is rewritten (cmp against the bytes sed writes); the
    match list of the find before the replacement, whose lines the files no longer hold, is cleared."""
    tree = os.path.join(s.root, 'tree')
    held = write(os.path.join(tree, 'held.txt'), 'needle held\n')
    free = write(os.path.join(tree, 'free.txt'), 'needle free\n')
    held_before = write(os.path.join(s.root, 'held-before.txt'), 'needle held\n')
    free_after = write(os.path.join(s.root, 'free-after.txt'), 'needle free\n')
    subprocess.run(['sed', '-i', 's/needle/pin/g', free_after], check=True)
    s.start(held)
    s.wait(lambda st: len(st['tabs']) == 1 and st['text'] == 'needle held\n', 10, 'the file')
    s.menu('edit', 'readOnly')
    s.wait(lambda st: s.active_tab()['readOnly'], 5, 'the read-only tab')
    s.key('ctrl+shift+f')
    s.wait(lambda st: (panels(st).get('pane') or {}).get('kind') == 'files', 10, 'the find in files pane')
    fill(s, 'filesRoot', tree)
    fill(s, 'filesQuery', 'needle')
    s.click('action:filesFind')
    s.wait(lambda st: sorted(panels(st).get('files') or []) == [[free, 1], [held, 1]], 15, 'the two matches')
    fill(s, 'filesReplacement', 'pin')
    s.click('action:filesReplace')
    s.click('dialog:Replace')
    choose_folder(s, 'Replace in Files', tree)
    st = s.wait(lambda st: 'Replaced 1 in 1 file' in status_text(st, 'files') and 'read-only' in status_text(st, 'filesPassed'),
                20, 'the replacement naming the read-only tab\'s file')
    keep_shot(s, 'replace_read_only_tab')
    said = status_text(st, 'filesPassed')
    if f'{held} (its open tab is marked read-only)' not in said:
        raise GuiError(f'the panel does not name the read-only tab\'s file with the reason: {said!r}')
    if panels(st).get('files'):
        raise GuiError(f'the matches from before the replacement are still listed: {panels(st)["files"]}')
    for path, expected in ((held, held_before), (free, free_after)):
        if subprocess.run(['cmp', path, expected], capture_output=True).returncode != 0:
            raise GuiError(f'{path} holds {read(path)!r}, not the bytes of {os.path.basename(expected)}')
    if not s.active_tab()['readOnly'] or s.state()['text'] != 'needle held\n':
        raise GuiError('the read-only tab changed')


def cmp_bytes(s, path, expected, what):
    """Compares the bytes of |path| with |expected| through cmp(1), against a copy of them in the session's
    folder."""
    copy = write(os.path.join(s.root, 'expected-' + str(abs(hash(path)))), expected)
    if subprocess.run(['cmp', path, copy], capture_output=True).returncode != 0:
        raise GuiError(f'{what}: {path} holds {read(path)!r}, not {expected!r}')


def flow_files_deep_tree(s):
    """A tree 20 folders deep with a match in each folder: Find in Files lists the 16 files above the depth
    bound and says next to its count that the folder at level 16 was not entered, naming it below the searched
    folder; Replace in Files asks a question that names that folder instead of promising every match, then
    (confirmed in the folder chooser) says the same, rewrites those 16 files (cmp) and leaves the files below
    the bound as they were."""
    tree = os.path.join(s.root, 'deep')
    files = [write(os.path.join(tree, 'f.txt'), 'needle\n')]
    folder = tree
    for level in range(1, 21):
        folder = os.path.join(folder, f'd{level}')
        files.append(write(os.path.join(folder, 'f.txt'), 'needle\n'))
    too_deep = os.path.join(tree, *[f'd{level}' for level in range(1, 17)])
    below = '/'.join(f'd{level}' for level in range(1, 17))
    count_words = f'the folder {below} at level 16 was not entered'
    start = write(os.path.join(s.root, 'start.txt'), 'start\n')
    s.start(start)
    s.key('ctrl+shift+f')
    s.wait(lambda st: (panels(st).get('pane') or {}).get('kind') == 'files', 10, 'the find in files pane')
    fill(s, 'filesRoot', tree)
    fill(s, 'filesQuery', 'needle')
    s.click('action:filesFind')
    st = s.wait(lambda st: len(panels(st).get('files') or []) == 16 and too_deep in status_text(st, 'filesPassed'),
                20, 'the 16 matches above the bound and the folder not entered')
    keep_shot(s, 'find_deep_tree')
    said = status_text(st, 'files')
    if count_words not in said:
        raise GuiError(f'the count does not name the folder not entered: {said!r}')
    if 'at level 16, the last level searched' not in status_text(st, 'filesPassed'):
        raise GuiError(f'the folder not entered is not named with its reason: {status_text(st, "filesPassed")!r}')
    fill(s, 'filesReplacement', 'pin')
    s.click('action:filesReplace')
    st = s.wait(lambda st: st['dialog'] and 'within these bounds' in st['dialog'], 10, 'the question')
    if f'1 folder at level 16 is not entered; nothing in it is replaced: {below}' not in st['dialog'] or \
            'Every match' in st['dialog']:
        raise GuiError(f'the question does not name the folder left: {st["dialog"]!r}')
    keep_shot(s, 'replace_deep_tree_question')
    s.click('dialog:Replace')
    choose_folder(s, 'Replace in Files', tree)
    st = s.wait(lambda st: 'Replaced 16 in 16 files' in status_text(st, 'files') and
                too_deep in status_text(st, 'filesPassed'), 30, 'the replacement naming the folder not entered')
    keep_shot(s, 'replace_deep_tree')
    if count_words not in status_text(st, 'files'):
        raise GuiError(f'the replacement does not name the folder not entered: {status_text(st, "files")!r}')
    for path in files[:16]:
        cmp_bytes(s, path, b'pin\n', 'above the bound')
    for path in files[16:]:
        cmp_bytes(s, path, b'needle\n', 'below the bound')


def flow_files_replace_limit(s):
    """Replace in Files at the limit of 100000 replacements, in three trees whose files the walk meets in the
    order given (each one folder below the one before): the run replaces files whole while its replacements are
    below the limit and stops after the file that reached it. After a Find of each tree, the question says where
    the limit will stop the run and names the files with matches it will leave, or promises every match where
    none is left; the answer says the same, naming the files not searched; the files replaced whole hold the
    replacement and the files left keep their bytes (cmp)."""
    cases = [
        # name, [(relative path, matches)], files replaced, question lines, "Every match" promised, answer
        ('three', [('a.txt', 50000), ('s/b.txt', 50000), ('s/t/c.txt', 50000)], 2, [
            '- The replacements reach the limit of 100000 in s/b.txt: that file is still replaced whole, and the run stops after it.',
            '- 1 file with matches after it is not searched; its 50000 matches are not replaced: s/t/c.txt'],
         False, 'Replaced 100000 in 2 files in "{tree}"; stopped at the limit of 100000 replacements: 1 more file was not searched'),
        ('small_first', [('a.txt', 60000), ('s/b.txt', 150000)], 2, [
            'Every match in "{tree}" (210000 in 2 files) will be replaced and the files rewritten.',
            '- The replacements reach the limit of 100000 in s/b.txt: that file is still replaced whole, and the run stops after it.',
            '- The last Find found no match in the files after it.'],
         True, 'Replaced 210000 in 2 files in "{tree}"'),
        ('large_first', [('a.txt', 150000), ('s/b.txt', 60000)], 1, [
            '- The replacements reach the limit of 100000 in a.txt: that file is still replaced whole, and the run stops after it.',
            '- 1 file with matches after it is not searched; its 60000 matches are not replaced: s/b.txt'],
         False, 'Replaced 150000 in 1 file in "{tree}"; stopped at the limit of 100000 replacements: 1 more file was not searched'),
    ]
    start = write(os.path.join(s.root, 'start.txt'), 'start\n')
    s.start(start)
    s.key('ctrl+shift+f')
    s.wait(lambda st: (panels(st).get('pane') or {}).get('kind') == 'files', 10, 'the find in files pane')
    for name, files, replaced, lines, every, answer in cases:
        tree = os.path.join(s.root, 'limit_' + name)
        paths = [write(os.path.join(tree, rel), b'needle\n' * n) for rel, n in files]
        total = sum(n for _, n in files)
        fill(s, 'filesRoot', tree)
        fill(s, 'filesQuery', 'needle')
        s.click('action:filesFind')
        listed = 64 * len(files)
        s.wait(lambda st: f'{listed} matches in {len(files)} files' in status_text(st, 'files') and
               f'{total - listed} more matches not listed' in status_text(st, 'files'), 30, f'{name}: the find counting every match')
        fill(s, 'filesReplacement', 'pin')
        s.click('action:filesReplace')
        st = s.wait(lambda st: st['dialog'] and 'Continue?' in st['dialog'], 10, f'{name}: the question')
        question = st['dialog']
        missing = [line.format(tree=tree) for line in lines if line.format(tree=tree) not in question]
        if missing or ('Every match' in question) != every or ('within these bounds' in question) == every:
            raise GuiError(f'{name}: the question does not say where the limit stops the run: {question!r}, missing {missing}')
        keep_shot(s, f'replace_limit_{name}_question')
        s.click('dialog:Replace')
        choose_folder(s, 'Replace in Files', tree)
        said_answer = answer.format(tree=tree)
        st = s.wait(lambda st: status_text(st, 'files').startswith('Replaced'), 60, f'{name}: the replacement')
        keep_shot(s, f'replace_limit_{name}_answer')
        said, passed = status_text(st, 'files'), status_text(st, 'filesPassed')
        left = paths[replaced:]
        named = '\n'.join([f'{len(left)} file{"" if len(left) == 1 else "s"} {"was" if len(left) == 1 else "were"} not searched after the limit stopped the run:', *left]) if left else ''
        if said != said_answer or passed != named:
            raise GuiError(f'{name}: the answer does not say what the run did: {said!r} / {passed!r}, not {said_answer!r} / {named!r}')
        for index, ((rel, n), path) in enumerate(zip(files, paths)):
            cmp_bytes(s, path, (b'pin\n' if index < replaced else b'needle\n') * n, f'{name}: {rel} ' + ('replaced whole' if index < replaced else 'left after the limit'))
        print(f'{name}: question {question!r}; answer {said!r}; passed over {passed!r}', flush=True)


def flow_files_swapped_between_runs(s):
    """A folder confirmed for Replace in Files, then swapped for a link to a private folder before a second
    run (by another account, uid 1002, where the test runs as the administrator): the second run opens no
    folder chooser by itself, asks whether to choose the folder again naming where the path leads now, and,
    declined, writes nothing (cmp of the private file and of the folder confirmed)."""
    shared = os.path.join(s.root, 'shared')
    os.makedirs(shared)
    os.chmod(shared, 0o777)
    ws = os.path.join(shared, 'ws')
    a = write(os.path.join(ws, 'a.txt'), 'needle ws\n')
    private = os.path.join(s.root, 'private')
    notes = write(os.path.join(private, 'notes.txt'), 'needle private\n')
    os.chmod(private, 0o700)
    start = write(os.path.join(s.root, 'start.txt'), 'start\n')
    s.start(start)
    s.key('ctrl+shift+f')
    s.wait(lambda st: (panels(st).get('pane') or {}).get('kind') == 'files', 10, 'the find in files pane')
    fill(s, 'filesRoot', ws)
    fill(s, 'filesQuery', 'needle')
    fill(s, 'filesReplacement', 'thread')
    s.click('action:filesReplace')
    s.click('dialog:Replace')
    choose_folder(s, 'Replace in Files', ws)
    s.wait(lambda st: 'Replaced 1 in 1 file' in status_text(st, 'files'), 20, 'the first replacement')
    cmp_bytes(s, a, b'thread ws\n', 'the first run')
    swap = f"mv '{ws}' '{ws}.away' && ln -s '{private}' '{ws}'"
    if os.geteuid() == 0:
        os.chmod(s.root, 0o755)
        subprocess.run(['setpriv', '--reuid=1002', '--regid=1002', '--clear-groups', 'sh', '-c', swap], check=True)
    else:
        subprocess.run(['sh', '-c', swap], check=True)
    s.click('action:filesReplace')
    s.click('dialog:Replace')
    leads = os.path.realpath(private)
    st = s.wait(lambda st: st['dialog'] and leads in st['dialog'] and 'Choose the folder again' in st['dialog'], 20,
                'the question naming where the folder leads now')
    keep_shot(s, 'replace_swapped_question')
    if dialog_shown('Replace in Files'):
        raise GuiError('a folder chooser opened by itself')
    s.click('dialog:Cancel')
    st = s.wait(lambda st: 'nothing was replaced' in status_text(st, 'files'), 20, 'the panel saying nothing was replaced')
    keep_shot(s, 'replace_swapped_refused')
    if leads not in status_text(st, 'files'):
        raise GuiError(f'the panel does not say where the folder leads: {status_text(st, "files")!r}')
    cmp_bytes(s, notes, b'needle private\n', 'the private folder')
    cmp_bytes(s, ws + '.away/a.txt', b'thread ws\n', 'the folder confirmed')


def flow_workspace(s):
    """--diff opens the diff view; the tree creates, renames and deletes on disk; quick open opens a file."""
    left = write(os.path.join(s.root, 'left.txt'), 'a\nb\nc\n')
    right = write(os.path.join(s.root, 'right.txt'), 'a\nx\nc\n')
    s.start('--diff', left, right)
    s.wait(lambda st: (panels(st).get('pane') or {}).get('kind') == 'diff', 10, 'the diff view')
    text = panels(s.state())['pane']['text']
    for piece in ('left.txt', 'right.txt', '1'):
        if piece not in text:
            raise GuiError(f'the diff view lacks {piece!r}: {text[:300]!r}')

    ws = os.path.join(s.root, 'ws')
    make_tree(ws)
    s.menu('file', 'openFolder')
    choose_folder(s, 'Folder as Workspace', ws)
    s.wait(lambda st: 'sub/b.md' in (panels(st).get('sidebar') or []), 10, 'the workspace tree')
    shot(s, 'workspace_tree')
    s.click('action:wsNewFile')
    fill(s, 'value', 'fresh.txt')
    s.key('Return')
    s.wait(lambda st: 'fresh.txt' in (panels(st).get('sidebar') or []), 10, 'the new file in the tree')
    if not os.path.isfile(os.path.join(ws, 'fresh.txt')):
        raise GuiError('the new file is not on disk')
    s.click('tree:fresh.txt')
    s.click('action:wsRename')
    fill(s, 'value', 'renamed.txt')
    s.key('Return')
    s.wait(lambda st: 'renamed.txt' in (panels(st).get('sidebar') or []), 10, 'the renamed file')
    if os.path.exists(os.path.join(ws, 'fresh.txt')) or not os.path.isfile(os.path.join(ws, 'renamed.txt')):
        raise GuiError('the rename is not on disk')
    s.click('tree:renamed.txt')
    s.click('action:wsDelete')
    s.click('dialog:Delete')
    s.wait(lambda st: 'renamed.txt' not in (panels(st).get('sidebar') or []), 10, 'the deleted file gone')
    if os.path.exists(os.path.join(ws, 'renamed.txt')):
        raise GuiError('the deleted file is still on disk')

    s.click('editor')
    s.key('ctrl+p')
    s.wait(lambda st: 'field:quickOpen' in st['targets'], 10, 'quick open')
    fill(s, 'quickOpen', 'deep/c')
    s.key('Return')
    target = os.path.join(ws, 'sub', 'deep', 'c.c')
    s.wait(lambda st: s.active_tab()['path'] == target and st['text'] == read(target).decode(), 10, 'the chosen file')


def settings(s):
    """The settings record the store wrote under the session's home (its file is found by its keys)."""
    for folder, _, names in os.walk(s.home):
        for name in names:
            path = os.path.join(folder, name)
            try:
                text = read(path).decode('utf-8')
            except (OSError, UnicodeDecodeError):
                continue
            if '"show_minimap"' in text and '"show_workspace_sidebar"' in text:
                return json.loads(text)
    return {}


def wait_setting(s, key, value):
    deadline = time.monotonic() + 10 * WAIT_SLACK
    while time.monotonic() < deadline:
        if settings(s).get(key) == value:
            return
        time.sleep(0.1)
    raise GuiError(f'the settings file holds {key} = {settings(s).get(key)!r}, expected {value!r}')


def inked_rows(s, box, min_ink):
    """The window rows of the document map (|box|: left, top, width, height) with at least |min_ink| pixels
    that differ from the map's background (its most common colour)."""
    from PIL import Image
    path = os.path.join(s.root, 'map.png')
    subprocess.run(['import', '-window', s.window, path], check=True, capture_output=True)
    left, top, width, height = box
    image = Image.open(path).convert('RGB')
    width = min(width, image.size[0] - left)  # a window wider than the screen is captured cut
    image = image.crop((left, top, left + width, top + height))
    background = max(image.getcolors(width * height), key=lambda c: c[0])[1]
    pixels = image.load()
    rows = []
    for y in range(height):
        ink = sum(1 for x in range(width) if max(abs(a - b) for a, b in zip(pixels[x, y], background)) > 40)
        if ink >= min_ink:
            rows.append(top + y)
    return rows


def flow_view_settings(s):
    """The side bar and the document map follow the settings at start and save the user's choice; a click on
    the map's picture of a line scrolls the editor to that line."""
    long_line = 90
    lines = ['#' * 70 if n == long_line else f'x = {n};' for n in range(1, 121)]
    path = write(os.path.join(s.root, 'map.txt'), '\n'.join(lines) + '\n')
    s.start(path)
    s.wait(lambda st: st['textLength'] > 0 and panels(st).get('sidebar') is not None, 10,
           'the side bar shown (the default setting)')
    s.menu('view', 'sidebar')
    s.wait(lambda st: panels(st).get('sidebar') is None, 5, 'the side bar hidden')
    wait_setting(s, 'show_workspace_sidebar', False)
    s.menu('view', 'docMap')
    st = s.wait(lambda st: panels(st).get('docMap'), 5, 'the document map')
    wait_setting(s, 'show_minimap', True)

    if st['visibleLines'][1] >= long_line:
        raise GuiError(f'the fixture needs the long line out of view: {st["visibleLines"]}')
    # The map paints its picture a frame or more after it is shown: look until it shows ink.
    box = panels(s.state())['docMap']
    rows = inked_rows(s, box, 40)
    deadline = time.monotonic() + 5 * WAIT_SLACK
    while not rows and time.monotonic() < deadline:
        time.sleep(0.1)
        rows = inked_rows(s, box, 40)
    if not rows or rows[-1] - rows[0] > 4:
        raise GuiError(f'the map should show one wide line, rows {rows}')
    s.click_at(box[0] + 10, (rows[0] + rows[-1]) // 2)
    s.wait(lambda st: st['visibleLines'][0] < long_line < st['visibleLines'][1], 5, 'the long line in view')

    # A new start shows what was saved: no side bar, the map.
    s.stop()
    s.start(path)
    s.wait(lambda st: st['textLength'] > 0 and panels(st).get('sidebar') is None and panels(st).get('docMap'), 10,
           'the saved view at start')
    s.menu('view', 'sidebar')
    s.wait(lambda st: panels(st).get('sidebar') is not None, 5, 'the side bar shown again')
    wait_setting(s, 'show_workspace_sidebar', True)


FLOWS = {name[5:]: fn for name, fn in globals().items() if name.startswith('flow_')}

if __name__ == '__main__':
    sys.exit(flow_main(FLOWS))
