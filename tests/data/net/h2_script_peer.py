#!/usr/bin/python3
"""Scripted HTTP/2 server over TLS (ALPN "h2") on Debian's python3-h2, for answers that real servers do not give.
Listens on 127.0.0.1, prints its port on the first line, and serves connections in threads. The request path
names the answer:
  /rst        RST_STREAM (INTERNAL_ERROR) before any head
  /interim    a 100 head, then a 200 head and the body "final"
  /short      content-length 10 with 8 body bytes, then END_STREAM
  /drip       a 200 head without END_STREAM, then 1000 bytes every 50 ms for 20 seconds
  /count      the number of streams the client opened before this server's SETTINGS went out (held back
              300 ms on every connection)
  /flood      257 RST_STREAM frames for unknown streams
  /bigblock   a header block of more than 1 MiB spread over CONTINUATION frames
  /stall      a head and 100 body bytes of a declared 1000, then nothing
  /redirect-body  a 302 to /plain whose body is 5000 bytes
  /sink-stall opens the connection's and the stream's windows to 2^31 - 1, then reads nothing more (an
              upload stalls once the socket buffers are full)
  anything else: 200 with the body "ok"

Usage: h2_script_peer.py CERT KEY
"""
import socket
import ssl
import struct
import sys
import threading
import time

import h2.config
import h2.connection
import h2.events
import h2.errors


def frame(kind, flags, stream, payload):
    return struct.pack('>I', len(payload))[1:] + bytes([kind, flags]) + struct.pack('>I', stream) + payload


def encode_int(value):
    out = bytearray()
    while value >= 128:
        out.append(0x80 | (value & 0x7f))
        value >>= 7
    out.append(value)
    return bytes(out)


def big_block_pieces():
    """The /bigblock header block in 16 KiB pieces: a literal without indexing, name "x-big", a 1.5 MiB
    value. Built once, so that answering costs no more than sending it."""
    value = b'v' * (3 << 19)
    block = b'\x88\x00\x05x-big' + b'\x7f' + encode_int(len(value) - 127) + value
    return [block[i:i + 16384] for i in range(0, len(block), 16384)]


BIG_BLOCK = big_block_pieces()
WINDOW_MAX = 2 ** 31 - 1


def serve(sock):
    config = h2.config.H2Configuration(client_side=False, header_encoding=None)
    conn = h2.connection.H2Connection(config=config)
    conn.initiate_connection()
    held = conn.data_to_send()
    started = time.monotonic()
    opened_early = 0
    pending = []
    lock = threading.Lock()
    stop_reading = threading.Event()

    def send(data):
        with lock:
            sock.sendall(data)

    def answer(stream, path):
        if path == b'/rst':
            conn.reset_stream(stream, h2.errors.ErrorCodes.INTERNAL_ERROR)
        elif path == b'/interim':
            conn.send_headers(stream, [(':status', '100')])
            conn.send_headers(stream, [(':status', '200'), ('x-final', 'yes')])
            conn.send_data(stream, b'final', end_stream=True)
        elif path == b'/short':
            conn.send_headers(stream, [(':status', '200'), ('content-length', '10')])
            send(conn.data_to_send())
            # h2 checks content-length on its side too: write the frame by hand.
            send(frame(0, 1, stream, b'12345678'))
            return
        elif path == b'/drip':
            conn.send_headers(stream, [(':status', '200')])
            send(conn.data_to_send())

            def drip():
                try:
                    for _ in range(400):
                        time.sleep(0.05)
                        with lock:
                            conn.send_data(stream, b'd' * 1000)
                            sock.sendall(conn.data_to_send())
                except Exception:
                    pass
            threading.Thread(target=drip, daemon=True).start()
            return
        elif path == b'/count':
            body = str(opened_early).encode()
            conn.send_headers(stream, [(':status', '200'), ('content-length', str(len(body)))])
            conn.send_data(stream, body, end_stream=True)
        elif path == b'/flood':
            send(conn.data_to_send())
            send(b''.join(frame(3, 0, 1001 + 2 * i, struct.pack('>I', 8)) for i in range(257)))
            return
        elif path == b'/bigblock':
            send(conn.data_to_send())
            last = len(BIG_BLOCK) - 1
            send(b''.join([frame(1, 0, stream, BIG_BLOCK[0])] +
                          [frame(9, 4 if i == last else 0, stream, p) for i, p in enumerate(BIG_BLOCK) if i]))
            return
        elif path == b'/sink-stall':
            # By hand: the client's windows become at most 2^31 - 1 whatever it sent so far; nothing more is
            # read, so h2's own bookkeeping no longer matters.
            opened = struct.pack('>I', WINDOW_MAX - 65535)
            send(conn.data_to_send() + frame(8, 0, 0, opened) + frame(8, 0, stream, opened))
            stop_reading.set()
            return
        elif path == b'/redirect-body':
            conn.send_headers(stream, [(':status', '302'), ('location', '/plain'), ('content-length', '5000')])
            conn.send_data(stream, b'r' * 5000, end_stream=True)
        elif path == b'/stall':
            conn.send_headers(stream, [(':status', '200'), ('content-length', '1000')])
            conn.send_data(stream, b's' * 100)
        else:
            conn.send_headers(stream, [(':status', '200'), ('content-length', '2')])
            conn.send_data(stream, b'ok', end_stream=True)
        send(conn.data_to_send())

    try:
        while True:
            if held is not None and time.monotonic() - started >= 0.3:
                send(held)
                held = None
                for stream, path in pending:
                    answer(stream, path)
                pending = []
            sock.settimeout(0.05 if held is not None else 30)
            try:
                data = sock.recv(65536)
            except socket.timeout:
                continue
            if not data:
                return
            with lock:
                events = conn.receive_data(data)
            for event in events:
                if isinstance(event, h2.events.RequestReceived):
                    path = dict(event.headers).get(b':path', b'/')
                    if held is not None:
                        opened_early += 1
                        pending.append((event.stream_id, path))
                    else:
                        answer(event.stream_id, path)
            if stop_reading.is_set():
                time.sleep(120)
                return
            if held is None:
                with lock:
                    out = conn.data_to_send()
                if out:
                    send(out)
    except Exception:
        pass
    finally:
        try:
            sock.close()
        except Exception:
            pass


def main():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[1], sys.argv[2])
    ctx.set_alpn_protocols(['h2'])
    listener = socket.socket()
    listener.bind(('127.0.0.1', 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    while True:
        raw, _ = listener.accept()
        try:
            tls = ctx.wrap_socket(raw, server_side=True)
        except Exception:
            raw.close()
            continue
        threading.Thread(target=serve, args=(tls,), daemon=True).start()


if __name__ == '__main__':
    main()
