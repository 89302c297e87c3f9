#!/usr/bin/python3
"""Writes seed inputs of the TLS client fuzz target (fuzz/VTlsClientFuzz.cpp) into the folder given:
a ServerHello for the first stage, a server flight for the second and session records for the third, in the
target's input layout (an options byte, then raw bytes or a list of control byte, 16-bit length, bytes)."""
import os
import struct
import sys


def handshake(kind, body):
    return bytes([kind]) + struct.pack(">I", len(body))[1:] + body


def sealed(content_type, content):
    return bytes([content_type]) + struct.pack(">H", len(content)) + content


def raw(data):
    return b"\x80" + struct.pack(">H", len(data)) + data


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    share = bytes(range(1, 33))
    extensions = struct.pack(">HHH", 43, 2, 0x0304) + struct.pack(">HHHH", 51, 36, 0x1D, 32) + share
    hello = handshake(2, b"\x03\x03" + bytes(32) + b"\x00\x13\x01\x00" + struct.pack(">H", len(extensions)) +
                      extensions)
    record = b"\x16\x03\x03" + struct.pack(">H", len(hello)) + hello
    alpn = struct.pack(">HHH", 16, 5, 3) + b"\x02h2"
    ee = handshake(8, struct.pack(">H", len(alpn)) + alpn)
    cert_bytes = bytes.fromhex("3003020101")
    certificate = handshake(11, b"\x00" + struct.pack(">I", len(cert_bytes) + 5)[1:] +
                            struct.pack(">I", len(cert_bytes))[1:] + cert_bytes + b"\x00\x00")
    verify = handshake(15, struct.pack(">HH", 0x0403, 8) + bytes(8))
    finished = handshake(20, bytes(32))
    request = handshake(13, b"\x00\x00\x08\x00\x0d\x00\x04\x00\x02\x04\x03")
    ticket = handshake(4, struct.pack(">II", 3600, 7) + b"\x01\x05\x00\x02TK\x00\x00")
    seeds = {
        # Stage 0 (the options byte's two low bits): with and without a ticket offered.
        "hello": b"\x00" + record,
        "hello-ticket": b"\x40" + record + b"\x14\x03\x03\x00\x01\x01",
        # Stage 1: a whole flight in one record, and in several with a request and change_cipher_spec.
        "flight": b"\x01" + sealed(22, ee + certificate + verify + finished + ticket),
        "flight-split": b"\x15" + raw(b"\x14\x03\x03\x00\x01\x01") + sealed(22, ee + request) +
                        sealed(22, certificate[:7]) + sealed(22, certificate[7:] + verify) + sealed(22, finished),
        "flight-psk": b"\x05" + sealed(22, ee + finished),
        # Control 0x7F: the harness puts the valid Finished first (then a ticket, or after a request).
        "flight-finished": b"\x05" + sealed(22, ee) + b"\x7f" + struct.pack(">H", len(ticket)) + ticket,
        "flight-request": b"\x15" + sealed(22, ee + request) + b"\x7f\x00\x00",
        # Stage 2: data, a ticket split over two records, a KeyUpdate, an alert.
        "session": b"\x02" + sealed(23, b"hello") + sealed(22, ticket[:6]) + sealed(22, ticket[6:]) +
                   sealed(22, handshake(24, b"\x01")) + sealed(23, b"") + sealed(21, b"\x01\x00"),
        "session-small-reads": b"\x26" + sealed(23, bytes(100)) + raw(b"\x17\x03\x03\x41\x01"),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


main()
