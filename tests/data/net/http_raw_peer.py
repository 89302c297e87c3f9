#!/usr/bin/env python3
"""Loopback HTTP peer that answers with crafted raw bytes, for the HTTP client's error table. Listens on
127.0.0.1 (over TLS with --tls CERT KEY), prints its port on the first line, and serves connections in threads.
The request path names the answer (see ANSWERS and the special cases in serve()). With --tls, "close" ends a
connection with close_notify and "cut" ends it without one.

Usage: http_raw_peer.py [--port N] [--stall] [--tls CERT KEY]   (--stall: every request stalls)

"/redirect-huge?to=URL" answers a 302 to URL with a 1 GiB body made as it is sent (never stored), with its
Content-Length; "/redirect-huge-close?to=URL" the same delimited by the end of the connection. "/json-chunked"
answers 200 with 100 chunks of 1000 bytes.
"""
import socket
import ssl
import struct
import sys
import threading
import time

ANSWERS = {
    "/http10": b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello from 1.0",
    "/nolength": b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end",
    "/twocl": b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
    "/samecl": b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello",
    "/badcl": b"HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello",
    "/chunkext": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                 b"5;name=value\r\nhello\r\n7 ; x\r\n, world\r\n0\r\nX-Trailer: yes\r\n\r\n",
    "/continue200": b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
    "/switch101": b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nContent-Length: 50\r\n\r\n",
    "/short": b"HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n0123456789",
    "/bighead": b"HTTP/1.1 200 OK\r\n" + b"X-Fill: " + b"a" * 70000 + b"\r\nContent-Length: 0\r\n\r\n",
    "/longchunkline": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + b"0" * 1100 + b"5\r\nhello\r\n",
    "/badstatus": b"HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n",
    "/stsloose": b"HTTP/1.1 200 OK\r\nStrict-Transport-Security: max-age=100; max-age=200\r\n"
                 b"Content-Length: 0\r\n\r\n",
    "/head1000": b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n",
    "/range-wrong": b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/2000\r\nContent-Length: 10\r\n\r\n"
                    b"0123456789",
}


HUGE = 1 << 30


def send_huge_redirect(c, path):
    target = path.partition("?to=")[2]
    head = "HTTP/1.1 302 Found\r\nLocation: %s\r\n" % target
    if path.startswith("/redirect-huge-close"):
        head += "Connection: close\r\n\r\n"
    else:
        head += "Content-Length: %d\r\n\r\n" % HUGE
    c.sendall(head.encode("latin-1"))
    piece = b"r" * 65536
    for _ in range(HUGE // len(piece)):
        c.sendall(piece)


def read_head(c):
    data = b""
    while b"\r\n\r\n" not in data:
        part = c.recv(4096)
        if not part:
            return None, b""
        data += part
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def header(head, name):
    for line in head.split("\r\n")[1:]:
        k, _, v = line.partition(":")
        if k.strip().lower() == name:
            return v.strip()
    return ""


def finish(c, tls, clean):
    if tls and clean:
        try:
            c.unwrap()
        except (OSError, ssl.SSLError):
            pass
    c.close()


def serve(c, tls, stall_all):
    try:
        head, rest = read_head(c)
        if head is None:
            c.close()
            return
        path = "/stallbefore" if stall_all else head.split(" ")[1]
        if path in ANSWERS:
            c.sendall(ANSWERS[path])
            # Answers that end with the connection (no length) must end cleanly, and the body tests read
            # the rest; give the client a moment to read before the socket goes.
            time.sleep(0.2)
            finish(c, tls, True)
        elif path.startswith("/redirect-huge"):
            send_huge_redirect(c, path)
            finish(c, tls, True)
        elif path == "/json-chunked":
            c.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
            for _ in range(100):
                c.sendall(b"3e8\r\n" + b" " * 1000 + b"\r\n")
            c.sendall(b"0\r\n\r\n")
            time.sleep(0.2)
            finish(c, tls, True)
        elif path == "/stallbefore":
            time.sleep(30)
            c.close()
        elif path == "/stallhead":
            c.sendall(b"HTTP/1.1 200 OK\r\nContent-")
            time.sleep(30)
            c.close()
        elif path == "/stallbody":
            c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789")
            time.sleep(30)
            c.close()
        elif path == "/drip":
            # One byte every 200 ms, forever: only a deadline over the whole request ends this.
            for b in b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + b"x" * 100000:
                c.sendall(bytes([b]))
                time.sleep(0.2)
        elif path == "/reset":
            c.sendall(b"HTTP/1.1 200 OK\r\n\r\npartial body")
            time.sleep(0.2)
            raw = c if not tls else c
            raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            c.close()
        elif path == "/cut":
            c.sendall(b"HTTP/1.1 200 OK\r\n\r\npartial body")
            time.sleep(0.2)
            finish(c, tls, False)
        elif path == "/close":
            c.sendall(b"HTTP/1.1 200 OK\r\n\r\nwhole body")
            time.sleep(0.2)
            finish(c, tls, True)
        elif path == "/expect417":
            # Answers before the body arrives; reports whether any body byte came afterwards.
            c.sendall(b"HTTP/1.1 417 Expectation Failed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            c.settimeout(0.5)
            try:
                got = rest + c.recv(4096)
            except (socket.timeout, OSError, ssl.SSLError):
                got = rest
            print("expect417 body bytes %d" % len(got), flush=True)
            finish(c, tls, True)
        elif path == "/expect100":
            c.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
            length = int(header(head, "content-length") or "0")
            body = rest
            while len(body) < length:
                body += c.recv(4096)
            c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
            time.sleep(0.2)
            finish(c, tls, True)
        else:
            c.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            finish(c, tls, True)
    except (OSError, ssl.SSLError):
        pass


def main():
    args = sys.argv[1:]
    context = None
    port = 0
    stall_all = False
    while args:
        if args[0] == "--tls":
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.minimum_version = ssl.TLSVersion.TLSv1_3
            context.load_cert_chain(args[1], args[2])
            args = args[3:]
        elif args[0] == "--port":
            port = int(args[1])
            args = args[2:]
        elif args[0] == "--stall":
            stall_all = True
            args = args[1:]
        else:
            sys.exit("unknown argument " + args[0])
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(16)
    print(s.getsockname()[1], flush=True)
    while True:
        c, _ = s.accept()
        if context:
            try:
                c = context.wrap_socket(c, server_side=True)
            except (OSError, ssl.SSLError):
                c.close()
                continue
        threading.Thread(target=serve, args=(c, context is not None, stall_all), daemon=True).start()


if __name__ == "__main__":
    main()
