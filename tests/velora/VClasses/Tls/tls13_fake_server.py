#!/usr/bin/python3
"""A minimal TLS 1.3 server for the client's bad-input tests: it holds the handshake keys, so it can send an
encrypted flight of any shape. One suite (TLS_AES_128_GCM_SHA256), one group (x25519), a P-256 certificate.
Prints its port on the first line, then serves each connection until killed.

    tls13_fake_server.py CERT_CHAIN_PEM KEY_PEM [--split N] [--ee-pad N] [--filler N] [--stall]

--split N    handshake bytes per protected record (default 16384)
--ee-pad N   an unknown extension of N bytes in EncryptedExtensions
--filler N   a handshake message of an unknown type (N body bytes) before the Certificate
--stall      send the first half of the flight, then nothing

After a whole flight the server checks the client's Finished, answers "finished ok" or "finished bad" on
standard output, and sends the application data "hello".
"""
import argparse
import hashlib
import hmac
import os
import struct
import threading

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, x25519
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.serialization import Encoding

from tls_wire import expand_label, hkdf_extract, read_record, serve_forever

HASH = hashlib.sha256


def hkdf_expand_label(secret, label, context, length):
    return expand_label(HASH, secret, label, context, length)


def derive_secret(secret, label, messages):
    return hkdf_expand_label(secret, label, HASH(messages).digest(), 32)


class Direction:
    """One direction of record protection under a traffic secret."""

    def __init__(self, secret):
        self.secret = secret
        self.aead = AESGCM(hkdf_expand_label(secret, "key", b"", 16))
        self.iv = hkdf_expand_label(secret, "iv", b"", 12)
        self.sequence = 0

    def nonce(self):
        n = bytes(4) + struct.pack(">Q", self.sequence)
        self.sequence += 1
        return bytes(a ^ b for a, b in zip(self.iv, n))

    def seal(self, content_type, content):
        header = b"\x17\x03\x03" + struct.pack(">H", len(content) + 1 + 16)
        return header + self.aead.encrypt(self.nonce(), content + bytes([content_type]), header)

    def open(self, record):
        inner = self.aead.decrypt(self.nonce(), record[5:], record[:5]).rstrip(b"\x00")
        return inner[-1], inner[:-1]


def handshake(kind, body):
    return bytes([kind]) + struct.pack(">I", len(body))[1:] + body


def client_x25519_share(hello):
    at = 4 + 2 + 32
    at += 1 + hello[at]
    at += 2 + struct.unpack(">H", hello[at:at + 2])[0]
    at += 1 + hello[at]
    end = at + 2 + struct.unpack(">H", hello[at:at + 2])[0]
    at += 2
    while at + 4 <= end:
        kind, length = struct.unpack(">HH", hello[at:at + 4])
        data = hello[at + 4:at + 4 + length]
        at += 4 + length
        if kind != 51:
            continue
        pos = 2
        while pos + 4 <= len(data):
            group, size = struct.unpack(">HH", data[pos:pos + 4])
            if group == 0x1D:
                return data[pos + 4:pos + 4 + size]
            pos += 4 + size
    raise ValueError("no x25519 share")


def serve(conn, args, chain, key):
    record = read_record(conn)
    client_hello = record[5:]
    private = x25519.X25519PrivateKey.generate()
    shared = private.exchange(x25519.X25519PublicKey.from_public_bytes(client_x25519_share(client_hello)))
    public = private.public_key().public_bytes(Encoding.Raw, serialization.PublicFormat.Raw)
    extensions = struct.pack(">HHH", 43, 2, 0x0304) + struct.pack(">HHHH", 51, 36, 0x1D, 32) + public
    session_id = client_hello[38:39 + client_hello[38]]
    server_hello = handshake(2, b"\x03\x03" + os.urandom(32) + session_id + b"\x13\x01\x00" +
                             struct.pack(">H", len(extensions)) + extensions)
    conn.sendall(b"\x16\x03\x03" + struct.pack(">H", len(server_hello)) + server_hello)

    early = hkdf_extract(HASH, bytes(32), bytes(32))
    hs = hkdf_extract(HASH, derive_secret(early, "derived", b""), shared)
    transcript = client_hello + server_hello
    client_hs = derive_secret(hs, "c hs traffic", transcript)
    server = Direction(derive_secret(hs, "s hs traffic", transcript))

    ee_extensions = struct.pack(">HH", 0xFE00, args.ee_pad) + bytes(args.ee_pad) if args.ee_pad else b""
    encrypted_extensions = handshake(8, struct.pack(">H", len(ee_extensions)) + ee_extensions)
    entries = b"".join(struct.pack(">I", len(c))[1:] + c + b"\x00\x00" for c in chain)
    certificate = handshake(11, b"\x00" + struct.pack(">I", len(entries))[1:] + entries)
    transcript += encrypted_extensions + certificate
    content = b" " * 64 + b"TLS 1.3, server CertificateVerify\x00" + HASH(transcript).digest()
    signature = key.sign(content, ec.ECDSA(hashes.SHA256()))
    verify = handshake(15, struct.pack(">HH", 0x0403, len(signature)) + signature)
    transcript += verify
    finished_key = hkdf_expand_label(server.secret, "finished", b"", 32)
    finished = handshake(20, hmac.new(finished_key, HASH(transcript).digest(), HASH).digest())
    transcript += finished
    # A message of a type the client does not know is skipped and left out of its transcript.
    filler = handshake(0xFE, bytes(args.filler)) if args.filler else b""
    flight = encrypted_extensions + filler + certificate + verify + finished
    if args.stall:
        flight = flight[:len(flight) // 2]
    try:
        for at in range(0, len(flight), args.split):
            conn.sendall(server.seal(22, flight[at:at + args.split]))
    except OSError:
        return
    if args.stall:
        threading.Event().wait(60)
        return

    record = read_record(conn)
    while record is not None and record[0] == 20:
        record = read_record(conn)
    if record is None:
        return
    kind, body = Direction(client_hs).open(record)
    expected_key = hkdf_expand_label(client_hs, "finished", b"", 32)
    expected = handshake(20, hmac.new(expected_key, HASH(transcript).digest(), HASH).digest())
    print("finished ok" if kind == 22 and body == expected else "finished bad", flush=True)
    master = hkdf_extract(HASH, derive_secret(hs, "derived", b""), bytes(32))
    server_app = Direction(derive_secret(master, "s ap traffic", transcript))
    conn.sendall(server_app.seal(23, b"hello"))
    threading.Event().wait(30)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("chain")
    parser.add_argument("key")
    parser.add_argument("--split", type=int, default=16384)
    parser.add_argument("--ee-pad", type=int, default=0)
    parser.add_argument("--filler", type=int, default=0)
    parser.add_argument("--stall", action="store_true")
    args = parser.parse_args()
    with open(args.chain, "rb") as f:
        marker = b"-----BEGIN CERTIFICATE-----"
        chain = [x509.load_pem_x509_certificate(marker + piece).public_bytes(Encoding.DER)
                 for piece in f.read().split(marker)[1:]]
    with open(args.key, "rb") as f:
        key = serialization.load_pem_private_key(f.read(), None)
    serve_forever(lambda conn: serve(conn, args, chain, key))


main()
