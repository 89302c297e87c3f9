#!/usr/bin/python3
"""Oracle for the digest differential test: reads lines "KEYHEX MSGHEX" ("-" for empty) from the file named by the
first argument and prints, per line, the digests, checksums and MACs of the message as "name=hex" fields, computed
by hashlib, hmac, zlib and pycryptodome (Keccak)."""
import hashlib
import hmac
import sys
import zlib

from Cryptodome.Hash import keccak


def fields(key, msg):
    out = []
    for name in ("md5", "sha1", "sha256", "sha384", "sha512", "sha3_224", "sha3_256", "sha3_384", "sha3_512"):
        out.append((name, hashlib.new(name, msg).hexdigest()))
    out.append(("shake128", hashlib.shake_128(msg).hexdigest(300)))
    out.append(("shake256", hashlib.shake_256(msg).hexdigest(300)))
    out.append(("keccak256", keccak.new(digest_bits=256, data=msg).hexdigest()))
    out.append(("keccak512", keccak.new(digest_bits=512, data=msg).hexdigest()))
    out.append(("crc32", "%08x" % zlib.crc32(msg)))
    out.append(("adler32", "%08x" % zlib.adler32(msg)))
    for name in ("md5", "sha1", "sha224", "sha256", "sha384", "sha512"):
        out.append(("hmac_" + name, hmac.new(key, msg, name).hexdigest()))
    return " ".join("%s=%s" % f for f in out)


def main():
    with open(sys.argv[1]) as cases:
        for line in cases:
            key_hex, msg_hex = line.split()
            key = b"" if key_hex == "-" else bytes.fromhex(key_hex)
            msg = b"" if msg_hex == "-" else bytes.fromhex(msg_hex)
            print(fields(key, msg))


main()
