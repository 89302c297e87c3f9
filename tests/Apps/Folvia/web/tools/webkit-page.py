#!/usr/bin/python3
# Loads a built editor page in a plain WebKitGTK view (no native program), with scripts injected at document
# start the way the host injects its bridge bootstrap, and writes a PNG of the view once the page says it is
# ready. Console messages go to standard output. Used to look at the page with the stand-in bridge, to check
# that the page's Content-Security-Policy lets the file: page load in this engine, and as the plain-page peer of
# the benchmarks. Needs Debian's gir1.2-webkit2-4.1 and a display (xvfb-run).
# Usage: webkit-page.py PAGE_DIR OUT.png [--script FILE]... [--eval JS] [--size WxH] [--timeout S]
import argparse
import sys

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument('page_dir')
parser.add_argument('out')
parser.add_argument('--script', action='append', default=[])
parser.add_argument('--eval', default='')
parser.add_argument('--size', default='1100x720')
parser.add_argument('--timeout', type=float, default=20)
opts = parser.parse_args()
width, height = (int(v) for v in opts.size.split('x'))

content = WebKit2.UserContentManager()
for path in opts.script:
    with open(path, encoding='utf-8') as f:
        content.add_script(WebKit2.UserScript.new(f.read(), WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                                  WebKit2.UserScriptInjectionTime.START, None, None))
view = WebKit2.WebView.new_with_user_content_manager(content)
settings = view.get_settings()
settings.set_enable_write_console_messages_to_stdout(True)
window = Gtk.OffscreenWindow()
window.set_default_size(width, height)
window.add(view)
window.show_all()
status = {'code': 1}


def finish(code):
    status['code'] = code
    Gtk.main_quit()
    return False


def on_snapshot(source, result):
    surface = view.get_snapshot_finish(result)
    surface.write_to_png(opts.out)
    print('page: snapshot written', flush=True)
    finish(0)


def poll():
    def got(source, result):
        try:
            value = view.evaluate_javascript_finish(result)
            ready = value.to_string() == 'true'
        except GLib.Error:
            ready = False
        if not ready:
            GLib.timeout_add(100, poll)
            return
        if opts.eval:
            view.evaluate_javascript(opts.eval, -1, None, None, None, None, None)
        GLib.timeout_add(600, lambda: view.get_snapshot(WebKit2.SnapshotRegion.VISIBLE,
                                                       WebKit2.SnapshotOptions.NONE, None, on_snapshot) and False)
    view.evaluate_javascript("String(document.body && document.body.dataset.ready === 'true')", -1, None, None,
                             None, got)
    return False


view.load_uri('file://' + opts.page_dir.rstrip('/') + '/index.html')
GLib.timeout_add(300, poll)
GLib.timeout_add(int(opts.timeout * 1000), lambda: (print('page: not ready in time', flush=True), finish(2)))
Gtk.main()
sys.exit(status['code'])
