# Driving the real program under a virtual display as a user would: xdotool keys and clicks in its window and
# in the real GTK dialogs, with the page's state read from the test channel (the driver script the program
# adds when VELORA_TEST_DRIVER names it, printing "FVTEST {json}" lines on standard output). Each session
# gets a fresh private home, data and runtime folder, so the document store starts empty and nothing is
# shared with a desktop session or another test.
import argparse
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time

# Every wait here is an upper bound, never a proof: a loaded machine starts the program, loads the page and
# answers the window system several times slower than an idle one, so each bound is stretched by WAIT_SLACK.
WAIT_SLACK = 4
# OPEN_ATTEMPTS is how many times an open dialog is given the path before the flow fails.
OPEN_ATTEMPTS = 3



class GuiError(AssertionError):
    pass


def failure_chain(error):
    """The failures that led to |error|, the first one first. A failure raised while another was on its way out
    (a session's stop in a flow's `finally`) keeps that one as its context; the first is the flow's own."""
    chain = []
    while error is not None and error not in chain:
        chain.append(error)
        error = error.__context__
    return list(reversed(chain))


def failure_text(error):
    """|error| told with every failure that came before it, the first one first."""
    chain = failure_chain(error)
    return '\n'.join([str(chain[0])] + [f'then: {later}' for later in chain[1:]])


def finish(name, failures):
    """Prints each failure and the closing line of a flow named |name|; returns the exit status."""
    for failure in failures:
        print('FAIL', failure, file=sys.stderr)
    print(f'{name}:', 'failed' if failures else 'passed')
    return 1 if failures else 0


def flow_main(flows, graceful_stop=True, keep_root_on_failure=False):
    """The main of a gui test script: runs the flow of |flows| named on the command line in a fresh session and
    returns the exit status. A passed flow's program is ended through the File menu (|graceful_stop|) or killed;
    a failed flow's is killed, after its last log lines are printed. The session's folders go, unless the flow
    failed and |keep_root_on_failure| keeps what it saved there for a look."""
    parser = argparse.ArgumentParser()
    parser.add_argument('--program', required=True)
    parser.add_argument('--driver', required=True)
    parser.add_argument('flow', choices=sorted(flows))
    opts = parser.parse_args()
    session = Session(opts.program, opts.driver)
    failures = []
    try:
        flows[opts.flow](session)
    except GuiError as error:
        failures.append(f'{opts.flow}: {failure_text(error)}')
        print(session.log(), file=sys.stderr)
    finally:
        try:
            session.stop() if graceful_stop and not failures else session.kill()
        except Exception as error:  # a failing stop must not hide the flow's result
            print(f'stop: {error}', file=sys.stderr)
            session.kill()
        if not (failures and keep_root_on_failure):
            shutil.rmtree(session.root, ignore_errors=True)
    return finish(opts.flow, failures)


def fnv1a(text):
    """The page driver's hash of a text (FNV-1a over UTF-16 code units)."""
    h = 0x811c9dc5
    data = text.encode('utf-16-le')
    for i in range(0, len(data), 2):
        h ^= data[i] | (data[i + 1] << 8)
        h = (h * 0x01000193) & 0xffffffff
    return format(h, 'x')


def run(*args, **kwargs):
    return subprocess.run(list(args), check=True, capture_output=True, **kwargs)


def xdotool(*args):
    return subprocess.run(['xdotool', *[str(a) for a in args]], capture_output=True, text=True, timeout=30)


def top_level(window):
    """The window the X server has right under the root for |window|: the frame the window manager put round
    it, or |window| itself when it has none."""
    while True:
        out = subprocess.run(['xwininfo', '-tree', '-id', str(window)], capture_output=True, text=True, timeout=30).stdout
        root = parent = None
        for line in out.splitlines():
            line = line.strip()
            if line.startswith('Root window id:'):
                root = line.split()[3]
            elif line.startswith('Parent window id:'):
                parent = line.split()[3]
        if not parent or parent == root:
            return str(window)
        window = int(parent, 16)


def window_under_pointer():
    """The top-level window (a frame, or a window without one) under the pointer, as xdotool names it."""
    out = xdotool('getmouselocation', '--shell').stdout
    fields = dict(line.split('=', 1) for line in out.split() if '=' in line)
    return fields.get('WINDOW', '')


def window_name(window):
    return xdotool('getwindowname', window).stdout.strip() if window else ''


def clipboard_text():
    """The text the display's clipboard holds now (xclip), or None when nobody serves it."""
    try:
        out = subprocess.run(['xclip', '-out', '-selection', 'clipboard'], capture_output=True, timeout=10)
    except subprocess.TimeoutExpired:
        return None
    return out.stdout.decode('utf-8', 'replace') if out.returncode == 0 else None


def window_capture(s, path):
    """Captures the program window of session |s| into |path| once the page had a moment to paint."""
    time.sleep(0.3)
    run('import', '-window', s.window, path)


def keep_shot(s, name, capture=window_capture):
    """Captures the program window of session |s| as NAME.png in its folder, for a person to look at, with
    |capture| (window_capture, or a capture that waits for the page to settle); a copy goes to the folder
    FOLVIA_SHOT_DIR names when that is set. Answers the capture's path."""
    path = os.path.join(s.root, f'{name}.png')
    capture(s, path)
    keep = os.environ.get('FOLVIA_SHOT_DIR')
    if keep:
        os.makedirs(keep, exist_ok=True)
        shutil.copyfile(path, os.path.join(keep, f'{name}.png'))
    return path


class Session:
    """One start of the program with its own folders, reading the page's state lines."""

    def __init__(self, program, driver, root=None):
        self.program = program
        self.root = root or tempfile.mkdtemp(prefix='folvia-page-gui-')
        self.home = os.path.join(self.root, 'home')
        self.runtime = os.path.join(self.root, 'runtime')
        for folder in (self.home, self.runtime):
            os.makedirs(folder, exist_ok=True)
            os.chmod(folder, 0o700)
        self.driver = os.path.join(self.root, 'driver.js')
        shutil.copyfile(driver, self.driver)
        os.chmod(self.driver, stat.S_IRUSR | stat.S_IWUSR)
        self.proc = None
        self.latest = None
        self.lines = []
        self.lock = threading.Lock()
        self.window = None
        self.frame = None  # the window manager's frame round the window, once looked up (point_at)

    def env(self):
        env = dict(os.environ)
        env.update({
            'HOME': self.home,
            'XDG_CONFIG_HOME': os.path.join(self.home, '.config'),
            'XDG_DATA_HOME': os.path.join(self.home, '.local', 'share'),
            'XDG_CACHE_HOME': os.path.join(self.home, '.cache'),
            'XDG_RUNTIME_DIR': self.runtime,
            'TMPDIR': self.root,
            'LANG': 'C.UTF-8',
            'VELORA_TEST_DRIVER': self.driver,
            'GDK_BACKEND': 'x11',
            'WEBKIT_DISABLE_COMPOSITING_MODE': '1',
            'LIBGL_ALWAYS_SOFTWARE': '1',
            'NO_AT_BRIDGE': '1',
        })
        return env

    def start(self, *args):
        self.latest = None
        self.proc = subprocess.Popen([self.program, *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     env=self.env(), cwd=self.root)
        threading.Thread(target=self._read, args=(self.proc,), daemon=True).start()
        self.wait(lambda s: s.get('ready') and s.get('shown'), 40, 'the page to be ready')
        self.window = self._find_window()
        self.frame = None
        self.focus()
        return self

    def _read(self, proc):
        for raw in proc.stdout:
            line = raw.decode('utf-8', 'replace')
            at = line.find('FVTEST ')
            if at < 0:
                with self.lock:
                    self.lines.append(line.rstrip())
                continue
            try:
                value = json.loads(line[at + 7:])
            except ValueError:
                continue
            if isinstance(value, dict):
                with self.lock:
                    self.latest = value

    def state(self):
        with self.lock:
            return self.latest or {}

    def wait(self, predicate, timeout=15, what='a page state'):
        deadline = time.monotonic() + timeout * WAIT_SLACK
        while time.monotonic() < deadline:
            state = self.state()
            try:
                if state and predicate(state):
                    return state
            except (KeyError, IndexError, TypeError):
                pass
            if self.proc and self.proc.poll() is not None:
                raise GuiError(f'the program ended ({self.proc.returncode}) while waiting for {what}\n' + self.log())
            time.sleep(0.05)
        raise GuiError(f'timed out waiting for {what}; last state: {json.dumps(self.state())[:3000]}')

    def log(self):
        with self.lock:
            return '\n'.join(self.lines[-40:])

    def _find_window(self):
        deadline = time.monotonic() + 20 * WAIT_SLACK
        while time.monotonic() < deadline:
            out = xdotool('search', '--onlyvisible', '--pid', self.proc.pid).stdout.split()
            if out:
                return out[-1]
            time.sleep(0.1)
        raise GuiError('the program window did not appear')

    def focus(self, window=None):
        xdotool('windowactivate', '--sync', window or self.window)
        time.sleep(0.15)

    # Acting.

    def target(self, name, timeout=10):
        state = self.wait(lambda s: name in s['targets'], timeout, f'the control {name}')
        return state['targets'][name]

    def click(self, name, modifiers=None, timeout=10):
        x, y = self.target(name, timeout)
        self.click_at(x, y, modifiers)

    def click_at(self, x, y, modifiers=None):
        self.point_at(x, y)
        time.sleep(0.05)
        if modifiers:
            xdotool('keydown', modifiers)
        xdotool('click', 1)
        if modifiers:
            xdotool('keyup', modifiers)
        time.sleep(0.1)

    def point_at(self, x, y, timeout=10):
        """Moves the pointer to the point (x, y) of the program window and waits until the X server has that
        window under it. A window closed just before (a native dialog, or the frame the window manager drew
        round it) can still be on the screen when the page already shows what came after it: the page runs in
        another process, and the window manager takes its own time. A click there would go to that window, not
        to the page."""
        start = time.monotonic()
        deadline = start + timeout * WAIT_SLACK
        while True:
            xdotool('mousemove', '--window', self.window, x, y)
            under = window_under_pointer()
            # The frame is looked up once a session, and again when the window under the pointer is not it (the
            # window manager may have framed the window anew).
            if under not in (self.window, self.frame):
                self.frame = top_level(self.window)
            if under in (self.window, self.frame):
                if time.monotonic() - start > 0.2:
                    print(f'the click at ({x}, {y}) waited {time.monotonic() - start:.2f} s for the window over it '
                          'to go', file=sys.stderr)
                return
            if time.monotonic() > deadline:
                raise GuiError(f'the window {under} ({window_name(under)}) is over the point ({x}, {y}) to click')
            time.sleep(0.05)

    def menu(self, menu, item):
        self.click('menu:' + menu)
        self.click('item:' + item)

    def key(self, *keys):
        for k in keys:
            xdotool('key', '--clearmodifiers', k)
            time.sleep(0.05)

    def type(self, text):
        xdotool('type', '--delay', 30, text)
        time.sleep(0.1)

    def enter_text(self, text, shown, what, timeout=10):
        """Puts |text| at the caret of the focused editor or field and waits until |shown|(state) holds (answering
        that state). ASCII text is typed. Other text is pasted (Ctrl+V) from the clipboard instead: xdotool types a
        character the keyboard map lacks by mapping it to a spare key for an instant, and a page busy enough to
        read that key after the mapping moved on gets another character or none, while a paste brings the whole
        text with one key the map has. The clipboard is served by an xclip started and ended here."""
        if text.isascii():
            self.type(text)
            return self.wait(shown, timeout, what)
        server = subprocess.Popen(['xclip', '-quiet', '-selection', 'clipboard', '-in'], stdin=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            server.stdin.write(text.encode('utf-8'))
            server.stdin.close()
            deadline = time.monotonic() + 10 * WAIT_SLACK
            while clipboard_text() != text:
                if time.monotonic() > deadline or server.poll() is not None:
                    raise GuiError(f'the clipboard never held {text!r} for {what}')
                time.sleep(0.05)
            self.key('ctrl+v')
            return self.wait(shown, timeout, what)
        finally:
            server.terminate()
            server.wait(10)

    def active_tab(self):
        state = self.state()
        return next(t for t in state['tabs'] if t['id'] == state['active'])

    # Native GTK dialogs.

    def native_dialog(self, title_pattern, timeout=15):
        deadline = time.monotonic() + timeout * WAIT_SLACK
        while time.monotonic() < deadline:
            found = xdotool('search', '--onlyvisible', '--name', title_pattern).stdout.split()
            found = [w for w in found if w != self.window]
            if found:
                self.focus(found[-1])
                return found[-1]
            time.sleep(0.1)
        raise GuiError(f'no dialog named {title_pattern}')

    def dialog_closed(self, dialog, timeout):
        deadline = time.monotonic() + timeout * WAIT_SLACK
        while time.monotonic() < deadline:
            if dialog not in xdotool('search', '--onlyvisible', '--name', '.').stdout.split():
                return True
            time.sleep(0.1)
        return False

    def located(self, path):
        """|path| as typed into a file dialog's location bar. A path in the session's folder goes through "~" (the
        session's home) so that the bar never lists the shared temporary folder: with thousands of entries there,
        its completion comes late on a busy machine and takes the keys typed after it."""
        if not os.path.isabs(path) or os.path.commonpath([path, self.root]) != self.root:
            return path
        return '~/' + os.path.relpath(path, self.home)

    def choose_file(self, title_pattern, path, save=False):
        """Types |path| into the open or save dialog and accepts it. An open dialog still there afterwards (a
        loaded machine may take the keys before the location field is ready, or Return may only take the
        field's completion) gets the path again, at most OPEN_ATTEMPTS times in all."""
        for attempt in range(1 if save else OPEN_ATTEMPTS):
            dialog = self.native_dialog(title_pattern)
            if save:
                self.key('ctrl+a')
                self.type(path)
            else:
                self.key('ctrl+l', 'ctrl+a')
                self.type(self.located(path))
            time.sleep(0.3)
            self.key('Return')
            if save or self.dialog_closed(dialog, 5):
                return
        raise GuiError(f'the dialog {title_pattern} did not take {path}')

    # Ending.

    def stop(self):
        """Ends the program through File > Exit. Called while a failure is on its way out (a flow's `finally`),
        it kills the program instead: a page stuck where the flow failed cannot answer the menu, and a stop that
        waited for it and failed would be the failure reported, hiding the one that came first."""
        if not self.proc:
            return
        if sys.exc_info()[1] is not None:
            self.kill()
            return
        if self.proc.poll() is None:
            self.menu('file', 'exit')
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.terminate()
                self.proc.wait(10)
        self.proc = None

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)
        self.proc = None

    def discard(self):
        """Ends the program if it still runs and removes the session's folders."""
        self.kill()
        shutil.rmtree(self.root, ignore_errors=True)
