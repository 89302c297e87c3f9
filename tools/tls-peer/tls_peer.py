#!/usr/bin/env python3
"""A scripted TLS server for the client's tests, built on the cryptography package alone (no TLS library): it
holds every key, so it can send flights and records of any shape. A ClientHello offering TLS 1.3 gets TLS 1.3
(TLS_AES_128_GCM_SHA256; X25519, or X25519MLKEM768 when the scenario asks, whose ML-KEM half comes from
tls_mlkem.py and is announced as "ml-kem by SOURCE"); any other gets TLS 1.2 (ECDHE with P-256, AES-GCM, the
suite by the key: ECDSA or RSA). Prints its port on the first line and "connection" for every client, then
serves each connection in a thread until killed.

    tls_peer.py CERT_CHAIN_PEM KEY_PEM [--scenario NAME] [--split N] [--ee-pad N] [--filler N] [--stall]
                [--stall-after N] [--scheme HEX] [--tls12]

--scenario NAME  one of SCENARIOS below; "normal" by default
--split N        handshake bytes per record of the server flight (default 16384)
--ee-pad N       an unknown extension of N bytes in EncryptedExtensions
--filler N       a TLS 1.3 handshake message of an unknown type (N body bytes) before the Certificate
--stall          send the first half of the flight, then nothing
--stall-after N  send the first N messages of the flight, then nothing
--scheme HEX     the TLS 1.2 ServerKeyExchange signature scheme (default 0403, or 0804 for an RSA key)
--tls12          no TLS 1.3: a TLS 1.3 ClientHello gets a protocol_version alert (as every TLS 1.2 scenario)

Each line on standard input sets new options (all but the two files) for the connections that follow; the
peer answers "using" and the line. After the client's Finished the server prints "finished ok" or
"finished bad" and sends the application data "hello" (preceded or replaced by what the scenario sends after
the handshake).
"""
import argparse
import hashlib
import hmac
import os
import struct
import sys
import threading

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa, x25519
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.serialization import Encoding

import tls_mlkem
from tls_wire import expand_label, hkdf_extract, read_record, serve_forever

HASH = hashlib.sha256

# TLS 1.3 scenarios change the handshake or what follows it; TLS 1.2 ones the fallback handshake.
SCENARIOS = {
    "normal", "tls12-hello", "ee-plain", "two-ccs", "cert-no-cv", "no-cert", "alpn-unoffered",
    "user-canceled", "nst-in-finished", "keyupdate-in-finished", "cr-context5", "psk-identity1", "psk-accept",
    "pad100", "inner20", "len16641", "empty-appdata", "nst-split", "appdata-mid-message", "keyupdate-2byte",
    "post-hs-cr", "fatal-alert0", "hybrid", "hybrid-short", "truncated", "oversize",
    "downgrd01", "downgrd00", "cert-status12", "nst12", "warnings4", "warnings5", "ccs02", "ske-scheme-0804",
    "sh-extensions", "fatal-alert0-12", "hello-request12",
}


# Scenarios of the fallback handshake: the TLS 1.3 attempt meets a protocol_version alert first.
TLS12_ONLY = {"truncated", "oversize", "downgrd01", "downgrd00", "cert-status12", "nst12", "warnings4",
              "warnings5", "ccs02", "ske-scheme-0804", "sh-extensions", "fatal-alert0-12",
              "hello-request12"}


def say(text):
    print(text, flush=True)


def handshake(kind, body):
    return bytes([kind]) + struct.pack(">I", len(body))[1:] + body


def plain_records(content_type, data, split):
    return b"".join(bytes([content_type]) + b"\x03\x03" + struct.pack(">H", len(data[at:at + split])) +
                    data[at:at + split] for at in range(0, len(data), split))


def hello_extensions(hello):
    """The ClientHello's extensions as {type: data}, in order."""
    at = 4 + 2 + 32
    at += 1 + hello[at]
    at += 2 + struct.unpack(">H", hello[at:at + 2])[0]
    at += 1 + hello[at]
    end = at + 2 + struct.unpack(">H", hello[at:at + 2])[0]
    at += 2
    found = {}
    while at + 4 <= end:
        kind, length = struct.unpack(">HH", hello[at:at + 4])
        found[kind] = hello[at + 4:at + 4 + length]
        at += 4 + length
    return found


def key_share(extensions, wanted):
    data = extensions[51]
    pos = 2
    while pos + 4 <= len(data):
        group, size = struct.unpack(">HH", data[pos:pos + 4])
        if group == wanted:
            return data[pos + 4:pos + 4 + size]
        pos += 4 + size
    raise ValueError("no share of group %04x" % wanted)


# ---- TLS 1.3 ---------------------------------------------------------------------------------------------

def hkdf_expand_label(secret, label, context, length):
    return expand_label(HASH, secret, label, context, length)


def derive_secret(secret, label, messages):
    return hkdf_expand_label(secret, label, HASH(messages).digest(), 32)


class Direction:
    """One direction of TLS 1.3 record protection under a traffic secret."""

    def __init__(self, secret):
        self.secret = secret
        self.aead = AESGCM(hkdf_expand_label(secret, "key", b"", 16))
        self.iv = hkdf_expand_label(secret, "iv", b"", 12)
        self.sequence = 0

    def nonce(self):
        n = bytes(4) + struct.pack(">Q", self.sequence)
        self.sequence += 1
        return bytes(a ^ b for a, b in zip(self.iv, n))

    def seal(self, content_type, content, pad=0, length_field=None):
        inner = content + bytes([content_type]) + bytes(pad)
        size = len(inner) + 16
        header = b"\x17\x03\x03" + struct.pack(">H", size if length_field is None else length_field)
        return header + self.aead.encrypt(self.nonce(), inner, b"\x17\x03\x03" + struct.pack(">H", size))

    def open(self, record):
        inner = self.aead.decrypt(self.nonce(), record[5:], record[:5]).rstrip(b"\x00")
        return inner[-1], inner[:-1]


def server_key_share(args, extensions):
    """The server's share and the shared secret for the scenario's group."""
    if args.scenario in ("hybrid", "hybrid-short"):
        share = key_share(extensions, 0x11EC)
        secret, ciphertext = tls_mlkem.encapsulate(share[:1184])
        say("ml-kem by " + tls_mlkem.source())
        private = x25519.X25519PrivateKey.generate()
        shared = secret + private.exchange(x25519.X25519PublicKey.from_public_bytes(share[1184:]))
        public = ciphertext + private.public_key().public_bytes(Encoding.Raw, serialization.PublicFormat.Raw)
        if args.scenario == "hybrid-short":
            public = public[:-1]
        return 0x11EC, public, shared
    private = x25519.X25519PrivateKey.generate()
    shared = private.exchange(x25519.X25519PublicKey.from_public_bytes(key_share(extensions, 0x1D)))
    return 0x1D, private.public_key().public_bytes(Encoding.Raw, serialization.PublicFormat.Raw), shared


def send_flight(conn, args, flight_messages, seal):
    """Sends the messages in records of --split bytes, stopping where --stall or --stall-after says."""
    if args.stall_after is not None:
        flight_messages = flight_messages[:args.stall_after]
    flight = b"".join(flight_messages)
    if args.stall:
        flight = flight[:len(flight) // 2]
    for at in range(0, len(flight), args.split):
        conn.sendall(seal(flight[at:at + args.split]))
    return args.stall or args.stall_after is not None


def serve13(conn, args, chain, key, client_hello, extensions):
    scenario = args.scenario
    group, public, shared = server_key_share(args, extensions)
    psk_selected = {"psk-identity1": 1, "psk-accept": 0}.get(scenario) if 41 in extensions else None
    server_ext = struct.pack(">HHH", 43, 2, 0x0304) + struct.pack(">HHHH", 51, 4 + len(public), group,
                                                                  len(public)) + public
    if psk_selected is not None:
        server_ext += struct.pack(">HHH", 41, 2, psk_selected)
    session_id = client_hello[38:39 + client_hello[38]]
    server_hello = handshake(2, b"\x03\x03" + os.urandom(32) + session_id + b"\x13\x01\x00" +
                             struct.pack(">H", len(server_ext)) + server_ext)
    conn.sendall(b"\x16\x03\x03" + struct.pack(">H", len(server_hello)) + server_hello)
    if scenario == "two-ccs":
        conn.sendall(b"\x14\x03\x03\x00\x01\x01" * 2)

    early = hkdf_extract(HASH, bytes(32), bytes(32))
    hs = hkdf_extract(HASH, derive_secret(early, "derived", b""), shared)
    transcript = client_hello + server_hello
    client_hs = derive_secret(hs, "c hs traffic", transcript)
    server = Direction(derive_secret(hs, "s hs traffic", transcript))

    ee_ext = struct.pack(">HH", 0xFE00, args.ee_pad) + bytes(args.ee_pad) if args.ee_pad else b""
    if scenario == "alpn-unoffered":
        ee_ext += struct.pack(">HHHB", 16, 9, 7, 6) + b"spdy/1"
    encrypted_extensions = handshake(8, struct.pack(">H", len(ee_ext)) + ee_ext)
    context = b"\x01\x02\x03\x04\x05"
    request = b""
    if scenario == "cr-context5":
        request = handshake(13, bytes([5]) + context + struct.pack(">HHHH", 8, 13, 4, 2) + b"\x04\x03")
    entries = b"".join(struct.pack(">I", len(c))[1:] + c + b"\x00\x00" for c in chain)
    certificate = handshake(11, b"\x00" + struct.pack(">I", len(entries))[1:] + entries)
    content = b" " * 64 + b"TLS 1.3, server CertificateVerify\x00" + HASH(transcript + encrypted_extensions +
                                                                          request + certificate).digest()
    signature = key.sign(content, ec.ECDSA(hashes.SHA256()))
    verify = handshake(15, struct.pack(">HH", 0x0403, len(signature)) + signature)
    if scenario == "no-cert":
        certificate = verify = b""
    elif scenario == "cert-no-cv":
        verify = b""
    transcript += encrypted_extensions + request + certificate + verify
    finished_key = hkdf_expand_label(server.secret, "finished", b"", 32)
    finished = handshake(20, hmac.new(finished_key, HASH(transcript).digest(), HASH).digest())
    transcript += finished
    # A message of a type the client does not know is skipped and left out of its transcript.
    filler = handshake(0xFE, bytes(args.filler)) if args.filler else b""
    trailer = {"nst-in-finished": handshake(4, struct.pack(">IIB", 7200, 1, 1) + b"\x00" + struct.pack(">H", 4) +
                                            b"tick" + b"\x00\x00"),
               "keyupdate-in-finished": handshake(24, b"\x01")}.get(scenario, b"")
    messages = [encrypted_extensions, filler, request, certificate, verify, finished + trailer]
    messages = [m for m in messages if m]
    try:
        if scenario == "user-canceled":
            conn.sendall(server.seal(21, b"\x01\x5a"))
        if scenario == "ee-plain":
            conn.sendall(plain_records(22, messages[0], args.split))
            messages = messages[1:]
        if scenario == "inner20":
            conn.sendall(server.seal(20, b"\x01"))
        if scenario == "len16641":
            conn.sendall(server.seal(22, messages[0], length_field=16641))
            messages = messages[1:]
        pad = 100 if scenario == "pad100" else 0
        if send_flight(conn, args, messages, lambda piece: server.seal(22, piece, pad)):
            threading.Event().wait(60)
            return
    except OSError:
        return
    finish13(conn, hs, client_hs, transcript, scenario, context)


def read_client_flight(conn, opener):
    """The client's handshake messages up to and including its Finished (ChangeCipherSpec records skipped),
    or None when the stream ends first."""
    received = b""
    while True:
        at = 0
        while at + 4 <= len(received):
            end = at + 4 + int.from_bytes(received[at + 1:at + 4], "big")
            if end > len(received):
                break
            if received[at] == 20:
                return received[:end]
            at = end
        record = read_record(conn)
        if record is None:
            return None
        if record[0] != 20:
            received += opener(record)


def finish13(conn, hs, client_hs, transcript, scenario, context):
    """Reads the client's flight up to its Finished, then sends what the scenario sends after the handshake."""
    client = Direction(client_hs)
    received = read_client_flight(conn, lambda record: client.open(record)[1])
    if received is None:
        return
    at = len(received) - 36
    if scenario == "cr-context5":
        say("context echoed" if received[4] == 5 and received[5:10] == context else "context lost")
    expected_key = hkdf_expand_label(client_hs, "finished", b"", 32)
    expected = handshake(20, hmac.new(expected_key, HASH(transcript + received[:at]).digest(), HASH).digest())
    say("finished ok" if received[at:] == expected else "finished bad")
    master = hkdf_extract(HASH, derive_secret(hs, "derived", b""), bytes(32))
    app = Direction(derive_secret(master, "s ap traffic", transcript))
    ticket = handshake(4, struct.pack(">IIB", 7200, 1, 1) + b"\x00" + struct.pack(">H", 4) + b"tick" + b"\x00\x00")
    after = {
        "empty-appdata": [(23, b"")],
        "nst-split": [(22, ticket[:7]), (22, ticket[7:])],
        "appdata-mid-message": [(22, ticket[:7])],
        "keyupdate-2byte": [(22, handshake(24, b"\x00\x00"))],
        "post-hs-cr": [(22, handshake(13, b"\x00\x00\x08\x00\x0d\x00\x04\x00\x02\x04\x03"))],
        "fatal-alert0": [(21, b"\x02\x00")],
    }.get(scenario, [])
    try:
        for kind, content in after:
            conn.sendall(app.seal(kind, content))
        conn.sendall(app.seal(23, b"hello"))
    except OSError:
        return
    threading.Event().wait(30)


# ---- TLS 1.2 ---------------------------------------------------------------------------------------------

def prf(secret, label, seed, length):
    seed = label + seed
    out, a = b"", seed
    while len(out) < length:
        a = hmac.new(secret, a, HASH).digest()
        out += hmac.new(secret, a + seed, HASH).digest()
    return out[:length]


class Direction12:
    """One direction of TLS 1.2 AES-128-GCM record protection."""

    def __init__(self, key, iv):
        self.aead = AESGCM(key)
        self.iv = iv
        self.sequence = 0

    def seal(self, content_type, content):
        explicit = struct.pack(">Q", self.sequence)
        aad = explicit + bytes([content_type]) + b"\x03\x03" + struct.pack(">H", len(content))
        body = explicit + self.aead.encrypt(self.iv + explicit, content, aad)
        self.sequence += 1
        return bytes([content_type]) + b"\x03\x03" + struct.pack(">H", len(body)) + body

    def open(self, record):
        body = record[5:]
        aad = struct.pack(">Q", self.sequence) + record[:1] + b"\x03\x03" + struct.pack(">H", len(body) - 24)
        self.sequence += 1
        return self.aead.decrypt(self.iv + body[:8], body[8:], aad)


def sign12(key, scheme, content):
    # 04xx to 06xx name the hash in their first byte; the PSS schemes 0804 to 0806 in their second.
    code = scheme & 0xFF if scheme >> 8 == 8 else scheme >> 8
    digest = {4: hashes.SHA256(), 5: hashes.SHA384(), 6: hashes.SHA512()}[code]
    if isinstance(key, ec.EllipticCurvePrivateKey):
        return key.sign(content, ec.ECDSA(digest))
    if scheme & 0xFF == 1:
        return key.sign(content, padding.PKCS1v15(), digest)
    return key.sign(content, padding.PSS(padding.MGF1(digest), digest.digest_size), digest)


def serve12(conn, args, chain, key, client_hello):
    scenario = args.scenario
    client_random = client_hello[6:38]
    rsa_key = isinstance(key, rsa.RSAPrivateKey)
    scheme = int(args.scheme, 16) if args.scheme else (0x0804 if rsa_key else 0x0403)
    server_random = os.urandom(24) + {"downgrd01": b"DOWNGRD\x01", "downgrd00": b"DOWNGRD\x00"}.get(
        scenario, os.urandom(8))
    # renegotiation_info always (clients refuse servers without it); extended_master_secret, which this server
    # does not use, only where a scenario checks that the client reads no extensions.
    extensions = b"\xff\x01\x00\x01\x00" + (b"\x00\x17\x00\x00" if scenario == "sh-extensions" else b"")
    server_hello = handshake(2, b"\x03\x03" + server_random + b"\x00" + (b"\xc0\x2f" if rsa_key else b"\xc0\x2b") +
                             b"\x00" + struct.pack(">H", len(extensions)) + extensions)
    entries = b"".join(struct.pack(">I", len(c))[1:] + c for c in chain)
    certificate = handshake(11, struct.pack(">I", len(entries))[1:] + entries)
    ephemeral = ec.generate_private_key(ec.SECP256R1())
    point = ephemeral.public_key().public_bytes(Encoding.X962, serialization.PublicFormat.UncompressedPoint)
    params = b"\x03\x00\x17" + bytes([len(point)]) + point
    signature = sign12(key, scheme, client_random + server_random + params)
    if scenario == "ske-scheme-0804":
        scheme = 0x0804
    key_exchange = handshake(12, params + struct.pack(">HH", scheme, len(signature)) + signature)
    extra = {"cert-status12": [handshake(22, b"\x01\x00\x00\x01\x00")],
             "nst12": [handshake(4, struct.pack(">IH", 7200, 4) + b"tick")]}.get(scenario, [])
    messages = [server_hello, certificate] + extra + [key_exchange, handshake(14, b"")]
    transcript = client_hello + b"".join(messages)
    try:
        if scenario == "truncated":
            conn.sendall(b"\x16\x03\x03\x01\x00" + server_hello[:40])
            conn.shutdown(2)
            return
        if scenario == "oversize":
            conn.sendall(b"\x16\x03\x03\x48\x01" + bytes(64))
            threading.Event().wait(30)
            return
        if send_flight(conn, args, messages, lambda piece: plain_records(22, piece, len(piece))):
            threading.Event().wait(60)
            return
    except OSError:
        return
    finish12(conn, scenario, ephemeral, client_random, server_random, transcript)


def finish12(conn, scenario, ephemeral, client_random, server_random, transcript):
    """Reads the client's flight, checks its Finished and answers ChangeCipherSpec and Finished."""
    messages = b""
    while True:
        record = read_record(conn)
        if record is None:
            return
        if record[0] == 20:
            break
        messages += record[5:]
    at, point = 0, None
    while at < len(messages):
        length = int.from_bytes(messages[at + 1:at + 4], "big")
        if messages[at] == 16:
            point = messages[at + 5:at + 4 + length]
        at += 4 + length
    finished_record = read_record(conn)
    if finished_record is None:
        return
    shared = ephemeral.exchange(ec.ECDH(), ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), point))
    master = prf(shared, b"master secret", client_random + server_random, 48)
    block = prf(master, b"key expansion", server_random + client_random, 40)
    client = Direction12(block[0:16], block[32:36])
    server = Direction12(block[16:32], block[36:40])
    transcript += messages
    finished = client.open(finished_record)
    expected = b"\x14\x00\x00\x0c" + prf(master, b"client finished", HASH(transcript).digest(), 12)
    say("finished ok" if finished == expected else "finished bad")
    transcript += finished
    answer = b"\x14\x03\x03\x00\x01" + (b"\x02" if scenario == "ccs02" else b"\x01")
    for _ in range({"warnings4": 4, "warnings5": 5}.get(scenario, 0)):
        answer += server.seal(21, b"\x01\x5a")
    answer += server.seal(22, b"\x14\x00\x00\x0c" + prf(master, b"server finished", HASH(transcript).digest(), 12))
    if scenario == "fatal-alert0-12":
        answer += server.seal(21, b"\x02\x00")
    if scenario == "hello-request12":
        answer += server.seal(22, b"\x00\x00\x00\x00")
    answer += server.seal(23, b"hello")
    try:
        conn.sendall(answer)
    except OSError:
        return
    threading.Event().wait(30)


def serve(conn, args, chain, key):
    say("connection")
    record = read_record(conn)
    if record is None:
        return
    client_hello = record[5:]
    extensions = hello_extensions(client_hello)
    offers13 = 43 in extensions and b"\x03\x04" in extensions[43]
    if offers13 and (args.tls12 or args.scenario in TLS12_ONLY):
        # A server without TLS 1.3: protocol_version.
        conn.sendall(b"\x15\x03\x03\x00\x02\x02\x46")
        return
    if offers13 and args.scenario == "tls12-hello":
        # A TLS 1.2 ServerHello to a TLS 1.3 ClientHello: the client gives this connection up.
        conn.sendall(plain_records(22, handshake(2, b"\x03\x03" + os.urandom(32) + b"\x00\xc0\x2b\x00"), 16384))
        threading.Event().wait(5)
        return
    if offers13:
        serve13(conn, args, chain, key, client_hello, extensions)
    else:
        serve12(conn, args, chain, key, client_hello)


def control(parser, current):
    """Each line on standard input replaces the options of the connections that follow (all but the files);
    the peer answers "using" and the line once it holds."""
    for line in sys.stdin:
        current["args"] = parser.parse_args(current["files"] + line.split())
        say("using " + line.strip())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("chain")
    parser.add_argument("key")
    parser.add_argument("--scenario", default="normal", choices=sorted(SCENARIOS))
    parser.add_argument("--split", type=int, default=16384)
    parser.add_argument("--ee-pad", type=int, default=0)
    parser.add_argument("--filler", type=int, default=0)
    parser.add_argument("--stall", action="store_true")
    parser.add_argument("--stall-after", type=int)
    parser.add_argument("--scheme")
    parser.add_argument("--tls12", action="store_true")
    args = parser.parse_args()
    with open(args.chain, "rb") as f:
        marker = b"-----BEGIN CERTIFICATE-----"
        chain = [x509.load_pem_x509_certificate(marker + piece).public_bytes(Encoding.DER)
                 for piece in f.read().split(marker)[1:]]
    with open(args.key, "rb") as f:
        key = serialization.load_pem_private_key(f.read(), None)
    current = {"args": args, "files": [args.chain, args.key]}
    threading.Thread(target=control, args=(parser, current), daemon=True).start()
    serve_forever(lambda conn: serve(conn, current["args"], chain, key))


main()
