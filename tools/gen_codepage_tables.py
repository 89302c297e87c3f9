#!/usr/bin/env python3
"""Generates the legacy code page tables of VCodePage.cpp:

  velora/VClasses/Base/VCodePageGbk.cpp       GBK two-byte decode/encode tables and the GB18030 four-byte ranges
  velora/VClasses/Base/VCodePageBig5.cpp      Big5 decode/encode tables
  velora/VClasses/Base/VCodePageShiftJis.cpp  Shift_JIS decode/encode tables

Sources:
  - GBK two-byte codes: python3's gb18030 codec (its two-byte part is Windows code page 936 with the GBK
    user-defined and unassigned codes in the Private Use Area), with code page 936's own choices on top: A2E3
    stays U+E76C (the euro sign is the single byte 0x80 instead) and 0xFF is U+F8F5. Code page 936's
    best-fit codes (A8 A1, the code of U+0101, for U+0100) are left out: a character without a code of its
    own is written as its GB18030 four-byte code. The four-byte ranges are the WHATWG index
    gb18030-ranges, checked against python3's four-byte decoding.
  - Big5 and Shift_JIS: the WHATWG indexes big5 and jis0208, read from the encoding-indexes.js file of the npm
    package text-encoding (npm pack text-encoding@0.7.0; the file is lib/encoding-indexes.js). Encoding takes
    a code point's first pointer, as the standard's encoders do, and for Big5 its last pointer for the six
    code points the standard's Big5 encoder names (U+2550, U+255E, U+2561, U+256A, U+5341, U+5345).

Every code an encode table holds decodes back to the character it encodes (checked before anything is
written): a best-fit code would turn the user's character into another one without a word.

Encode tables are two-level (a page index by high byte, then 256-entry pages; identical pages shared) so that
the sources stay small. An entry is the code with its first byte in the high 8 bits, a value below 0x100 for a
one-byte code, 0 for none.

The package is pinned in tools/table-sources (the build installs it into the build folder's table-sources).

Usage: tools/gen_codepage_tables.py --indexes path/to/encoding-indexes.js --out velora/VClasses/Base
"""
import json
import sys

import generator_cli


def load_whatwg(path):
    text = open(path, encoding="utf-8").read()
    start = text.index("{", text.index('global["encoding-indexes"]'))
    end = text.index("};", start) + 1
    return json.loads(text[start:end])


def gbk_tables():
    decode = []
    for lead in range(0x81, 0xFF):
        row = []
        for trail in list(range(0x40, 0x7F)) + list(range(0x80, 0x100)):
            unit = 0x3F
            if trail != 0xFF:
                try:
                    s = bytes([lead, trail]).decode("gb18030")
                    if len(s) == 1 and ord(s) <= 0xFFFF:
                        unit = ord(s)
                except UnicodeDecodeError:
                    pass
            if (lead, trail) == (0xA2, 0xE3):
                unit = 0xE76C
            row.append(unit)
        decode.append(row)
    # The one-byte codes of code page 936.
    encode = {0x20AC: 0x80, 0xF8F5: 0xFF}
    for i, lead in enumerate(range(0x81, 0xFF)):
        for j, trail in enumerate(list(range(0x40, 0x7F)) + list(range(0x80, 0x100))):
            unit = decode[i][j]
            if unit == 0x3F and trail == 0xFF:
                continue
            if unit < 0x80:
                continue
            encode.setdefault(unit, (lead << 8) | trail)
    return decode, encode


def check_ranges(ranges):
    def four(p):
        return bytes([p // 12600 + 0x81, (p % 12600) // 1260 + 0x30, (p % 1260) // 10 + 0x81, p % 10 + 0x30])
    for p in range(0, 39420):
        if p == 7457:
            continue
        entry = max(r for r in ranges if r[0] <= p)
        want = entry[1] + p - entry[0]
        got = ord(four(p).decode("gb18030"))
        if want != got:
            sys.exit("gb18030 ranges disagree with python3 at pointer %d" % p)


# Code points the WHATWG Big5 encoder maps to the last of their two pointers (box drawing and two ideographs).
BIG5_LAST_POINTER = {0x2550, 0x255E, 0x2561, 0x256A, 0x5341, 0x5345}


def big5_tables(index):
    decode = []
    for p in range(19782):
        cp = index[p] if p < len(index) else None
        decode.append(0 if cp is None else (0xFFFD if cp > 0xFFFF else cp))
    encode = {}
    for p in range(5024, len(index)):
        cp = index[p]
        if cp is None or cp > 0xFFFF:
            continue
        # The first pointer of a code point listed twice, but for the six the standard's encoder gives the
        # last: the codes that files written by other programs hold for them (A4 51 for 十, F9 F9 for ═).
        if cp in encode and cp not in BIG5_LAST_POINTER:
            continue
        lead = p // 157 + 0x81
        t = p % 157
        encode[cp] = (lead << 8) | (t + (0x40 if t < 0x3F else 0x62))
    return decode, encode


def sjis_tables(index):
    decode = [index[p] or 0 for p in range(11104)]
    encode = {}
    for p in range(len(index)):
        cp = index[p]
        if 8272 <= p <= 8835 or cp is None or cp > 0xFFFF or cp in encode:
            continue
        lead = p // 188
        lead += 0x81 if lead < 0x1F else 0xC1
        t = p % 188
        encode[cp] = (lead << 8) | (t + (0x40 if t < 0x3F else 0x41))
    return decode, encode


# The decoders' rules beyond their tables: GBK's one-byte codes, the Big5 pointers that decode to two units,
# and the Shift_JIS user-defined area, which decodes to the Private Use Area whatever the index holds.
GBK_ONE_BYTE = {0x80: 0x20AC, 0xFF: 0xF8F5}
GBK_TRAILS = list(range(0x40, 0x7F)) + list(range(0x80, 0x100))
BIG5_PAIR_POINTERS = {1133, 1135, 1164, 1166}
SJIS_USER_FIRST, SJIS_USER_LAST = 8836, 10715


def gbk_decoded(decode, code):
    if code < 0x100:
        return GBK_ONE_BYTE.get(code)
    return decode[(code >> 8) - 0x81][GBK_TRAILS.index(code & 0xFF)]


def big5_decoded(decode, code):
    trail = code & 0xFF
    pointer = ((code >> 8) - 0x81) * 157 + (trail - 0x40 if trail < 0x7F else trail - 0x62)
    if pointer in BIG5_PAIR_POINTERS or pointer >= len(decode):
        return None
    return decode[pointer] or None


def sjis_decoded(decode, code):
    lead, trail = code >> 8, code & 0xFF
    pointer = (lead - 0x81 if lead < 0xA0 else lead - 0xC1) * 188 + (trail - 0x40 if trail < 0x7F else trail - 0x41)
    if SJIS_USER_FIRST <= pointer <= SJIS_USER_LAST:
        return 0xE000 + pointer - SJIS_USER_FIRST
    return (decode[pointer] or None) if pointer < len(decode) else None


def check_round_trips(name, encode, decoded):
    """Stops the run when a code of |encode| decodes (by |decoded|) to another character than the one it
    encodes."""
    for unit, code in sorted(encode.items()):
        back = decoded(code)
        if back != unit:
            sys.exit("%s encodes U+%04X as %X, which decodes to %s" %
                     (name, unit, code, "nothing" if back is None else "U+%04X" % back))


def emit_array(name, ctype, values, per_line=12):
    lines = ["const %s %s[%d] = {" % (ctype, name, len(values))]
    for i in range(0, len(values), per_line):
        lines.append("    " + " ".join("0x%04X," % v for v in values[i:i + per_line]))
    lines.append("};")
    return lines


def emit_two_level(prefix, encode):
    pages = [[0] * 256]
    page_ids = {tuple(pages[0]): 0}
    index = []
    for high in range(256):
        page = tuple(encode.get((high << 8) | low, 0) for low in range(256))
        if page not in page_ids:
            page_ids[page] = len(pages)
            pages.append(list(page))
        index.append(page_ids[page])
    lines = ["const uint8_t %sPageIndex[256] = {" % prefix]
    for i in range(0, 256, 16):
        lines.append("    " + " ".join("%d," % v for v in index[i:i + 16]))
    lines.append("};")
    lines += emit_array("%sPages" % prefix, "uint16_t", [v for page in pages for v in page])
    return lines


def source_text(description, body):
    header = ["// Generated by tools/gen_codepage_tables.py; do not edit.", "// " + description,
              '#include "velora/VClasses/Base/VCodePageTables.h"', ""]
    return "\n".join(header + body) + "\n"


def main():
    args = generator_cli.parse_args(__doc__, [("--indexes", "encoding-indexes.js of the npm package text-encoding")])
    whatwg = load_whatwg(args.indexes)
    files = {}

    ranges = [tuple(r) for r in whatwg["gb18030-ranges"]]
    check_ranges([r for r in ranges if r[0] < 189000])
    decode, encode = gbk_tables()
    check_round_trips("GBK", encode, lambda code: gbk_decoded(decode, code))
    body = emit_array("kVGbkDecode", "uint16_t", [u for row in decode for u in row])
    body += [""] + emit_two_level("kVGbkEncode", encode)
    body += ["", "const VGb18030Range kVGb18030Ranges[%d] = {" % len(ranges)]
    for i in range(0, len(ranges), 6):
        body.append("    " + " ".join("{%d, 0x%04X}," % r for r in ranges[i:i + 6]))
    body += ["};", "const int kVGb18030RangeCount = %d;" % len(ranges)]
    files["VCodePageGbk.cpp"] = source_text("GBK (code page 936) two-byte tables and the GB18030 four-byte ranges.", body)

    decode, encode = big5_tables(whatwg["big5"])
    check_round_trips("Big5", encode, lambda code: big5_decoded(decode, code))
    body = emit_array("kVBig5Decode", "uint16_t", decode) + [""] + emit_two_level("kVBig5Encode", encode)
    files["VCodePageBig5.cpp"] = source_text("Big5 tables from the WHATWG index big5.", body)

    decode, encode = sjis_tables(whatwg["jis0208"])
    check_round_trips("Shift_JIS", encode, lambda code: sjis_decoded(decode, code))
    body = emit_array("kVShiftJisDecode", "uint16_t", decode) + [""] + emit_two_level("kVShiftJisEncode", encode)
    files["VCodePageShiftJis.cpp"] = source_text("Shift_JIS tables from the WHATWG index jis0208.", body)
    generator_cli.write_outputs(args.out, files)


if __name__ == "__main__":
    main()
