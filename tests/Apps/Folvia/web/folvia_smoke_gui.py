#!/usr/bin/python3
# Smoke test of the bridge as the page sees it: the real program runs a driver that calls all 85 names through
# window.velora with minimal arguments; the native dialogs those calls open are cancelled with xdotool. Every
# call must be answered (no "ENOMETHOD", no "EDROPPED", no error envelope at all), and every answer must carry
# its documented keys in their order (python's json keeps the order as sent; duplicate keys are refused).
# Usage: folvia_smoke_gui.py --program FOLVIA --driver smoke-driver.js
import argparse
import json
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pagegui import WAIT_SLACK, GuiError, Session, finish, xdotool  # noqa: E402

# Every name the program registers: the 77 of the editor and the 8 built-ins of the window shell.
NAMES = '''app.i18n app.setLang folvia.state folvia.newTab folvia.openFile folvia.openDroppedFile
folvia.pickAndOpenFile folvia.saveTab folvia.saveTabAs folvia.saveAllTabs folvia.reloadTab folvia.closeTab
folvia.closeOtherTabs folvia.closeAllTabs folvia.activateTab folvia.getTabContent fv.getTabContent
folvia.togglePinTab folvia.toggleReadOnlyTab folvia.updateContent folvia.applyEdits folvia.setLanguage folvia.convertEncoding
folvia.reinterpretEncoding folvia.convertEol folvia.findAll folvia.findNext folvia.replaceSingle folvia.replaceAll
folvia.findInFiles folvia.replaceInFiles folvia.pickSearchDir folvia.toggleBookmark folvia.clearBookmarks
folvia.markMatchingLines folvia.bookmarkLineOp folvia.lineOp folvia.caseOp folvia.tabSpaceOp folvia.toggleComment
folvia.columnInsertText folvia.columnInsertNumbers folvia.columnDeleteRange folvia.columnExtractRange
folvia.codecOp folvia.computeHashes folvia.diffTexts folvia.matchBracket folvia.workspaceTree
folvia.listWorkspaceFiles folvia.pickWorkspaceDir folvia.wsCreateItem folvia.wsRenameItem folvia.wsDeleteItem
folvia.checkFileModified folvia.clearRecent folvia.saveMacro folvia.deleteMacro folvia.runMacro folvia.saveConfig
folvia.copyClipboard folvia.revealPath folvia.openUrl folvia.setTopMost folvia.bigFileLoadChunk
folvia.bigFileSearch folvia.bigFileExtractLines folvia.redactText folvia.restoreRedacted
folvia.unlockEncryptedTab folvia.lockEncryptedTab folvia.saveTabEncrypted folvia.checkUpdate fv.checkUpdate
folvia.checkClose folvia.closeCancelled folvia.unsentEdits win.drag win.min win.max win.close win.resize win.ready win.chrome app.checkUpdate'''.split()

SESSION = ['ok', 'session']
UPDATE = ['ok', 'checkedOk', 'hasUpdate', 'app', 'version', 'currentVersion', 'currentVer', 'latestVersion',
          'latestVer', 'build', 'latestBuild', 'downloadUrl', 'url', 'siteUrl', 'officialUrl', 'officialUrlZh',
          'officialUrlEn', 'checkUrl', 'notes']
# The keys of each answer in order; "key?" may be absent (present only on failure or when it applies).
KEYS = {
    'app.i18n': ['lang', 'eff', 'dict'],
    'app.setLang': ['lang', 'eff', 'dict'],
    'folvia.state': ['app', 'displayName', 'version', 'lang', 'initialViewMode', 'dataDir', 'sampleWorkspaceDir',
                     'config', 'session', 'languages', 'encodings', 'workspace', 'recentFiles', 'macros',
                     'pageSilentAtEndMs?'],
    'folvia.newTab': ['ok', 'tabId', 'session'],
    'folvia.openFile': ['ok', 'tabId', 'error?', 'session', 'recentFiles'],
    'folvia.openDroppedFile': ['ok', 'tabId', 'session'],
    'folvia.pickAndOpenFile': ['cancelled'],
    'folvia.saveTab': ['ok', 'error?', 'saveRoad?', 'session', 'recentFiles', 'workspace'],
    'folvia.saveTabAs': ['cancelled'],
    'folvia.saveAllTabs': ['ok', 'savedCount', 'failedCount', 'failed', 'notices', 'error?', 'session'],
    'folvia.reloadTab': ['ok', 'error?', 'ask?', 'copyPath?', 'session'],
    'folvia.checkClose': ['ok', 'unbacked', 'session'],
    'folvia.closeCancelled': ['ok'],
    'folvia.unsentEdits': ['ok'],
    'folvia.closeTab': SESSION, 'folvia.closeOtherTabs': SESSION, 'folvia.closeAllTabs': SESSION,
    'folvia.activateTab': SESSION, 'folvia.togglePinTab': SESSION, 'folvia.toggleReadOnlyTab': SESSION,
    'folvia.convertEncoding': SESSION, 'folvia.convertEol': SESSION, 'folvia.setLanguage': SESSION,
    'folvia.reinterpretEncoding': ['ok', 'error?', 'session'],
    'folvia.getTabContent': ['ok', 'tab'], 'fv.getTabContent': ['ok', 'tab'],
    'folvia.updateContent': ['ok', 'sum', 'tab', 'tabs'],
    'folvia.applyEdits': ['ok', 'stale', 'tabs'],
    'folvia.findAll': ['ok', 'error?', 'result'],
    'folvia.findNext': ['ok', 'found', 'error?', 'start?', 'end?', 'line?', 'column?', 'match?', 'preview?'],
    'folvia.replaceSingle': ['ok', 'replaced', 'error?', 'content', 'nextStart', 'nextEnd', 'nextLine', 'session'],
    'folvia.replaceAll': ['ok', 'error?', 'replacedCount', 'content', 'session'],
    'folvia.findInFiles': ['ok', 'root', 'query', 'total', 'matched_files', 'scanned_files', 'limit_reached',
                           'limit', 'unlisted_matches', 'unsearched_files', 'unsearched_files_at_least',
                           'too_deep_folders', 'depth_limit', 'matches', 'file_matches', 'passed_over',
                           'passed_over_total'],
    'folvia.replaceInFiles': ['ok', 'cancelled', 'error'],
    'folvia.pickSearchDir': ['cancelled'],
    'folvia.pickWorkspaceDir': ['cancelled'],
    'folvia.toggleBookmark': SESSION, 'folvia.clearBookmarks': SESSION,
    'folvia.markMatchingLines': ['ok', 'markedLines', 'session'],
    'folvia.bookmarkLineOp': ['ok', 'extracted', 'result', 'session'],
    'folvia.lineOp': ['ok', 'content', 'session'],
    'folvia.caseOp': ['ok', 'content'],
    'folvia.tabSpaceOp': ['ok', 'content', 'session'],
    'folvia.toggleComment': ['ok', 'content', 'session'],
    'folvia.columnInsertText': ['ok', 'content', 'session'],
    'folvia.columnInsertNumbers': ['ok', 'content', 'session'],
    'folvia.columnDeleteRange': ['ok', 'content', 'session'],
    'folvia.columnExtractRange': ['ok', 'extracted'],
    'folvia.codecOp': ['ok', 'error?', 'result'],
    'folvia.computeHashes': ['byteLength', 'crc32', 'crc32c', 'adler32', 'md5', 'sha1', 'sha256', 'sha512'],
    'folvia.diffTexts': ['ok', 'leftTitle', 'rightTitle', 'rows', 'added', 'deleted', 'unchanged', 'addedCount',
                         'removedCount', 'unchangedCount', 'similarityPct'],
    'folvia.matchBracket': ['ok', 'matchOffset'],
    'folvia.workspaceTree': ['root_path', 'root_name', 'count', 'entries', 'truncated', 'not_listed',
                             'not_listed_more', 'root_changed?', 'passed_over', 'passed_over_total', 'root_id?'],
    'folvia.listWorkspaceFiles': ['ok', 'root_path', 'count', 'truncated', 'files', 'root_changed?',
                                  'passed_over', 'passed_over_total'],
    'folvia.wsCreateItem': ['ok', 'path', 'error?', 'workspace', 'session'],
    'folvia.wsRenameItem': ['ok', 'path', 'error?', 'workspace', 'session'],
    'folvia.wsDeleteItem': ['ok', 'error?', 'workspace', 'session'],
    'folvia.checkFileModified': ['ok', 'exists', 'mtime', 'size', 'state?', 'backupError'],
    'folvia.clearRecent': ['ok', 'recentFiles'],
    'folvia.saveMacro': ['ok', 'macros'], 'folvia.deleteMacro': ['ok', 'macros'],
    'folvia.runMacro': SESSION,
    'folvia.saveConfig': ['ok', 'config'],
    'folvia.copyClipboard': ['ok'], 'folvia.revealPath': ['ok'], 'folvia.openUrl': ['ok'],
    'folvia.setTopMost': ['ok', 'topMost'],
    'folvia.bigFileLoadChunk': ['ok', 'error?', 'session'],
    'folvia.bigFileExtractLines': ['ok', 'tabId?', 'lines?', 'total?', 'truncated?', 'error?', 'session?'],
    'folvia.redactText': ['ok', 'redacted', 'total', 'counts', 'mappings', 'unmapped?'],
    'folvia.restoreRedacted': ['ok', 'restored', 'session?'],
    'folvia.unlockEncryptedTab': ['ok', 'error?', 'session'],
    'folvia.lockEncryptedTab': SESSION,
    'folvia.saveTabEncrypted': ['cancelled'],
    'folvia.checkUpdate': UPDATE, 'fv.checkUpdate': UPDATE,
}
# The window's own methods answer plain true; "win.chrome" and "app.checkUpdate" answer objects.
TRUE_ANSWERS = {'win.drag', 'win.min', 'win.max', 'win.close', 'win.resize', 'win.ready'}
# Answers whose values are checked beyond their keys: the refusals and cancellations the driver provokes.
VALUES = {
    'folvia.replaceInFiles': {'ok': False, 'cancelled': True, 'error': 'Cancelled'},
    'folvia.pickSearchDir': {'cancelled': True},
    'folvia.pickWorkspaceDir': {'cancelled': True},
    'folvia.pickAndOpenFile': {'cancelled': True},
    'folvia.saveTabAs': {'cancelled': True},
    'folvia.saveTabEncrypted': {'cancelled': True},
    'folvia.clearRecent': {'ok': True, 'recentFiles': []},
    # The tree's acts hand back what the tree listed (the driver takes it from the answers): each succeeds.
    'folvia.wsCreateItem': {'ok': True}, 'folvia.wsRenameItem': {'ok': True}, 'folvia.wsDeleteItem': {'ok': True},
    'folvia.matchBracket': {'ok': True, 'matchOffset': 2},
    'folvia.checkUpdate': {'ok': True, 'checkedOk': True, 'hasUpdate': True, 'latestVersion': '1.3.0'},
}
DIALOGS = {
    'folvia.replaceInFiles': 'Replace in Files', 'folvia.pickSearchDir': 'Find in Files',
    'folvia.pickWorkspaceDir': 'Folder as Workspace', 'folvia.saveTabEncrypted': 'zvenc',
    'folvia.pickAndOpenFile': '^Open$', 'folvia.saveTabAs': '^Save$',
}


def no_duplicates(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError(f'duplicate keys {keys}')
    return dict(pairs)


def keys_match(keys, pattern):
    """Whether |keys| are the pattern's keys in order, each "key?" allowed to be absent."""
    i = 0
    for want in pattern:
        name = want.rstrip('?')
        if i < len(keys) and keys[i] == name:
            i += 1
        elif not want.endswith('?'):
            return False
    return i == len(keys)


def cancel_dialog(title_pattern, main_window):
    deadline = time.monotonic() + 15 * WAIT_SLACK
    while time.monotonic() < deadline:
        found = [w for w in xdotool('search', '--onlyvisible', '--name', title_pattern).stdout.split() if w != main_window]
        if found:
            xdotool('windowactivate', '--sync', found[-1])
            time.sleep(0.2)
            xdotool('key', 'Escape')
            return
        time.sleep(0.1)
    raise GuiError(f'no dialog named {title_pattern}')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--program', required=True)
    parser.add_argument('--driver', required=True)
    opts = parser.parse_args()
    s = Session(opts.program, opts.driver)
    failures = []
    try:
        folder = os.path.join(s.root, 'files')
        os.makedirs(folder)
        path = os.path.join(folder, 'smoke-file.txt')
        with open(path, 'w') as f:
            f.write('alpha in a file\n')
        # The update check answers from a local file in the data folder: nothing leaves the machine.
        data = os.path.join(s.home, '.local', 'share', 'Penmora')
        os.makedirs(data)
        with open(os.path.join(data, 'update_override.json'), 'w') as f:
            json.dump({'version': '1.3.0', 'build': 10300, 'download_url': 'https://example.invalid/p.zip',
                       'notes': 'smoke'}, f)
        proc = subprocess.Popen([opts.program, path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                env=s.env(), cwd=s.root)
        answers = []
        calls = []
        done = threading.Event()

        def read():
            for raw in proc.stdout:
                line = raw.decode('utf-8', 'replace')
                if 'FVSMOKE-CALL ' in line:
                    calls.append(json.loads(line[line.index('FVSMOKE-CALL ') + 13:]))
                elif 'FVSMOKE-DONE' in line:
                    done.set()
                elif 'FVSMOKE-FAIL' in line:
                    failures.append('driver: ' + line.strip())
                    done.set()
                elif 'FVSMOKE ' in line:
                    answers.append(json.loads(line[line.index('FVSMOKE ') + 8:], object_pairs_hook=no_duplicates))
        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        main_window = None
        handled = 0
        deadline = time.monotonic() + 150
        while not done.is_set() and time.monotonic() < deadline and proc.poll() is None:
            if main_window is None:
                found = xdotool('search', '--onlyvisible', '--pid', proc.pid).stdout.split()
                main_window = found[-1] if found else None
            while handled < len(calls):
                name = calls[handled]
                handled += 1
                if name in DIALOGS:
                    cancel_dialog(DIALOGS[name], main_window)
                elif name in ('win.resize', 'win.drag'):
                    time.sleep(0.5)
                    xdotool('key', 'Escape')  # ends the window manager's move or resize
            time.sleep(0.05)
        if not done.is_set():
            failures.append(f'the driver did not finish; last call {calls[-1] if calls else None}')
        try:
            proc.wait(20)
        except subprocess.TimeoutExpired:
            failures.append('win.close did not end the program')
            proc.kill()
        reader.join(5)

        seen = {a['name'] for a in answers}
        missing = [n for n in NAMES if n not in seen and n != 'win.close']
        if missing:
            failures.append(f'never answered: {missing}')
        if len(NAMES) != 85 or len(set(NAMES)) != 85:
            failures.append('the name list is not the 85 names')
        for a in answers:
            name = a['name']
            if not a['ok']:
                failures.append(f'{name}: error envelope {a.get("code")} {a.get("message")}')
                continue
            r = a['answer']
            if name in KEYS:
                keys = list(r.keys()) if isinstance(r, dict) else None
                if keys is None or not keys_match(keys, KEYS[name]):
                    failures.append(f'{name}: keys {keys}, expected {KEYS[name]}')
            elif name in TRUE_ANSWERS:
                if r is not True:
                    failures.append(f'{name}: answer {r!r}, expected true')
            elif not isinstance(r, dict):
                failures.append(f'{name}: answer {r!r} is not an object')
            for key, value in VALUES.get(name, {}).items():
                if not isinstance(r, dict) or r.get(key) != value:
                    failures.append(f'{name}: {key} is {r.get(key) if isinstance(r, dict) else r!r}, expected {value!r}')
    finally:
        s.discard()
    return finish('smoke', failures)


if __name__ == '__main__':
    sys.exit(main())
