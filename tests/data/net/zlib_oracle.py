"""Decodes a batch of raw DEFLATE inputs with python's zlib, the oracle for the inflate tests.

Input file: records of a little-endian u32 length and that many bytes. Output file: per record one status byte
(0 refused, 1 decoded, 2 larger than the cap), a u32 length and then the decoded bytes (status 1) or zlib's error
message (status 0).
"""
import struct
import sys
import zlib

cap = int(sys.argv[3])
records = open(sys.argv[1], 'rb').read()
out = bytearray()
pos = 0
while pos < len(records):
    (size,) = struct.unpack_from('<I', records, pos)
    data = records[pos + 4:pos + 4 + size]
    pos += 4 + size
    d = zlib.decompressobj(-15)
    try:
        result = d.decompress(data, cap + 1)
        if len(result) > cap:
            out += struct.pack('<BI', 2, 0)
        elif d.eof:
            out += struct.pack('<BI', 1, len(result)) + result
        else:
            message = b'truncated'
            out += struct.pack('<BI', 0, len(message)) + message
    except zlib.error as error:
        message = str(error).encode()
        out += struct.pack('<BI', 0, len(message)) + message
open(sys.argv[2], 'wb').write(out)
