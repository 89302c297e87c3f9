#!/usr/bin/python3
"""Oracle for the AEAD differential test: reads lines "ALG KEY IV AAD PLAINTEXT" (hex, "-" for empty; ALG gcm or
chacha) from the file named by the first argument and prints the ciphertext and tag of each as "CT TAG" (hex, "-"
for an empty ciphertext), using python3-cryptography, and pycryptodome for AES-GCM IVs shorter than 8 bytes."""
import sys

from Cryptodome.Cipher import AES
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305


def field(text):
    return b"" if text == "-" else bytes.fromhex(text)


def seal(alg, key, iv, aad, plaintext):
    if alg == "chacha":
        out = ChaCha20Poly1305(key).encrypt(iv, plaintext, aad)
        return out[:-16], out[-16:]
    if len(iv) >= 8:
        out = AESGCM(key).encrypt(iv, plaintext, aad)
        return out[:-16], out[-16:]
    cipher = AES.new(key, AES.MODE_GCM, nonce=iv)
    cipher.update(aad)
    return cipher.encrypt_and_digest(plaintext)


def main():
    with open(sys.argv[1]) as cases:
        for line in cases:
            alg, key, iv, aad, plaintext = line.split()
            ct, tag = seal(alg, field(key), field(iv), field(aad), field(plaintext))
            print(ct.hex() or "-", tag.hex())


main()
