#!/usr/bin/python3
# The program's window as it comes up, in both themes: the screen is read as fast as it can be from the start
# (GDK, in this process), and the first frame that shows anything of the program must already show the
# painted editor page, its title bar and tab strip in the theme's colours, not an empty window.
# Usage: folvia_window_gui.py --program FOLVIA --driver gui-driver.js {first_frame_dark,first_frame_light}
import json
import os
import subprocess
import sys
import time

import gi

gi.require_version('Gdk', '3.0')
from gi.repository import Gdk  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pagegui import GuiError, flow_main, xdotool  # noqa: E402

# The page's title bar and tab strip (--bg-chrome) and its background (--bg) in each theme (app.css).
THEMES = {
    'dark': {'chrome': (0x2B, 0x2D, 0x30), 'bg': (0x1E, 0x1F, 0x22)},
    'light': {'chrome': (0xF2, 0xF3, 0xF5), 'bg': (0xFF, 0xFF, 0xFF)},
}
GRID = 16  # pixels between the points compared with the screen before the start
APPEAR_TIMEOUT = 60  # seconds the window may take to appear


class Screen:
    def __init__(self):
        self.root = Gdk.get_default_root_window()
        self.width, self.height = self.root.get_width(), self.root.get_height()

    def grab(self):
        frame = Gdk.pixbuf_get_from_window(self.root, 0, 0, self.width, self.height)
        return frame, frame.get_pixels(), frame.get_rowstride(), frame.get_n_channels()

    @staticmethod
    def pixel(grab, x, y):
        _, data, stride, channels = grab
        at = y * stride + x * channels
        return tuple(data[at:at + 3])

    def differs(self, before, grab):
        return any(self.pixel(before, x, y) != self.pixel(grab, x, y)
                   for y in range(0, self.height, GRID) for x in range(0, self.width, GRID))


def first_frame(s, theme):
    """Starts the program and returns the first screen that differs from the one before the start."""
    if theme != 'dark':
        folder = os.path.join(s.home, '.local', 'share', 'Penmora')
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, 'folvia_config.json'), 'w') as f:
            json.dump({'theme': theme}, f)
    screen = Screen()
    before = screen.grab()
    # The program shows its window after 4 s whether or not the page said it is ready (a page that never does
    # must not leave it hidden); a loaded machine can take longer than that to load the page, and the window
    # then rightly shows before the page. The rule checked here is the one for a page that gets ready, so the
    # program is told to wait for it as long as the window may take to appear.
    env = s.env()
    env['FOLVIA_TEST_SHOW_AFTER_MS'] = str(APPEAR_TIMEOUT * 1000)
    s.proc = subprocess.Popen([s.program], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                              cwd=s.root)
    deadline = time.monotonic() + APPEAR_TIMEOUT
    while time.monotonic() < deadline:
        grab = screen.grab()
        if screen.differs(before, grab):
            return screen, grab
        if s.proc.poll() is not None:
            raise GuiError(f'the program ended ({s.proc.returncode}) before its window appeared')
    raise GuiError('nothing of the program appeared on the screen')


def check_first_frame(s, theme):
    screen, grab = first_frame(s, theme)
    window = None
    for _ in range(100):
        found = xdotool('search', '--onlyvisible', '--pid', s.proc.pid).stdout.split()
        if found:
            window = found[-1]
            break
        time.sleep(0.1)
    if not window:
        raise GuiError('the program window was not found')
    geometry = dict(line.split('=') for line in xdotool('getwindowgeometry', '--shell', window).stdout.split())
    left, top = int(geometry['X']), int(geometry['Y'])
    grab[0].savev(os.path.join(s.root, f'first-{theme}.png'), 'png', [], [])
    colours = THEMES[theme]
    # The title bar right of the menus, the tab strip right of the tabs, and the editor: each in the page's
    # colour of the theme, so the frame is the painted page.
    for what, x, y, expected in (('title bar', 700, 4, colours['chrome']), ('tab strip', 700, 40, colours['chrome']),
                                 ('editor', 700, 400, colours['bg'])):
        got = Screen.pixel(grab, left + x, top + y)
        if got != expected:
            raise GuiError(f'{theme}: the first frame shows {got} in the {what} at ({x}, {y}), expected {expected} '
                           f'(saved as {os.path.join(s.root, f"first-{theme}.png")})')


FLOWS = {
    'first_frame_dark': lambda s: check_first_frame(s, 'dark'),
    'first_frame_light': lambda s: check_first_frame(s, 'light'),
}

if __name__ == '__main__':
    sys.exit(flow_main(FLOWS, graceful_stop=False, keep_root_on_failure=True))
