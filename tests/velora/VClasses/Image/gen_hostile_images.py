#!/usr/bin/python3
"""Writes small hostile image files into a folder, with a manifest the C++ tests, the benchmark and the fuzz
seeds read.

Usage: gen_hostile_images.py OUTDIR

Each file costs little to store but asks a decoder for a lot of work: a picture of up to 2^28 pixels announced
by a few hundred bytes (lossy WebP, sequential and progressive JPEG, BMP, raw and run-length TGA), a
progressive JPEG whose hundreds of scans each walk every block of the picture, and an icon whose directory
names one expensive broken payload 256 times. A sound reader refuses each, or decodes it with work bounded by
the data.

manifest.tsv: file, announced width, announced height, "-", rule ("refused": the decode must fail;
"bounded": either answer, within the resource bound), description.
"""
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "..", "..", "data")


def fixture(folder, name):
    with open(os.path.join(DATA, folder, name), "rb") as f:
        return bytearray(f.read())


def segment(marker, payload):
    return bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + bytes(payload)


def with_jpeg_size(data, marker, width, height):
    """The JPEG file with its frame header (|marker|) announcing |width| x |height|."""
    at = 2
    while at + 4 <= len(data):
        if data[at] != 0xFF:
            break
        code = data[at + 1]
        length = struct.unpack(">H", data[at + 2:at + 4])[0]
        if code == marker:
            data[at + 5:at + 9] = struct.pack(">HH", height, width)
            return data
        at += 2 + length
    raise ValueError("no frame header")


def stuffed(bits):
    """The entropy-coded bytes of a bit string ('0'/'1'), padded with ones, with 0xFF stuffed."""
    bits += "1" * (-len(bits) % 8)
    out = bytearray()
    for i in range(0, len(bits), 8):
        byte = int(bits[i:i + 8], 2)
        out.append(byte)
        if byte == 0xFF:
            out.append(0)
    return bytes(out)


def progressive_scans(side, scans):
    """A grey progressive file of |side| x |side| pixels: a DC scan of one-bit codes for every block, then
    |scans| AC refinement scans over the whole band whose end-of-band runs of 32,767 blocks cover the picture
    with a few bytes each, so that each scan walks every coefficient of every block."""
    blocks = (side // 8) ** 2
    out = bytearray(b"\xff\xd8")
    out += segment(0xDB, b"\x00" + bytes([1] * 64))
    out += segment(0xC2, struct.pack(">BHHB", 8, side, side, 1) + b"\x01\x11\x00")
    # DC table 0: the category 0 as the one-bit code 0. AC table 0: an end-of-band run of 2^14 plus 14 bits.
    counts_one = bytes([1] + [0] * 15)
    out += segment(0xC4, b"\x00" + counts_one + b"\x00")
    out += segment(0xC4, b"\x10" + counts_one + b"\xe0")
    out += segment(0xDA, b"\x01\x01\x00\x00\x00\x00") + stuffed("0" * blocks)
    runs = -(-blocks // 32767)
    for _ in range(scans):
        out += segment(0xDA, b"\x01\x01\x00\x01\x3f\x10") + stuffed(("0" + "1" * 14) * runs)
    return bytes(out + b"\xff\xd9")


def webp(payload):
    chunk = b"VP8 " + struct.pack("<I", len(payload)) + bytes(payload) + b"\x00" * (len(payload) & 1)
    return b"RIFF" + struct.pack("<I", 4 + len(chunk)) + b"WEBP" + chunk


def bmp(width, height, pixel_bytes):
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, 0, 2835, 2835, 0, 0)
    offset = 14 + len(header)
    return b"BM" + struct.pack("<IHHI", offset + pixel_bytes, 0, 0, offset) + header + bytes(pixel_bytes)


def tga(image_type, width, height, data):
    return struct.pack("<BBBHHBHHHHBB", 0, 0, image_type, 0, 0, 0, 0, 0, width, height, 24, 0x20) + data


def png_chunk(kind, payload):
    return struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", zlib.crc32(kind + payload))


def broken_png(side):
    """An RGBA PNG of |side| x |side| whose rows are all zeros except that the last one names filter type 5,
    which does not exist: every byte inflates before the picture is found broken."""
    row = side * 4 + 1
    raw = bytes(row * (side - 1)) + b"\x05" + bytes(row - 1)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0)) +
            png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))


def icon(payload, entries):
    """An icon whose |entries| directory entries all point at the one |payload|."""
    offset = 6 + 16 * entries
    directory = b"".join(struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(payload), offset) for _ in range(entries))
    return struct.pack("<HHH", 0, 1, entries) + directory + payload


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = []

    # Each shape twice: at the size the issue was seen with (which only the resource bound would otherwise
    # stop), and at a size whose full decode fits in the bound, so that a reader decoding it from nothing
    # is seen doing so.
    for tag, side, tga_width in (("huge", 16000, 65535), ("fit", 4096, 8192)):
        vp8 = fixture("vp8", "pixel-1x1.vp8")
        vp8_side = min(side, 16383)
        vp8[6:10] = struct.pack("<HH", vp8_side, vp8_side)
        files.append(("vp8-%s.webp" % tag, webp(vp8), vp8_side, vp8_side, "refused",
                      "lossy WebP of 62 bytes announcing %d x %d" % (vp8_side, vp8_side)))
        files.append(("jpeg-seq-%s.jpg" % tag, with_jpeg_size(fixture("jpeg", "seq-gray.jpg"), 0xC0, side, side),
                      side, side, "refused", "sequential JPEG of 544 bytes announcing %d x %d" % (side, side)))
        files.append(("jpeg-prog-%s.jpg" % tag, with_jpeg_size(fixture("jpeg", "prog420.jpg"), 0xC2, side, side),
                      side, side, "refused", "progressive JPEG of 799 bytes announcing %d x %d" % (side, side)))
        files.append(("bmp-%s.bmp" % tag, bmp(side, side, 120), side, side, "refused",
                      "BMP of 174 bytes announcing %d x %d" % (side, side)))
        files.append(("tga-raw-%s.tga" % tag, tga(2, tga_width, 1024, bytes(100)), tga_width, 1024, "refused",
                      "raw TGA of 118 bytes announcing %d x 1024" % tga_width))
        files.append(("tga-rle-%s.tga" % tag, tga(10, tga_width, 1024, b"\xff\x00\x00\x00" * 25), tga_width, 1024,
                      "refused", "run-length TGA of 118 bytes announcing %d x 1024" % tga_width))
    files.append(("jpeg-prog-scans.jpg", progressive_scans(4096, 511), 4096, 4096, "bounded",
                  "progressive JPEG whose 511 refinement scans each walk every coefficient"))
    files.append(("ico-shared-broken.ico", icon(broken_png(4096), 256), 4096, 4096, "refused",
                  "icon whose 256 entries name one broken 4096 x 4096 PNG"))

    lines = []
    for name, data, width, height, rule, description in files:
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        lines.append("\t".join([name, str(width), str(height), "-", rule, description]))
    with open(os.path.join(out, "manifest.tsv"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
