#!/usr/bin/python3
"""Generates velora/VClasses/Content/VBrotliTables.cpp: the Brotli static dictionary, its word transforms and the
literal context lookup tables.

Nothing is copied from a decoder's source. The tables are read back out of Debian's Brotli decoder (the
python3-brotli module) by feeding it small streams that this script writes bit by bit:
  - the dictionary: one stream whose commands reference every word of every length with the identity transform,
    in order; its output is the dictionary itself (122,784 bytes);
  - the transforms: for each transform id, streams referencing three known words, from whose outputs the
    prefix, the operation and the suffix follow (the three must agree on exactly one reading);
  - the context lookup tables: streams whose literal trees each emit their own context id, after two chosen
    preceding bytes, for each of the four context modes.

Usage (with Debian's python): /usr/bin/python3 tools/gen_brotli_tables.py --out velora/VClasses/Content
"""
import io
import random

import brotli

import generator_cli

# Bits of the word index per word length (lengths 4-24); the rest of a word id selects the transform.
NDBITS = {4: 10, 5: 10, 6: 11, 7: 11, 8: 10, 9: 10, 10: 10, 11: 10, 12: 10, 13: 9, 14: 9, 15: 8, 16: 7, 17: 7,
          18: 8, 19: 7, 20: 7, 21: 6, 22: 6, 23: 5, 24: 5}
DICTIONARY_SIZE = 122784
TRANSFORM_COUNT = 121
WBITS = 16
MAX_DISTANCE = (1 << WBITS) - 16
# Copy-length codes 0-23: base lengths follow from the extra-bit counts, starting at 2.
COPY_EXTRA = [0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 7, 8, 9, 10, 24]
INSERT_EXTRA = [0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 7, 8, 9, 10, 12, 14, 24]
CODE_LENGTH_ORDER = [1, 2, 3, 4, 0, 5, 17, 6, 16, 7, 8, 9, 10, 11, 12, 13, 14, 15]
# The fixed code for code-length code lengths 0-5, as (bits in reading order, count).
CODE_LENGTH_LENGTH_CODE = {0: (0, 2), 1: (7, 4), 2: (3, 3), 3: (2, 2), 4: (1, 2), 5: (15, 4)}


def bases(extra, start):
    out, value = [], start
    for e in extra:
        out.append(value)
        value += 1 << e
    return out


COPY_BASE = bases(COPY_EXTRA, 2)
INSERT_BASE = bases(INSERT_EXTRA, 0)


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.used = 0

    def write(self, value, count):
        for i in range(count):
            if self.used == 0:
                self.out.append(0)
            self.out[-1] |= ((value >> i) & 1) << self.used
            self.used = (self.used + 1) & 7

    def code(self, code, length):  # prefix codes go most-significant bit first
        for i in range(length - 1, -1, -1):
            self.write((code >> i) & 1, 1)

    def align(self):
        self.used = 0


def complete_lengths(symbols):
    """Code lengths forming a complete prefix code over the given symbols (at least two)."""
    symbols = sorted(set(symbols))
    n = len(symbols)
    depth = max(1, (n - 1).bit_length())
    short = (1 << depth) - n  # this many symbols get depth - 1 bits
    return {s: depth - 1 if i < short else depth for i, s in enumerate(symbols)}


def canonical_codes(lengths):
    codes, code = {}, 0
    for length in range(1, 16):
        for s in sorted(s for s, l in lengths.items() if l == length):
            codes[s] = code
            code += 1
        code <<= 1
    return codes


class PrefixCode:
    def __init__(self, alphabet, symbols):
        self.alphabet = alphabet
        self.symbols = sorted(set(symbols))
        if len(self.symbols) == 1:
            self.lengths = {self.symbols[0]: 0}
        else:
            self.lengths = complete_lengths(self.symbols)
        self.codes = canonical_codes({s: l for s, l in self.lengths.items() if l > 0})

    def write_definition(self, w):
        bits = (self.alphabet - 1).bit_length()
        if len(self.symbols) <= 3:
            w.write(1, 2)
            w.write(len(self.symbols) - 1, 2)
            # Simple codes: 1 symbol 0 bits; 2 symbols 1 bit each; 3 symbols: the first listed gets 1 bit.
            order = self.symbols
            if len(order) == 3:
                short = [s for s in order if self.lengths[s] == 1][0]
                order = [short] + [s for s in order if s != short]
            for s in order:
                w.write(s, bits)
            return
        w.write(0, 2)  # complex code, no code-length lengths skipped
        used = sorted(set(self.lengths.get(s, 0) for s in range(max(self.symbols) + 1)))
        if len(used) == 1:
            cl_lengths = {used[0]: 1}
        else:
            cl_lengths = complete_lengths(used)
        if len(used) == 1:
            for s in CODE_LENGTH_ORDER:
                w.write(*CODE_LENGTH_LENGTH_CODE[cl_lengths.get(s, 0)])
        else:
            space = 32
            for s in CODE_LENGTH_ORDER:
                length = cl_lengths.get(s, 0)
                w.write(*CODE_LENGTH_LENGTH_CODE[length])
                if length:
                    space -= 32 >> length
                    if space == 0:
                        break
        cl_codes = canonical_codes(cl_lengths) if len(used) > 1 else {}
        for s in range(max(self.symbols) + 1):
            length = self.lengths.get(s, 0)
            if len(used) > 1:
                w.code(cl_codes[length], cl_lengths[length])

    def write_symbol(self, w, s):
        if self.lengths[s]:
            w.code(self.codes[s], self.lengths[s])


def write_var_count(w, n):
    if n == 1:
        w.write(0, 1)
        return
    w.write(1, 1)
    if n == 2:
        w.write(0, 3)
        return
    e = (n - 1).bit_length() - 1
    w.write(e, 3)
    w.write(n - 1 - (1 << e), e)


def write_window(w):
    assert WBITS == 16
    w.write(0, 1)


def write_mlen(w, mlen):
    value = mlen - 1
    nibbles = max(4, (value.bit_length() + 3) // 4)
    w.write(nibbles - 4, 2)
    w.write(value, 4 * nibbles)


def distance_symbol(distance):
    """Distance code and extra bits for an explicit distance with NPOSTFIX 0 and NDIRECT 0."""
    x = distance + 3
    n = x.bit_length() - 2
    b = (x >> n) & 1
    return 16 + 2 * (n - 1) + b, n, x & ((1 << n) - 1)


def copy_code(length):
    for code in range(len(COPY_BASE) - 1, -1, -1):
        if COPY_BASE[code] <= length:
            return code, length - COPY_BASE[code], COPY_EXTRA[code]


def dictionary_stream(references):
    """A stream of one meta-block whose commands are dictionary references (length, word id), inserting
    nothing, and whose length is |mlen|; returns a function of mlen."""
    commands = []
    position = 0
    for length, word_id, output_length in references:
        allowed = min(position, MAX_DISTANCE)
        code, extra, extra_bits = copy_code(length)
        symbol = (128 if code < 8 else 192) + (code & 7)
        dcode, dbits, dextra = distance_symbol(allowed + 1 + word_id)
        commands.append((symbol, extra, extra_bits, dcode, dbits, dextra))
        position += output_length

    def build(mlen):
        w = Bits()
        write_window(w)
        w.write(1, 1)  # ISLAST
        w.write(0, 1)  # ISLASTEMPTY
        write_mlen(w, mlen)
        for _ in range(3):
            write_var_count(w, 1)  # one block type per category
        w.write(0, 2)  # NPOSTFIX
        w.write(0, 4)  # NDIRECT
        w.write(0, 2)  # context mode of the literal block type
        write_var_count(w, 1)  # literal context map: one tree
        write_var_count(w, 1)  # distance context map: one tree
        literal = PrefixCode(256, [0])
        commands_code = PrefixCode(704, [c[0] for c in commands])
        distance_code = PrefixCode(64, [c[3] for c in commands])
        literal.write_definition(w)
        commands_code.write_definition(w)
        distance_code.write_definition(w)
        for symbol, extra, extra_bits, dcode, dbits, dextra in commands:
            commands_code.write_symbol(w, symbol)
            w.write(extra, extra_bits)
            distance_code.write_symbol(w, dcode)
            w.write(dextra, dbits)
        return bytes(w.out)

    return build


def decode(stream):
    try:
        return brotli.decompress(stream)
    except brotli.error:
        return None


def read_dictionary():
    references = []
    for length in range(4, 25):
        for index in range(1 << NDBITS[length]):
            references.append((length, index, length))
    dictionary = decode(dictionary_stream(references)(DICTIONARY_SIZE))
    assert dictionary is not None and len(dictionary) == DICTIONARY_SIZE
    return dictionary


def word_offset(length):
    return sum(l << NDBITS[l] for l in range(4, length))


def transformed(length, word_id):
    """Decodes one dictionary reference whose output length is unknown, trying every meta-block length."""
    build = None
    for mlen in range(1, length + 40):
        build = dictionary_stream([(length, word_id, mlen)])
        out = decode(build(mlen))
        if out is not None:
            return out
    raise RuntimeError('no output for word id %d of length %d' % (word_id, length))


def operations(word):
    ops = [(0, word), (10, word[:1].upper() + word[1:]), (11, word.upper())]
    ops += [(k, word[:-k]) for k in range(1, 10)]
    ops += [(11 + k, word[k:]) for k in range(1, 10)]
    return ops


def read_transforms(dictionary):
    length = 13
    base = word_offset(length)
    words = []
    for index in range(1 << NDBITS[length]):
        word = dictionary[base + index * length:base + (index + 1) * length]
        if word.isalpha() and word.islower() and all(word[0] != w[0] and word[-1] != w[-1] for _, w in words):
            words.append((index, word))
        if len(words) == 3:
            break
    transforms = []
    for transform in range(TRANSFORM_COUNT):
        outputs = [transformed(length, (transform << NDBITS[length]) | index) for index, _ in words]
        readings = set()
        for op in range(21):
            for split in range(len(outputs[0]) + 1):
                prefixes, suffixes, fits = set(), set(), True
                for (_, word), out in zip(words, outputs):
                    body = dict(operations(word))[op]
                    if out[split:split + len(body)] != body:
                        fits = False
                        break
                    prefixes.add(out[:split])
                    suffixes.add(out[split + len(body):])
                if fits and len(prefixes) == 1 and len(suffixes) == 1:
                    readings.add((prefixes.pop(), op, suffixes.pop()))
        if len(readings) != 1:
            raise RuntimeError('transform %d: readings %r' % (transform, readings))
        transforms.append(readings.pop())
    return transforms


def context_stream(mode, previous2, previous1):
    w = Bits()
    write_window(w)
    # Meta-block 1: two uncompressed bytes, so they become the last two bytes before the literal.
    w.write(0, 1)
    write_mlen(w, 2)
    w.write(1, 1)  # ISUNCOMPRESSED
    w.align()
    w.out += bytes([previous2, previous1])
    # Meta-block 2: one literal, read with tree = context id, each tree emitting its own number.
    w.write(1, 1)
    w.write(0, 1)
    write_mlen(w, 1)
    for _ in range(3):
        write_var_count(w, 1)
    w.write(0, 2)
    w.write(0, 4)
    w.write(mode, 2)
    write_var_count(w, 64)  # literal context map over 64 trees: the identity
    w.write(0, 1)  # no run-length codes
    identity = PrefixCode(64, range(64))
    identity.write_definition(w)
    for context in range(64):
        identity.write_symbol(w, context)
    w.write(0, 1)  # no inverse move-to-front
    write_var_count(w, 1)  # distance context map: one tree
    for context in range(64):
        PrefixCode(256, [context]).write_definition(w)
    PrefixCode(704, [8]).write_definition(w)  # insert 1, copy 2, implicit distance
    PrefixCode(64, [0]).write_definition(w)
    return bytes(w.out)


def context_id(mode, previous2, previous1):
    out = decode(context_stream(mode, previous2, previous1))
    assert out is not None and len(out) == 3
    return out[2]


def read_context_tables():
    assert context_id(2, 0, 0) == 0 and context_id(3, 0, 0) == 0
    lut0 = [context_id(2, 0, p1) for p1 in range(256)]
    lut1 = [context_id(2, p2, 0) for p2 in range(256)]
    signed = [context_id(3, 0, p1) >> 3 for p1 in range(256)]
    assert [context_id(3, p2, 0) for p2 in range(256)] == signed
    rng = random.Random(7)
    for _ in range(300):
        p1, p2 = rng.randrange(256), rng.randrange(256)
        assert context_id(0, p2, p1) == p1 & 0x3F
        assert context_id(1, p2, p1) == p1 >> 2
        assert context_id(2, p2, p1) == lut0[p1] | lut1[p2]
        assert context_id(3, p2, p1) == (signed[p1] << 3) | signed[p2]
    return lut0, lut1, signed


def c_string(data, indent='    '):
    lines, line = [], ''
    for i, byte in enumerate(data):
        if 32 <= byte < 127 and byte not in (ord('"'), ord('\\'), ord('?')):
            line += chr(byte)
        else:
            line += '\\%03o' % byte
        if (i + 1) % 64 == 0:
            lines.append(indent + '"' + line + '"')
            line = ''
    if line:
        lines.append(indent + '"' + line + '"')
    return '\n'.join(lines)


def c_numbers(values, per_line=16, indent='    '):
    rows = []
    for i in range(0, len(values), per_line):
        rows.append(indent + ', '.join(str(v) for v in values[i:i + per_line]) + ',')
    return '\n'.join(rows)


def main():
    args = generator_cli.parse_args(__doc__)
    dictionary = read_dictionary()
    # The index width per length: word id 2^NDBITS selects transform 1 (a trailing space) of word 0.
    for length in range(4, 25):
        first = dictionary[word_offset(length):word_offset(length) + length]
        assert transformed(length, 1 << NDBITS[length]) == first + b' '
    transforms = read_transforms(dictionary)
    lut0, lut1, signed = read_context_tables()

    strings = []
    for prefix, _, suffix in transforms:
        for s in (prefix, suffix):
            if s not in strings:
                strings.append(s)
    string_bytes, string_offsets = bytearray(), []
    for s in strings:
        string_offsets.append(len(string_bytes))
        string_bytes += bytes([len(s)]) + s

    with io.StringIO() as out:
        out.write('// Generated by tools/gen_brotli_tables.py from Debian\'s Brotli decoder; do not edit.\n')
        out.write('//\n// The static dictionary, the word transforms and the literal context lookup tables.\n')
        out.write('#include "velora/VClasses/Content/VBrotliTables.h"\n\n')
        out.write('const char kBrotliDictionary[kBrotliDictionarySize + 1] =\n')
        out.write(c_string(dictionary) + ';\n\n')
        out.write('const uint8_t kBrotliDictionaryIndexBits[25] = {\n')
        out.write(c_numbers([NDBITS.get(l, 0) for l in range(25)]) + '\n};\n\n')
        out.write('const uint32_t kBrotliDictionaryOffsets[25] = {\n')
        out.write(c_numbers([word_offset(l) if l >= 4 else 0 for l in range(25)], 8) + '\n};\n\n')
        out.write('// Prefix and suffix strings, each a length byte followed by its bytes.\n')
        out.write('const char kBrotliTransformStrings[%d] =\n' % (len(string_bytes) + 1))
        out.write(c_string(string_bytes) + ';\n\n')
        out.write('const VBrotliTransform kBrotliTransforms[kBrotliTransformCount] = {\n')
        for prefix, op, suffix in transforms:
            out.write('    {%d, %d, %d},\n' % (string_offsets[strings.index(prefix)], op,
                                               string_offsets[strings.index(suffix)]))
        out.write('};\n\n')
        out.write('const uint8_t kBrotliContextUtf8Previous1[256] = {\n' + c_numbers(lut0) + '\n};\n\n')
        out.write('const uint8_t kBrotliContextUtf8Previous2[256] = {\n' + c_numbers(lut1) + '\n};\n\n')
        out.write('const uint8_t kBrotliContextSigned[256] = {\n' + c_numbers(signed) + '\n};\n')
        generator_cli.write_outputs(args.out, {'VBrotliTables.cpp': out.getvalue()})


if __name__ == '__main__':
    main()
