#!/usr/bin/python3
# The editor page as a person uses it, in the real program, one flow per run (each its own CTest test under
# tools/run-gui-tests.sh): submenus, the selection on the caret's line, the keyboard after menu commands, the
# workspace tree, the tab strip, find in files with its own switches. Keys and clicks go through xdotool; the
# page's state comes from the test channel and what the user sees from the window's pixels.
# Usage: folvia_page_use_gui.py --program FOLVIA --driver gui-driver.js FLOW
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pagegui import GuiError, flow_main, fnv1a, xdotool  # noqa: E402
from folvia_panels_gui import choose_folder, dialog_shown, fill, panels, read, write  # noqa: E402

SELECTION = {'dark': (0x21, 0x42, 0x83), 'light': (0xc5, 0xd9, 0xfb)}  # --bg-selection of each theme
COLOUR_TOLERANCE = 16  # per channel: the selection seen through the active line's tint stays this close


def capture(s):
    from PIL import Image
    path = os.path.join(s.root, 'window.png')
    subprocess.run(['import', '-window', s.window, path], check=True, capture_output=True)
    return Image.open(path).convert('RGB')


def share_of_colour(image, box, colour):
    """The share of the pixels of |box| (left, top, right, bottom) within the tolerance of |colour|."""
    crop = image.crop(box)
    pixels = list(crop.getdata())
    near = sum(1 for p in pixels if all(abs(a - b) <= COLOUR_TOLERANCE for a, b in zip(p, colour)))
    return near / max(1, len(pixels))


def inside(point, box):
    x, y = point
    left, top, width, height = box
    return left <= x < left + width and top <= y < top + height


def window_size(s):
    out = xdotool('getwindowgeometry', s.window).stdout
    size = next(line for line in out.splitlines() if 'Geometry' in line).split()[-1]
    return tuple(int(v) for v in size.split('x'))


# Flows.

def flow_submenus(s):
    """Tools > Line Operations and Tools > Convert Case open beside their rows, whole and on screen, and their
    commands run."""
    path = write(os.path.join(s.root, 'lines.txt'), 'pear\napple\nfig\n')
    s.start(path)
    s.wait(lambda st: st['text'] == 'pear\napple\nfig\n', 10, 'the text')
    width, height = window_size(s)
    for row, item, expected in (('lineOps', 'line:sort_asc', 'apple\nfig\npear\n'),
                                ('caseOps', 'case:upper_case', 'APPLE\nFIG\nPEAR\n')):
        s.click('menu:tools')
        s.click('item:' + row)
        st = s.wait(lambda st: len(st['menus']) == 2 and 'item:' + item in st['targets'], 5, f'the {row} submenu')
        menu, sub = st['menus']
        if not (0 <= sub[0] and sub[0] + sub[2] <= width and 0 <= sub[1] and sub[1] + sub[3] <= height):
            raise GuiError(f'the {row} submenu {sub} is not on screen ({width}x{height})')
        if sub[0] < menu[0] + menu[2] - 8 and sub[0] + sub[2] > menu[0] + 8:
            raise GuiError(f'the {row} submenu {sub} covers its menu {menu}')
        if not inside(st['targets']['item:' + item], sub):
            raise GuiError(f'{item} is not inside its submenu {sub}')
        s.click('item:' + item)
        s.wait(lambda st: st['text'] == expected and not st['menuOpen'], 10, f'the text after {item}')

    # View > Interface Language: a submenu of the last rows of a long menu still fits on screen.
    s.click('menu:view')
    s.click('item:uiLang')
    st = s.wait(lambda st: len(st['menus']) == 2, 5, 'the interface language submenu')
    sub = st['menus'][1]
    if sub[1] + sub[3] > height or sub[0] + sub[2] > width:
        raise GuiError(f'the language submenu {sub} leaves the window ({width}x{height})')
    s.key('Escape')
    s.wait(lambda st: not st['menuOpen'], 5, 'the menus closed')


def flow_active_line_selection(s):
    """Text selected on the caret's line shows in the selection colour, in both themes (Shift+End in the dark
    theme, Ctrl+D in the light one)."""
    text = 'alpha beta gamma delta\nsecond line\n'
    path = write(os.path.join(s.root, 'sel.txt'), text)
    s.start(path)
    s.wait(lambda st: st['text'] == text, 10, 'the text')
    for theme in ('dark', 'light'):
        if theme == 'light':
            s.menu('view', 'themeLight')
            s.click('line:1')
            s.key('Home', 'ctrl+d')
            expected = [[0, 5]]
        else:
            s.click('line:1')
            s.key('Home', 'shift+End')
            expected = [[0, len('alpha beta gamma delta')]]
        st = s.wait(lambda st: st['selections'] == expected, 5, f'the selection ({theme})')
        time.sleep(0.8)  # painted
        st = s.state()
        x0, y = st['targets']['line:1']
        x1 = st['targets']['lineEnd:1'][0] if theme == 'dark' else x0 + (st['targets']['lineEnd:1'][0] - x0) * 5 // 22
        share = share_of_colour(capture(s), (x0 + 1, y - 4, x1 - 1, y + 4), SELECTION[theme])
        if share < 0.3:
            raise GuiError(f'{theme}: only {share:.0%} of the selected text shows the selection colour')


def flow_menu_focus(s):
    """After a menu command the keyboard is the editor's: typed keys edit the text, Ctrl+A selects the text
    (not the page); a command that opens a panel keeps the keyboard in the panel."""
    path = write(os.path.join(s.root, 'focus.txt'), 'one\ntwo\n')
    s.start(path)
    s.wait(lambda st: st['text'] == 'one\ntwo\n', 10, 'the text')
    s.click('line:1')
    s.menu('edit', 'selectAll')
    s.wait(lambda st: st['selections'] == [[0, 8]], 5, 'everything selected')
    s.type('X')
    s.wait(lambda st: st['text'] == 'X', 5, 'the typed key replacing the selection')
    s.menu('view', 'wordWrap')
    s.type('Y')
    s.wait(lambda st: st['text'] == 'XY', 5, 'the key typed after a settings command')
    s.menu('edit', 'pin')
    s.key('ctrl+a')
    s.type('Z')
    st = s.wait(lambda st: st['text'] == 'Z', 5, 'Ctrl+A selecting the text after a menu command')
    if 'cm-content' not in st['focused']:
        raise GuiError(f'the focus is on {st["focused"]!r}')
    s.menu('search', 'find')
    st = s.wait(lambda st: panels(st)['find']['open'], 5, 'the find bar')
    s.type('q')
    s.wait(lambda st: panels(st)['fields'].get('findQuery') == 'q' and st['text'] == 'Z', 5, 'the key in the find bar')


def flow_workspace_tree(s):
    """The side bar draws each entry under its own folder, folders first then names in order (numbers by
    value); collapsing a folder hides its entries only."""
    ws = os.path.join(s.root, 'ws')
    for rel in ('zeta.txt', 'Alpha.md', 'file10.txt', 'file2.txt', 'docs/guide.md', 'src/main.c', 'src/b.c',
                'src/lib/x.c'):
        write(os.path.join(ws, rel), rel + '\n')
    s.start()
    s.menu('file', 'openFolder')
    choose_folder(s, 'Folder as Workspace', ws)
    expected = ['docs', 'docs/guide.md', 'src', 'src/lib', 'src/lib/x.c', 'src/b.c', 'src/main.c', 'Alpha.md',
                'file2.txt', 'file10.txt', 'zeta.txt']
    try:
        s.wait(lambda st: panels(st).get('sidebar') == expected, 10, 'the sorted tree')
    except GuiError:
        raise GuiError(f'the tree shows {panels(s.state()).get("sidebar")}, expected {expected}')
    s.click('tree:src')
    collapsed = [rel for rel in expected if not rel.startswith('src/')]
    s.wait(lambda st: panels(st).get('sidebar') == collapsed, 5, 'src collapsed')
    s.click('tree:docs')
    s.wait(lambda st: panels(st).get('sidebar') == ['docs', 'src', 'Alpha.md', 'file2.txt', 'file10.txt', 'zeta.txt'],
           5, 'docs collapsed too')


def flow_tabs(s):
    """Ctrl+Tab and Ctrl+Shift+Tab step through the tabs; the active tab is scrolled into view; the wheel
    scrolls an overflowing strip."""
    paths = [write(os.path.join(s.root, f'a_rather_long_file_name_{n:02d}.txt'), f'file {n}\n') for n in range(14)]
    s.start(*paths)
    st = s.wait(lambda st: len(st['tabs']) == len(paths), 15, 'every file open')

    def active_shown(st):
        left, _, width, _ = st['tabStrip'][:4]
        x = st['targets']['tab:' + st['active']][0]
        return left <= x <= left + width

    order = [t['id'] for t in st['tabs']]
    if st['tabStrip'][5] <= st['tabStrip'][2]:
        raise GuiError(f'the fixture should overflow the strip: {st["tabStrip"]}')
    s.wait(active_shown, 5, 'the active tab in view at start')
    start = order.index(st['active'])
    s.click('editor')
    s.key('ctrl+shift+Tab')
    st = s.wait(lambda st: st['active'] == order[start - 1], 5, 'Ctrl+Shift+Tab to the previous tab')
    s.key('ctrl+Tab')
    s.wait(lambda st: st['active'] == order[start], 5, 'Ctrl+Tab to the next tab')
    for step in range(1, len(order) + 1):  # round the strip: every tab comes into view when it is activated
        s.key('ctrl+Tab')
        want = order[(start + step) % len(order)]
        s.wait(lambda st: st['active'] == want and st['shown'] == want, 5, f'tab {want} active')
        try:
            s.wait(active_shown, 5, f'tab {want} in view')
        except GuiError:
            raise GuiError(f'tab {want} is out of view: {s.state()["tabStrip"]}, at {s.state()["targets"]["tab:" + want]}')

    # The wheel over the strip scrolls it from the start to the end.
    s.key('ctrl+Tab')
    st = s.wait(lambda st: st['active'] == order[(start + 1) % len(order)] and st['tabStrip'][4] == 0, 5,
                'the strip back at its start')
    left, top, width, height = st['tabStrip'][:4]
    xdotool('mousemove', '--window', s.window, left + width // 2, top + height // 2)
    for _ in range(5):
        xdotool('click', 5)
        time.sleep(0.05)
    s.wait(lambda st: st['tabStrip'][4] > 0, 5, 'the strip scrolled by the wheel')


def grep_hits(tree, *flags, pattern):
    out = subprocess.run(['grep', '-rn', *flags, pattern, tree], capture_output=True, text=True).stdout.splitlines()
    return sorted({(line.split(':')[0], int(line.split(':')[1])) for line in out})


def flow_files_switches(s):
    """Find in files has its own case, whole-word and mode switches (the find bar's are not used), each result
    equal to grep's; replace in files offers the folder it was asked for, in an English chooser."""
    tree = os.path.join(s.root, 'tree')
    files = {'a.txt': 'Needle here\nneedles there\nno match\n', 'sub/b.txt': 'a needle.\nNEEDLE\n', 'c.txt': 'hay\n'}
    for rel, text in files.items():
        write(os.path.join(tree, rel), text)
    copy = os.path.join(s.root, 'copy')
    shutil.copytree(tree, copy)
    for rel in files:  # the replacement below: whole words, any case
        subprocess.run(['sed', '-i', '-E', 's/\\bneedle\\b/pin/gI', os.path.join(copy, rel)], check=True)
    s.start(write(os.path.join(s.root, 'note.txt'), 'x\n'))
    # The find bar matches case; find in files must not follow it.
    s.key('ctrl+f')
    s.wait(lambda st: panels(st)['find']['open'], 5, 'the find bar')
    s.click('field:caseSensitive')
    s.wait(lambda st: panels(st)['fields'].get('caseSensitive') is True, 5, 'the find bar matching case')
    s.key('ctrl+shift+f')
    s.wait(lambda st: (panels(st).get('pane') or {}).get('kind') == 'files', 5, 'the find in files pane')
    fill(s, 'filesRoot', tree)
    fill(s, 'filesQuery', 'needle')
    cases = [
        ([], ['-i', '-F'], 'needle'),
        (['field:filesCase'], ['-F'], 'needle'),
        (['field:filesCase', 'field:filesWholeWord'], ['-i', '-w', '-F'], 'needle'),
        (['action:filesMode:regex'], ['-i', '-w', '-E'], 'need(le)?'),
    ]
    for clicks, flags, query in cases:
        for control in clicks:
            s.click(control)
        if query != 'needle':
            fill(s, 'filesQuery', query)
        expected = grep_hits(tree, *flags, pattern=query)
        s.click('action:filesFind')
        try:
            s.wait(lambda st: panels(st).get('files') is not None and
                   sorted({(p, n) for p, n in panels(st)['files']}) == expected, 10, f'the hits of {flags} {query}')
        except GuiError:
            raise GuiError(f'{flags} {query}: {panels(s.state()).get("files")} != grep {expected}')
        s.click('action:filesFind')  # the same search again: results stay (no stale switch)

    # Replace: whole words, regex mode off again; the chooser starts in the folder asked for.
    s.click('action:filesMode:normal')
    fill(s, 'filesQuery', 'needle')
    fill(s, 'filesReplacement', 'pin')
    s.click('action:filesReplace')
    s.click('dialog:Replace')
    chooser = s.native_dialog('^Replace in Files$')
    time.sleep(0.5)
    s.key('Return')
    deadline = time.monotonic() + 5
    while dialog_shown('^Replace in Files$') and time.monotonic() < deadline:
        time.sleep(0.2)
    if dialog_shown('^Replace in Files$'):
        raise GuiError(f'the chooser {chooser} did not accept the folder it started in')
    s.focus()
    s.wait(lambda st: 'Replaced' in ((panels(st).get('pane') or {}).get('text') or ''), 20, 'the replacement report')
    result = subprocess.run(['diff', '-r', tree, copy], capture_output=True, text=True)
    if result.returncode != 0:
        raise GuiError('the replaced tree differs from sed:\n' + result.stdout[:2000])
    if read(os.path.join(s.root, 'note.txt')) != b'x\n':
        raise GuiError('a file outside the folder was changed')


def flow_dirty_and_close(s):
    """Undoing back to the saved text (and restoring a redaction) clears the dirty mark; closing a dirty tab
    offers to save it, and Save writes the file before the tab closes."""
    text = 'mail ann@example.com\nplain\n'
    path = write(os.path.join(s.root, 'mail.txt'), text)
    s.start(path)
    s.wait(lambda st: st['text'] == text and not s.active_tab()['dirty'], 10, 'the clean text')
    s.click('line:2')
    s.type('X')
    s.wait(lambda st: s.active_tab()['dirty'], 5, 'the dirty mark after typing')
    time.sleep(1)  # the edit reached the store, which now counts the tab as modified
    s.key('ctrl+z')
    s.wait(lambda st: st['text'] == text, 5, 'the edit undone')
    time.sleep(1)
    s.wait(lambda st: not s.active_tab()['dirty'], 5, 'no dirty mark once the text is the saved one again')

    s.menu('tools', 'redact')
    s.click('dialog:Preview')
    s.wait(lambda st: (panels(st).get('pane') or {}).get('kind') == 'redact', 10, 'the redaction preview')
    s.click('action:redactApply')
    s.wait(lambda st: '[EMAIL_1]' in (st['text'] or '') and s.active_tab()['dirty'], 10, 'the redacted, dirty text')
    s.menu('tools', 'restore')
    s.wait(lambda st: st['text'] == text and not s.active_tab()['dirty'], 10, 'the restored text without a dirty mark')

    s.click('line:1')
    s.type('Y')
    s.wait(lambda st: s.active_tab()['dirty'], 5, 'dirty again')
    s.key('ctrl+w')
    s.wait(lambda st: st['dialog'] and 'dialog:Save' in st['targets'], 5, 'the question offering Save')
    s.click('dialog:Save')
    s.wait(lambda st: not any(t['path'] == path for t in st['tabs']), 10, 'the tab closed after saving')
    if read(path) != ('Y' + text).encode():
        raise GuiError(f'the file holds {read(path)!r}')


def flow_close_several(s):
    """Close Others and Close All ask about the unsaved tabs they would close as closing one tab does: Save All
    writes each before it closes, Cancel keeps every tab, Don't Save closes them and leaves the files alone."""
    paths = [write(os.path.join(s.root, name), name + '\n') for name in ('a.txt', 'b.txt', 'c.txt')]
    s.start(*paths)
    s.wait(lambda st: all(any(t['path'] == p for t in st['tabs']) for p in paths), 10, 'the three files')

    def tab_of(path):
        return next(t for t in s.state()['tabs'] if t['path'] == path)

    for path in paths[:2]:
        s.click('tab:' + tab_of(path)['id'])
        s.wait(lambda st: st['active'] == tab_of(path)['id'], 5, f'{path} shown')
        s.click('line:1')
        s.key('Home')
        s.type('X')
        s.wait(lambda st: tab_of(path)['dirty'], 5, f'{path} dirty')
    s.click('tab:' + tab_of(paths[2])['id'])
    s.wait(lambda st: st['active'] == tab_of(paths[2])['id'], 5, 'c.txt shown')
    s.menu('file', 'closeOthers')
    s.wait(lambda st: st['dialog'] and 'dialog:Save All' in st['targets'], 5, 'the question offering Save All')
    s.click('dialog:Save All')
    s.wait(lambda st: [t['path'] for t in st['tabs']] == [paths[2]], 10, 'only c.txt left open')
    for path, name in zip(paths[:2], ('a.txt', 'b.txt')):
        if read(path) != ('X' + name + '\n').encode():
            raise GuiError(f'{name} holds {read(path)!r} after Save All')

    s.click('line:1')
    s.key('Home')
    s.type('Y')
    s.wait(lambda st: tab_of(paths[2])['dirty'], 5, 'c.txt dirty')
    s.menu('file', 'closeAll')
    s.wait(lambda st: st['dialog'] and 'dialog:Cancel' in st['targets'], 5, 'the question')
    s.click('dialog:Cancel')
    s.wait(lambda st: not st['dialog'], 5, 'the question gone')
    if not tab_of(paths[2])['dirty']:
        raise GuiError('Cancel lost the unsaved tab')
    s.menu('file', 'closeAll')
    s.wait(lambda st: st['dialog'] and "dialog:Don't Save" in st['targets'], 5, 'the question offering Don\'t Save')
    s.click("dialog:Don't Save")
    s.wait(lambda st: not any(t['path'] == paths[2] for t in st['tabs']), 10, 'c.txt closed')
    if read(paths[2]) != b'c.txt\n':
        raise GuiError(f"Don't Save changed c.txt: {read(paths[2])!r}")


def flow_restored_caret(s):
    """A tab restored at start has its caret where the user left it."""
    text = 'one\ntwo\nthree\nfour\n'
    path = write(os.path.join(s.root, 'caret.txt'), text)
    s.start(path)
    s.wait(lambda st: st['text'] == text, 10, 'the text')
    s.click('lineEnd:3')
    s.key('End', 'BackSpace', 'e')  # an edit sends the caret with the text
    s.wait(lambda st: st['text'] == 'one\ntwo\nthree\nfour\n' and st['selections'] == [[13, 13]], 5, 'the caret on line 3')
    time.sleep(1.5)  # sent to the store with the caret
    s.key('ctrl+s')
    time.sleep(1)
    s.stop()
    s.start()
    st = s.wait(lambda st: st['text'] == text, 15, 'the restored tab')
    if st['selections'] != [[13, 13]]:
        raise GuiError(f'the restored caret is at {st["selections"]}, expected line 3 col 6 (13)')


def flow_english_texts(s):
    """The English interface shows English names and texts: languages, codecs, built-in macros, redaction
    counts, counts with their plural, and the find message goes once the query changes."""
    text = 'alpha beta\ngamma\nmail ann@example.com\n'
    path = write(os.path.join(s.root, 'plain.txt'), text)
    s.start(path)
    st = s.wait(lambda st: st['text'] == text, 10, 'the text')
    if st['statusTexts'].get('language') != 'Plain Text':
        raise GuiError(f'the status bar names the language {st["statusTexts"].get("language")!r}')
    s.click('menu:tools')
    s.click('item:codec')
    s.wait(lambda st: 'menuText:Base64 Encode' in st['targets'] and 'menuText:base64_encode' not in st['targets'], 5,
           'the codec names')
    s.key('Escape')
    s.click('menu:macro')
    st = s.wait(lambda st: 'menuText:Number All Lines' in st['targets'], 5, 'the built-in macro names')
    if any('\u4e00' <= c <= '\u9fff' for k in st['targets'] if k.startswith('menuText:') for c in k):
        raise GuiError(f'Chinese text in the macro menu: {[k for k in st["targets"] if k.startswith("menuText:")]}')
    s.key('Escape')
    s.menu('tools', 'redact')
    s.click('dialog:Preview')
    st = s.wait(lambda st: (panels(st).get('pane') or {}).get('kind') == 'redact', 10, 'the redaction preview')
    if 'idCard' in panels(st)['pane']['text'] or 'E-mail addresses: 1' not in panels(st)['pane']['text']:
        raise GuiError(f'the redaction counts read {panels(st)["pane"]["text"][:200]!r}')
    s.click('action:paneClose')
    s.key('ctrl+f')
    fill(s, 'findQuery', 'gamma')
    s.key('Return')
    s.wait(lambda st: panels(st)['find']['message'] == '1 match', 5, '"1 match"')
    s.type('x')
    s.wait(lambda st: panels(st)['find']['message'] == '', 5, 'the message gone with the changed query')


def flow_font_gutter(s):
    """Ctrl+= and Ctrl+- change the font; the editor's line height (the gutter's rows) follows at once."""
    path = write(os.path.join(s.root, 'font.txt'), ''.join(f'line {n}\n' for n in range(1, 30)))
    s.start(path)
    s.wait(lambda st: st['lineHeights'], 10, 'the text')
    s.click('line:1')
    for keys in (['ctrl+equal'] * 4, ['ctrl+minus'] * 6):
        before = s.state()['lineHeights'][1]
        s.key(*keys)
        s.wait(lambda st: st['lineHeights'][1] != before, 5, 'the new font size')
        try:
            s.wait(lambda st: abs(st['lineHeights'][0] - st['lineHeights'][1]) < 0.5, 5, 'the gutter rows following')
        except GuiError:
            raise GuiError(f'line height counted {s.state()["lineHeights"][0]}, drawn {s.state()["lineHeights"][1]}')


def flow_dialog_folders(s):
    """Open starts in the shown document's folder: a bare file name typed in the chooser opens the file
    beside it."""
    sub = os.path.join(s.root, 'docs', 'deep')
    shown = write(os.path.join(sub, 'shown.txt'), 'shown\n')
    beside = write(os.path.join(sub, 'beside.txt'), 'beside\n')
    s.start(shown)
    s.wait(lambda st: st['text'] == 'shown\n', 10, 'the shown file')
    s.menu('file', 'open')
    s.choose_file('^Open$', 'beside.txt')
    s.wait(lambda st: s.active_tab()['path'] == beside and st['text'] == 'beside\n', 15, 'the file beside it open')


def flow_long_line_end(s):
    """End on a 2 MB line goes to its end, and a key typed there lands there (the editor draws such a line
    only in part)."""
    body = ''.join(f'{i:07d} ' for i in range(250000)) + 'THE-END'
    path = write(os.path.join(s.root, 'long.txt'), body + '\n')
    s.start(path)
    s.wait(lambda st: st['textLength'] == len(body) + 1, 30, 'the long line')
    s.click('line:1')
    s.key('Home', 'End')
    s.wait(lambda st: st['selections'] == [[len(body), len(body)]], 10, 'the caret at the end of the line')
    s.type('Z')
    expected = body + 'Z\n'
    try:
        s.wait(lambda st: st['textHash'] == fnv1a(expected), 10, 'Z at the end of the line')
    except GuiError:
        raise GuiError(f'the key went elsewhere: caret at {s.state()["selections"]}, expected {len(body) + 1}')


FLOWS = {name[5:]: fn for name, fn in globals().items() if name.startswith('flow_')}

if __name__ == '__main__':
    sys.exit(flow_main(FLOWS))
