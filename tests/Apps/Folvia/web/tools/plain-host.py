#!/usr/bin/python3
# A plain WebKitGTK window showing the built editor page, with scripts injected at document start (the
# stand-in bridge and fixtures) and at document end (drivers), console messages on standard output. It is the
# benchmarks' peer: the same page and editor setup as in the program, without the native bridge.
# Usage: plain-host.py PAGE_DIR --start FILE... --end FILE... [--size WxH] [--title TITLE]
import argparse

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import Gtk, WebKit2  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument('page_dir')
parser.add_argument('--start', action='append', default=[])
parser.add_argument('--end', action='append', default=[])
parser.add_argument('--size', default='1200x800')
parser.add_argument('--title', default='plain-page')
opts = parser.parse_args()
width, height = (int(v) for v in opts.size.split('x'))

content = WebKit2.UserContentManager()
for paths, when in ((opts.start, WebKit2.UserScriptInjectionTime.START), (opts.end, WebKit2.UserScriptInjectionTime.END)):
    for path in paths:
        with open(path, encoding='utf-8') as f:
            content.add_script(WebKit2.UserScript.new(f.read(), WebKit2.UserContentInjectedFrames.TOP_FRAME, when,
                                                      None, None))
view = WebKit2.WebView.new_with_user_content_manager(content)
view.get_settings().set_enable_write_console_messages_to_stdout(True)
window = Gtk.Window(title=opts.title)
window.set_default_size(width, height)
window.add(view)
window.connect('destroy', Gtk.main_quit)
window.show_all()
view.load_uri('file://' + opts.page_dir.rstrip('/') + '/index.html')
Gtk.main()
