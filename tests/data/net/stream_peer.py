#!/usr/bin/env python3
"""Loopback peers for the TCP stream tests. Listens on 127.0.0.1, prints its port on the first line, serves one
connection as the mode says, and prints what the tests ask to see (request bytes as hex) on later lines.

Modes: send25, send5close, echo, slowreader, silent, reset, flood, socks4 REPLY, socks5 REPLY [user pass].
SOCKS replies: ok, badversion, method255, reject, truncated, stall.
"""
import socket
import sys
import time


def listen(rcvbuf=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.bind(("127.0.0.1", 0))
    s.listen(4)
    print(s.getsockname()[1], flush=True)
    return s


def recv_exact(c, n):
    data = b""
    while len(data) < n:
        part = c.recv(n - len(data))
        if not part:
            raise EOFError
        data += part
    return data


def recv_until_zero(c):
    data = b""
    while True:
        b = recv_exact(c, 1)
        data += b
        if b == b"\0":
            return data


def wait_close(c):
    try:
        while c.recv(65536):
            pass
    except OSError:
        pass


def socks4(c, reply):
    head = recv_exact(c, 8)
    req = head + recv_until_zero(c)
    if head[4:7] == b"\0\0\0" and head[7] != 0:
        req += recv_until_zero(c)
    print(req.hex(), flush=True)
    if reply == "stall":
        time.sleep(5)
        return
    answer = {"ok": b"\0\x5a", "badversion": b"\x04\x5a", "reject": b"\0\x5b"}.get(reply, b"\0\x5a")
    if reply == "truncated":
        c.sendall(b"\0\x5a\0\0")
        return
    c.sendall(answer + b"\0\0\0\0\0\0")
    wait_close(c)


def socks5(c, reply, creds):
    greet = recv_exact(c, 2)
    greet += recv_exact(c, greet[1])
    print(greet.hex(), flush=True)
    if reply == "stall":
        time.sleep(5)
        return
    if reply == "badversion":
        c.sendall(b"\x04\x00")
        wait_close(c)
        return
    if reply == "method255":
        c.sendall(b"\x05\xff")
        wait_close(c)
        return
    if creds:
        c.sendall(b"\x05\x02")
        auth = recv_exact(c, 2)
        auth += recv_exact(c, auth[1])
        plen = recv_exact(c, 1)
        auth += plen + recv_exact(c, plen[0])
        print(auth.hex(), flush=True)
        c.sendall(b"\x01\x00")
    else:
        c.sendall(b"\x05\x00")
    req = recv_exact(c, 4)
    if req[3] == 1:
        req += recv_exact(c, 4 + 2)
    elif req[3] == 4:
        req += recv_exact(c, 16 + 2)
    else:
        n = recv_exact(c, 1)
        req += n + recv_exact(c, n[0] + 2)
    print(req.hex(), flush=True)
    if reply == "truncated":
        c.sendall(b"\x05\x00\x00\x01\x7f")
        return
    code = 1 if reply == "reject" else 0
    # A domain-name bound address exercises the reply tail of type 3.
    c.sendall(bytes([5, code, 0, 3, 9]) + b"localhost" + b"\x04\x38")
    if code == 0:
        c.sendall(b"tunnel")
    wait_close(c)


def main():
    mode = sys.argv[1]
    s = listen(rcvbuf=4096 if mode == "slowreader" else None)
    c, _ = s.accept()
    if mode == "send25":
        time.sleep(0.05)
        c.sendall(bytes(range(25)))
        wait_close(c)
    elif mode == "send5close":
        time.sleep(0.05)
        c.sendall(b"hello")
        c.close()
    elif mode == "echo":
        while True:
            data = c.recv(65536)
            if not data:
                break
            c.sendall(data)
    elif mode == "slowreader":
        time.sleep(0.3)
        total = 0
        while total < 1048576:
            data = c.recv(65536)
            if not data:
                break
            total += len(data)
        c.sendall(str(total).encode())
        wait_close(c)
    elif mode == "silent":
        wait_close(c)
    elif mode == "reset":
        time.sleep(0.1)
        c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
        c.close()
    elif mode == "flood":
        chunk = b"x" * 1048576
        try:
            for _ in range(256):
                c.sendall(chunk)
        except OSError:
            pass
        c.close()
    elif mode == "socks4":
        socks4(c, sys.argv[2])
    elif mode == "socks5":
        socks5(c, sys.argv[2], len(sys.argv) > 3)


if __name__ == "__main__":
    main()
