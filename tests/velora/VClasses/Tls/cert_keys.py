#!/usr/bin/python3
"""Prints, for each certificate file named on the command line (PEM or DER), one line:
    <file> <key type> <key hex> <subject hash hex>
with the key type numbered as the certificate record numbers it (0 Ed25519, 1 P-256, 2 RSA, 3 P-384,
4 P-521), the key as the record holds it (EC X||Y, RSA modulus:exponent minimal big-endian, Ed25519 raw) and
the SHA-256 of the subject Name's DER ("-" for an empty Name). Unsupported keys print type -1.
With --bundle <file>, prints instead the number of PEM blocks of the bundle whose key the record can hold.
The oracle is python3-cryptography."""
import hashlib
import sys

from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, rsa

WIDTH = {"secp256r1": (1, 32), "secp384r1": (3, 48), "secp521r1": (4, 66)}


def describe(cert):
    key = cert.public_key()
    if isinstance(key, ed25519.Ed25519PublicKey):
        kind, text = 0, key.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw).hex()
    elif isinstance(key, ec.EllipticCurvePublicKey) and key.curve.name in WIDTH:
        kind, width = WIDTH[key.curve.name]
        numbers = key.public_numbers()
        text = (numbers.x.to_bytes(width, "big") + numbers.y.to_bytes(width, "big")).hex()
    elif isinstance(key, rsa.RSAPublicKey):
        numbers = key.public_numbers()
        n = numbers.n.to_bytes((numbers.n.bit_length() + 7) // 8, "big")
        e = numbers.e.to_bytes((numbers.e.bit_length() + 7) // 8, "big")
        kind, text = (2, n.hex() + ":" + e.hex()) if len(n) <= 600 and len(e) <= 8 else (-1, "-")
    else:
        kind, text = -1, "-"
    subject = cert.subject.public_bytes()
    digest = hashlib.sha256(subject).hexdigest() if len(subject) > 2 else "-"
    return kind, text, digest


def load(path):
    data = open(path, "rb").read()
    if data.lstrip().startswith(b"-----"):
        return x509.load_pem_x509_certificate(data)
    return x509.load_der_x509_certificate(data)


if sys.argv[1] == "--bundle":
    text = open(sys.argv[2], "rb").read()
    count = 0
    for block in text.split(b"-----END CERTIFICATE-----")[:-1]:
        start = block.find(b"-----BEGIN CERTIFICATE-----")
        if start < 0:
            continue
        try:
            cert = x509.load_pem_x509_certificate(block[start:] + b"-----END CERTIFICATE-----\n")
        except ValueError:
            continue
        if describe(cert)[0] >= 0:
            count += 1
    print(count)
else:
    for path in sys.argv[1:]:
        kind, text, digest = describe(load(path))
        print(path, kind, text, digest)
