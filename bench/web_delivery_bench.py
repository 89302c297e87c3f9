#!/usr/bin/python3
# How fast a large answer reaches a WebKitGTK page, by the way it is carried: from the call on the program's
# side to the page's receiver having the parsed object (the script's completion is reported back).
#   string: window.recv(JSON.parse("...")), the JSON text escaped again as a string literal
#   expr:   window.recv({...}), the JSON text itself as a script expression (JSON is a JS expression)
#   arg:    a function called with the JSON text as an argument value, parsed with JSON.parse in the page
# Messages have the shape of a tool's answer: {"t":"res","id":1,"r":{"ok":true,"content":TEXT}} where TEXT is
# log-like lines with quotes, backslashes, tabs and non-ASCII letters. Prints the median of each way per size.
# Run in a display (e.g. xvfb-run). Usage: web_delivery_bench.py [--sizes 1,10,50,100] [--runs 5]
import argparse
import json
import statistics
import sys
import time

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

PAGE = '<html><body><script>window.recv = function (m) { window.last = m; return m.r.content.length; };' \
       '</script></body></html>'


def message(megabytes):
    line = '2026-12-15 06:41:05 INFO worker "alpha" read C:\\data\\file.txt\tväärtus=42 ✓ done\n'
    count = megabytes * (1 << 20) // len(line.encode())
    return json.dumps({'t': 'res', 'id': 1, 'r': {'ok': True, 'content': line * count}}, ensure_ascii=False)


class Runner:
    def __init__(self):
        self.view = WebKit2.WebView()
        window = Gtk.Window()
        window.add(self.view)
        window.show_all()
        self.loop = GLib.MainLoop()
        self.view.connect('load-changed', self.on_load)
        self.view.load_html(PAGE, 'file:///')
        self.loop.run()

    def on_load(self, _view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            self.loop.quit()

    def wait(self, start_call):
        result = {}

        def done(view, res, _data):
            try:
                finish = view.evaluate_javascript_finish if result['how'] == 'eval' else \
                    view.call_async_javascript_function_finish
                result['value'] = finish(res).to_int32()
            except GLib.Error as error:
                result['value'] = str(error)
            self.loop.quit()
        start = time.perf_counter()
        result['how'] = start_call(done)
        self.loop.run()
        return time.perf_counter() - start, result['value']

    def string(self, text):
        script = 'window.recv(JSON.parse(' + json.dumps(text, ensure_ascii=False) + '))'
        data = script.encode()
        return self.wait(lambda done: (self.view.evaluate_javascript(script, len(data), None, None, None, done,
                                                                     None), 'eval')[1])

    def expr(self, text):
        script = 'window.recv(' + text + ')'
        data = script.encode()
        return self.wait(lambda done: (self.view.evaluate_javascript(script, len(data), None, None, None, done,
                                                                     None), 'eval')[1])

    def arg(self, text):
        args = GLib.Variant('a{sv}', {'s': GLib.Variant('s', text)})
        return self.wait(lambda done: (self.view.call_async_javascript_function(
            'return window.recv(JSON.parse(s));', -1, args, None, None, None, done, None), 'call')[1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--sizes', default='1,10,50,100')
    parser.add_argument('--runs', type=int, default=5)
    opts = parser.parse_args()
    runner = Runner()
    for size in [int(s) for s in opts.sizes.split(',')]:
        text = message(size)
        figures = {}
        for way in ('string', 'expr', 'arg'):
            samples = []
            for _ in range(opts.runs):
                seconds, value = getattr(runner, way)(text)
                if not isinstance(value, int) or value <= 0:
                    print(f'{way} {size} MB failed: {value}', file=sys.stderr)
                    return 1
                samples.append(seconds * 1000)
            figures[way] = statistics.median(samples)
        print(f'{size:4d} MB: string {figures["string"]:8.1f} ms  expr {figures["expr"]:8.1f} ms '
              f'({figures["expr"] / figures["string"]:.2f}x)  arg {figures["arg"]:8.1f} ms '
              f'({figures["arg"] / figures["string"]:.2f}x)', flush=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
