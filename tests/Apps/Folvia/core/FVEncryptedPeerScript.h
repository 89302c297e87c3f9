// An independent implementation of the encrypted document format in python3 (the cryptography package's
// PBKDF2HMAC and AESGCM), shared by the suites that check files against it.
#pragma once

// The peer script follows the format on its own: "enc PASSWORD" reads a plaintext and writes an image,
// "dec PASSWORD" reads an image and writes the plaintext (exit status 3 when authentication fails).
inline constexpr char kFVEncPeerScript[] = R"PY(
import sys, os, struct
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.exceptions import InvalidTag
mode, password = sys.argv[1], sys.argv[2].encode('utf-8')
data = sys.stdin.buffer.read()
def key(salt, count):
    return PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=count).derive(password)
if mode == 'enc':
    salt, nonce = os.urandom(16), os.urandom(12)
    head = b'ZVENC1\0\0' + struct.pack('<I', 100000) + salt + nonce
    sealed = AESGCM(key(salt, 100000)).encrypt(nonce, data, head)
    sys.stdout.buffer.write(head + sealed[-16:] + sealed[:-16])
else:
    assert data[:8] == b'ZVENC1\0\0'
    count = struct.unpack('<I', data[8:12])[0]
    salt, nonce, tag, body = data[12:28], data[28:40], data[40:56], data[56:]
    try:
        sys.stdout.buffer.write(AESGCM(key(salt, count)).decrypt(nonce, body + tag, data[:40]))
    except InvalidTag:
        sys.exit(3)
)PY";
