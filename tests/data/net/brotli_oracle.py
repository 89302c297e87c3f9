"""Oracles for the Brotli decoder tests, run with Debian's python (python3-brotli).

  brotli_oracle.py decode IN OUT        IN holds records (u32 little-endian length, bytes); OUT gets per record a
                                        status byte (1 decoded, 0 refused), a u32 length and the decoded bytes.
  brotli_oracle.py references SEED N OUT
                                        N streams of single static-dictionary references with random lengths, word
                                        indexes and transforms (a few with transform ids past the last), written by
                                        the table generator's stream writer; OUT gets per stream the stream record
                                        and a record of a status byte (1 decoded, 0 refused) and the decoding.
  brotli_oracle.py modes IN OUT         compresses the one record in IN with every quality in each of the
                                        generic, text and font modes; OUT gets the records in that order.
"""
import os
import random
import struct
import sys

import brotli

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'tools'))
import gen_brotli_tables as gen  # noqa: E402


def read_records(path):
    data = open(path, 'rb').read()
    pos, out = 0, []
    while pos < len(data):
        (size,) = struct.unpack_from('<I', data, pos)
        out.append(data[pos + 4:pos + 4 + size])
        pos += 4 + size
    return out


def record(data):
    return struct.pack('<I', len(data)) + data


def decode(args):
    out = bytearray()
    for data in read_records(args[0]):
        try:
            result = brotli.decompress(data)
            out += b'\x01' + record(result)
        except brotli.error:
            out += b'\x00' + record(b'')
    open(args[1], 'wb').write(out)


def references(args):
    rng = random.Random(int(args[0]))
    out = bytearray()
    for i in range(int(args[1])):
        length = rng.randrange(4, 25)
        index = rng.randrange(1 << gen.NDBITS[length])
        transform = rng.randrange(gen.TRANSFORM_COUNT + 3) if i % 10 == 0 else i % gen.TRANSFORM_COUNT
        word_id = (transform << gen.NDBITS[length]) | index
        try:
            expected = gen.transformed(length, word_id)
            mlen = len(expected)
        except RuntimeError:
            expected, mlen = None, length
        stream = gen.dictionary_stream([(length, word_id, mlen)])(mlen)
        out += record(stream) + record(b'\x01' + expected if expected is not None else b'\x00')
    open(args[2], 'wb').write(out)


def modes(args):
    data = read_records(args[0])[0]
    out = bytearray()
    for mode in (brotli.MODE_GENERIC, brotli.MODE_TEXT, brotli.MODE_FONT):
        for quality in range(12):
            out += record(brotli.compress(data, mode=mode, quality=quality))
    open(args[1], 'wb').write(out)


{'decode': decode, 'references': references, 'modes': modes}[sys.argv[1]](sys.argv[2:])
