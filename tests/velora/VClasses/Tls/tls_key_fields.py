#!/usr/bin/python3
"""Prints the fields of a PEM private key as the TLS client's credentials record takes them, one per line:
type (rsa, p256, p384, ed25519) then name=hex lines. Run with Debian's python3 (python3-cryptography)."""
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, rsa

key = serialization.load_pem_private_key(open(sys.argv[1], "rb").read(), None)


def be(value, length=None):
    length = length or (value.bit_length() + 7) // 8
    return value.to_bytes(length, "big").hex()


if isinstance(key, rsa.RSAPrivateKey):
    n = key.private_numbers()
    print("rsa")
    print("modulus=" + be(n.public_numbers.n))
    print("e=" + be(n.public_numbers.e))
    print("d=" + be(n.d, (n.public_numbers.n.bit_length() + 7) // 8))
elif isinstance(key, ec.EllipticCurvePrivateKey):
    width = (key.curve.key_size + 7) // 8
    n = key.private_numbers()
    print("p256" if width == 32 else "p384")
    print("private=" + be(n.private_value, width))
    print("public=" + be(n.public_numbers.x, width) + be(n.public_numbers.y, width))
elif isinstance(key, ed25519.Ed25519PrivateKey):
    seed = key.private_bytes(serialization.Encoding.Raw, serialization.PrivateFormat.Raw, serialization.NoEncryption())
    public = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    print("ed25519")
    print("private=" + (seed + public).hex())
    print("public=" + public.hex())
