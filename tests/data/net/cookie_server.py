#!/usr/bin/env python3
"""Loopback HTTP peer of the cookie differential. Serves GET /<path>?step=N: answers with the Set-Cookie lines of
step N from the JSON file given as the first argument, and a body holding the Cookie header it received (empty
when none). Prints its port on the first line."""
import json
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer
from urllib.parse import parse_qs, urlparse

steps = json.load(open(sys.argv[1]))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def do_GET(self):
        query = parse_qs(urlparse(self.path).query)
        step = steps[int(query["step"][0])]
        body = (self.headers.get("Cookie") or "").encode()
        self.send_response(200)
        for line in step["set"]:
            self.send_header("Set-Cookie", line)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
