#!/usr/bin/python3
# A small GTK window whose one button is a drag source offering the given files as a text/uri-list, so a gui
# test can drag real files onto the program with the mouse (xdotool moves the pointer, XDND carries the drop
# between the two X clients as between a file manager and the program). Prints "ready" once shown, "accepted"
# once the window under the pointer said it takes the drop, and "dropped" when the drag ends.
# Usage: drag_source.py --title TITLE FILE...
import argparse
import sys

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument('--title', default='drag-source')
parser.add_argument('files', nargs='+')
opts = parser.parse_args()
uris = [GLib.filename_to_uri(path, None) for path in opts.files]

window = Gtk.Window(title=opts.title)
window.set_default_size(160, 120)
window.move(0, 0)
button = Gtk.Button(label='drag me')
button.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
button.drag_source_add_uri_targets()
button.connect('drag-data-get', lambda widget, context, data, info, time: data.set_uris(uris))
button.connect('drag-end', lambda *args: print('dropped', flush=True))


def watch_target(context):
    def poll():
        if context.get_selected_action():
            print('accepted', flush=True)
            return False
        return True
    GLib.timeout_add(20, poll)


button.connect('drag-begin', lambda widget, context: watch_target(context))
window.add(button)
window.connect('destroy', Gtk.main_quit)
window.connect('map-event', lambda *args: print('ready', flush=True))
window.show_all()
Gtk.main()
sys.exit(0)
