#!/usr/bin/python3
# What the editor remembers and what it is handed, in the real program, one flow per run: the recent-files menu
# after a restart, a folder handed to the running editor, the caret of a clean tab after a restart, the window's
# place on a fresh profile, and a command line with more paths than the editor opens at once. Keys and clicks go
# through xdotool; the page's state comes from the test channel, and the files the editor keeps are read from
# disk. FOLVIA_SHOT_DIR, when set, keeps a capture of the window at each flow's end for a person to look at.
# Usage: folvia_recall_gui.py --program FOLVIA --driver gui-driver.js FLOW
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pagegui import WAIT_SLACK, GuiError, flow_main, keep_shot, xdotool  # noqa: E402
from folvia_panels_gui import panels, stable_capture, write  # noqa: E402

DATA_FOLDER = 'Penmora'  # the data folder's name under the local and the roaming data folders
MAX_PATHS = 16  # the most paths one command line opens


def data_file(s, name):
    return os.path.join(s.home, '.local', 'share', DATA_FOLDER, name)


def wait_until(predicate, what, timeout=10):
    deadline = time.monotonic() + timeout * WAIT_SLACK
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.1)
    raise GuiError(f'timed out waiting for {what}')


def later_start(s, *args):
    """Starts the program again while it runs, as a user would from a terminal: it hands its arguments to the
    running editor and ends with 0."""
    done = subprocess.run([s.program, *args], env=s.env(), cwd=s.root, capture_output=True, timeout=60 * WAIT_SLACK)
    if done.returncode != 0:
        raise GuiError(f'the later start ended with {done.returncode}: {done.stdout[-2000:]!r}')


def open_recent_menu(s):
    s.click('menu:file')
    s.click('item:recent')
    return s.wait(lambda st: len(st['menus']) == 2, 5, 'the Open Recent submenu')


def submenu_rows(st):
    """The rows of the open submenu as [label, hint] (the File menu's rows come first)."""
    rows = st['menuRows']
    after = next(i for i, row in enumerate(rows) if row[0] == '最近打开' or row[0] == 'Open Recent')
    file_rows = next(i for i, row in enumerate(rows) if i > after and row[0] in ('退出', 'Exit'))
    return rows[file_rows + 1:]


def lines_text(count, prefix):
    return ''.join(f'{prefix} line {n}\n' for n in range(1, count + 1))


# Flows.

def flow_recent_after_restart(s):
    """Open Recent after a restart lists the files opened before, the latest first, the one deleted since
    marked; a click opens one that is not open; Clear Recent empties the list and its file. (The interface
    is in English: the session's language gives no Chinese.)"""
    paths = {name: write(os.path.join(s.root, 'docs', name), f'text of {name}\n')
             for name in ('a.txt', 'b.txt', 'c.txt', 'late.txt')}
    s.start(paths['a.txt'], paths['b.txt'], paths['c.txt'])
    s.wait(lambda st: len(st['tabs']) == 3, 15, 'three tabs')
    # One more through the Open dialog, then closed: it is in the recent list but not in the session.
    s.menu('file', 'open')
    s.choose_file('^Open$', paths['late.txt'])
    s.wait(lambda st: st['text'] == 'text of late.txt\n', 15, 'late.txt opened')
    s.key('ctrl+w')
    s.wait(lambda st: len(st['tabs']) == 3, 10, 'late.txt closed')
    s.stop()
    os.remove(paths['b.txt'])

    s.start()
    st = open_recent_menu(s)
    rows = submenu_rows(st)
    expected = [[paths['late.txt'], ''], [paths['c.txt'], ''], [paths['b.txt'], 'missing'], [paths['a.txt'], '']]
    if rows[:4] != expected or rows[-1][0] != 'Clear Recent Files':
        raise GuiError(f'Open Recent shows {rows}, expected {expected} and the clear row')
    keep_shot(s, 'recall_recent_menu', stable_capture)
    s.click('menuText:' + paths['late.txt'])
    s.wait(lambda st: st['text'] == 'text of late.txt\n' and not st['menuOpen'], 15, 'late.txt opened from the menu')

    open_recent_menu(s)
    s.click('item:clearRecent')
    s.wait(lambda st: not st['menuOpen'], 5, 'the menu closed')
    rows = submenu_rows(open_recent_menu(s))
    if rows != [['No recent files', '']]:
        raise GuiError(f'after Clear Recent the submenu shows {rows}')
    keep_shot(s, 'recall_recent_cleared', stable_capture)
    s.key('Escape')
    with open(data_file(s, 'folvia_recent.json')) as f:
        if json.load(f) != []:
            raise GuiError('the recent file still lists paths after Clear Recent')


def flow_folder_handover(s):
    """A folder handed to the running editor by a later start becomes the side bar's workspace at once, and
    Refresh keeps it."""
    first = os.path.join(s.root, 'first')
    second = os.path.join(s.root, 'second')
    write(os.path.join(first, 'one.txt'), 'one\n')
    write(os.path.join(second, 'two.txt'), 'two\n')
    write(os.path.join(second, 'sub', 'three.md'), '# three\n')
    s.start(first)
    s.wait(lambda st: panels(st).get('sidebar') == ['one.txt'], 15, 'the first folder in the side bar')
    later_start(s, second)
    s.wait(lambda st: panels(st).get('sidebar') == ['sub', 'sub/three.md', 'two.txt'], 15,
           'the handed-over folder in the side bar')
    s.click('action:wsRefresh')
    time.sleep(1)
    s.wait(lambda st: panels(st).get('sidebar') == ['sub', 'sub/three.md', 'two.txt'], 10, 'the folder after Refresh')
    keep_shot(s, 'recall_folder_handover', stable_capture)


def flow_clean_caret_restart(s):
    """The caret of a clean tab comes back after a restart where it was, also when the program is ended at
    once after the caret moved."""
    text = lines_text(30, 'caret')
    first = write(os.path.join(s.root, 'first.txt'), text)
    second = write(os.path.join(s.root, 'second.txt'), text)
    s.start(first, second)
    s.wait(lambda st: len(st['tabs']) == 2 and st['text'] == text, 15, 'both files')
    tabs = s.state()['tabs']
    # The second (shown) tab: line 7, column 4. The first: line 12, end of line.
    s.click('line:7')
    s.key('Home', 'Right', 'Right', 'Right')
    s.wait(lambda st: st['statusTexts'].get('cursor', '').replace(' ', '').find('7') >= 0, 5, 'the caret on line 7')
    s.click('tab:' + tabs[0]['id'])
    s.wait(lambda st: st['shown'] == tabs[0]['id'], 5, 'the first tab shown')
    s.key('ctrl+Home')
    for _ in range(11):
        s.key('Down')
    s.key('End')
    line12_end = len(lines_text(11, 'caret')) + len('caret line 12')
    s.wait(lambda st: st['selections'] == [[line12_end, line12_end]], 5, 'the caret at the end of line 12')
    if any(t['dirty'] for t in s.state()['tabs']):
        raise GuiError('moving the caret made a tab dirty')
    s.stop()  # at once: the caret was never reported before the exit began

    s.start()
    s.wait(lambda st: len(st['tabs']) == 2 and st['text'] == text, 15, 'the restored tabs')
    st = s.wait(lambda st: st['selections'] == [[line12_end, line12_end]], 5, 'the first tab\'s caret restored')
    keep_shot(s, 'recall_caret_restored', stable_capture)
    line7_col4 = len(lines_text(6, 'caret')) + 3
    s.click('tab:' + tabs[1]['id'])
    s.wait(lambda st: st['shown'] == tabs[1]['id'] and st['selections'] == [[line7_col4, line7_col4]], 10,
           'the second tab\'s caret restored')
    if any(t['dirty'] for t in s.state()['tabs']):
        raise GuiError('a restored clean tab is dirty')


def flow_placement_fresh_profile(s):
    """On a fresh profile (no ~/.config) the first start writes its install id and, on exit, the window's size
    and place, into folders made private, and the next start opens the window there."""
    config = os.path.join(s.home, '.config')
    if os.path.exists(config):
        raise GuiError('the session home is not fresh')
    s.start()
    xdotool('windowsize', '--sync', s.window, 1000, 700)
    xdotool('windowmove', '--sync', s.window, 60, 50)
    time.sleep(1)
    s.stop()
    placement = os.path.join(config, DATA_FOLDER, 'window_placement.json')
    if not os.path.exists(placement):
        raise GuiError('no placement file was written')
    # The install id lives in the same folder and is written by the very first start.
    if not os.path.exists(os.path.join(config, DATA_FOLDER, 'device.txt')):
        raise GuiError('the first start wrote no install id')
    for folder in (config, os.path.dirname(placement)):
        mode = os.stat(folder).st_mode & 0o777
        if mode != 0o700:
            raise GuiError(f'{folder} was made with mode {oct(mode)}')
    with open(placement) as f:
        saved = json.load(f)
    if (saved.get('WinW'), saved.get('WinH')) != (1000, 700) or 'WinX' not in saved or 'WinY' not in saved:
        raise GuiError(f'the placement file holds {saved}')

    s.start()
    out = xdotool('getwindowgeometry', s.window).stdout
    size = next(line for line in out.splitlines() if 'Geometry' in line).split()[-1]
    if size != '1000x700':
        raise GuiError(f'the window came back at {size}, expected 1000x700 ({saved})')
    keep_shot(s, 'recall_placement_restored', stable_capture)


def set_language(s, lang):
    write(data_file(s, 'folvia_config.json'), json.dumps({'lang': lang}))


def flow_many_paths(s):
    """Twenty paths on the command line: sixteen open and the page says four were not, in Chinese and in
    English; a later start with twenty more says the same of its own."""
    files = [write(os.path.join(s.root, 'many', f'f{n:02}.txt'), f'file {n}\n') for n in range(1, 41)]
    for lang, message in (('zh', '另有 4 个路径未打开：一次最多打开 16 个'),
                          ('en', '4 more paths were not opened: at most 16 are opened at once')):
        shutil.rmtree(os.path.join(s.home, '.local', 'share', DATA_FOLDER), ignore_errors=True)
        set_language(s, lang)
        s.start(*files[:20])
        s.wait(lambda st: len(st['tabs']) == MAX_PATHS and st['message'] == message, 20,
               f'sixteen tabs and the message ({lang})')
        keep_shot(s, f'recall_many_paths_{lang}', stable_capture)
        if lang == 'en':
            later_start(s, *files[20:])
            s.wait(lambda st: len(st['tabs']) == 2 * MAX_PATHS and st['message'] == message, 30,
                   'sixteen more tabs and the message of the later start')
            keep_shot(s, 'recall_many_paths_handover', stable_capture)
        s.stop()


FLOWS = {
    'recent_after_restart': flow_recent_after_restart,
    'folder_handover': flow_folder_handover,
    'clean_caret_restart': flow_clean_caret_restart,
    'placement_fresh_profile': flow_placement_fresh_profile,
    'many_paths': flow_many_paths,
}

if __name__ == '__main__':
    sys.exit(flow_main(FLOWS))
