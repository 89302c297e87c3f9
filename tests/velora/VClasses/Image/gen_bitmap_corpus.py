#!/usr/bin/python3
"""Writes the BMP, ICO/CUR or PSD/PSB test corpus into a folder, with a manifest the C++ tests read (same layout
as gen_raster_corpus.py: file, width, height, reference, rule, command; tool versions in comment lines).

Usage: gen_bitmap_corpus.py OUTDIR bmp|ico|psd

Every file is encoded from known pixels or read back by an independent reader, and its reference (name.rgba,
raw RGBA) is what the format keeps of them:
- BMP: ImageMagick (BMP3 true colour, palette and monochrome, BMP with a 124-byte header and alpha bit
  fields), netpbm ppmtobmp at 1/4/8/24 bits, Pillow at 1/8/24/32 bits, and files written here with bit
  fields (16/32 bits; 40/52/56/108/124-byte headers), top-down rows and cut pixel arrays. References are the
  source pixels after the format's reductions (RGB only below 32-bit bit fields; 5-bit channels widened as
  v x 255 / 31), and bmptopnm's reading where it can read the file. ImageMagick's BMP2 (a 12-byte header) is
  listed with the rule "refused".
- ICO/CUR: icotool -c at 1/4/8/24/32 bits, with a raw PNG entry and as a cursor with a hotspot, and
  ImageMagick's ICO; the reference of entry i is icotool -x's PNG of that entry, read by Pillow. The file
  "name.list" beside each holds icotool -l's lines.
- PSD/PSB: ImageMagick's PSD and PSB, raw and PackBits, 8 and 16 bits, greyscale, RGB(A), CMYK and palette;
  the reference is psd-tools' composite channel data, reduced here: 16-bit samples keep their high byte,
  palette indices take their colour, CMYK becomes (K x C + 127) / 255 per channel.
"""
import io
import os
import random
import struct
import subprocess
import sys

from PIL import Image

from corpus_common import CONVERT, picture, version


def opaque(rgba):
    out = bytearray(rgba)
    out[3::4] = b"\xff" * (len(out) // 4)
    return bytes(out)



class Corpus:
    def __init__(self, outdir):
        self.outdir = outdir
        self.rows = []

    def path(self, name):
        return os.path.join(self.outdir, name)

    def add(self, name, width, height, rgba, command, rule="exact", reference=None):
        ref = reference or name.rsplit(".", 1)[0] + ".rgba"
        if rgba is not None:
            with open(self.path(ref), "wb") as f:
                f.write(rgba)
        self.rows.append((name, width, height, ref, rule, command))

    def run(self, args, **kwargs):
        return subprocess.run(args, check=True, capture_output=True, **kwargs)

    def source_png(self, image, name="_src.png"):
        image.save(self.path(name))
        return self.path(name)


def pnm_rgba(data):
    """RGBA bytes of a PPM/PGM/PBM image as written by netpbm (through Pillow)."""
    with Image.open(io.BytesIO(data)) as image:
        return image.convert("RGBA").tobytes()


# BMP ------------------------------------------------------------------------------------------------------


def bmp_file(width, height, bits, compression, header_size, masks, pixels, top_down=False, palette=b""):
    """A BMP file written field by field; |pixels| is the stored pixel array."""
    masks_after = compression == 3 and header_size < 52
    info = bytearray(header_size)
    struct.pack_into("<IiiHHIIiiII", info, 0, header_size, width, -height if top_down else height, 1, bits,
                     compression, len(pixels), 2835, 2835, len(palette) // 4, 0)
    if compression == 3 and not masks_after:
        struct.pack_into("<%dI" % len(masks[:4 if header_size >= 56 else 3]), info, 40,
                         *masks[:4 if header_size >= 56 else 3])
    extra = struct.pack("<3I", *masks[:3]) if masks_after else b""
    offset = 14 + header_size + len(extra) + len(palette)
    body = bytes(info) + extra + palette + pixels
    return b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, offset) + body


def expand(value, width):
    """The bit-field widening of the reader: top 8 bits, or the bits repeated downwards."""
    if width == 0:
        return 0
    if width >= 8:
        return (value >> (width - 8)) & 255
    out, filled = 0, 0
    while filled < 8:
        out = (out << width) | value
        filled += width
    return (out >> (filled - 8)) & 255


def bitfield_case(corpus, width, height, bits, header_size, masks, top_down, cut, seed):
    rnd = random.Random(seed)
    stride = (width * bits + 31) // 32 * 4
    rows = []
    expected_rows = []
    shifts = []
    for m in masks:
        shift = (m & -m).bit_length() - 1 if m else 0
        w = bin(m >> shift).count("1") if m else 0
        shifts.append((shift, w))
    has_alpha = header_size >= 56 and masks[3] != 0
    for _ in range(height):
        row = bytearray()
        expected = bytearray()
        for _ in range(width):
            v = rnd.getrandbits(bits)
            row += v.to_bytes(bits // 8, "little")
            px = [expand((v & masks[i]) >> shifts[i][0], shifts[i][1]) for i in range(3)]
            px.append(expand((v & masks[3]) >> shifts[3][0], shifts[3][1]) if has_alpha else 255)
            expected += bytes(px)
        row += bytes(stride - len(row))
        rows.append(bytes(row))
        expected_rows.append(bytes(expected))
    stored = b"".join(rows if top_down else rows[::-1])
    if cut:
        stored = stored[:len(stored) - cut]
    rgba = bytearray(b"".join(expected_rows))
    if cut:
        # Stored rows are file order; a cut removes pixels from the end of the stored array.
        have = len(stored)
        for stored_row in range(height):
            picture_row = stored_row if top_down else height - 1 - stored_row
            for x in range(width):
                need = stored_row * stride + (bits // 8) * (x + 1)
                if need > have:
                    at = (picture_row * width + x) * 4
                    rgba[at:at + 4] = b"\0\0\0\0"
    name = "py_bf%d_h%d%s%s.bmp" % (bits, header_size, "_td" if top_down else "", "_cut%d" % cut if cut else "")
    with open(corpus.path(name), "wb") as f:
        f.write(bmp_file(width, height, bits, 3, header_size, masks, stored, top_down))
    corpus.add(name, width, height, bytes(rgba),
               "python bit fields %d-bit, %d-byte header, masks %s%s%s" %
               (bits, header_size, "/".join("%x" % m for m in masks), ", top-down" if top_down else "",
                ", %d bytes cut" % cut if cut else ""))


def make_bmp(corpus):
    # ImageMagick: 40-byte true colour and palettes, a 124-byte header with alpha, and the 12-byte header of
    # BMP2 that the reader refuses.
    width, height = 37, 23
    rgba = picture(width, height, 1, False)
    source = corpus.source_png(Image.frombytes("RGBA", (width, height), rgba).convert("RGB"))
    corpus.run([CONVERT, source, "BMP3:" + corpus.path("im_bmp3_24.bmp")])
    corpus.add("im_bmp3_24.bmp", width, height, opaque(rgba), "convert RGB BMP3:")
    for label, extra in (("palette", ["-type", "Palette", "-colors", "40"]), ("mono", ["-monochrome"]),
                         ("grey16", ["-colorspace", "Gray", "-colors", "16"])):
        name = "im_bmp3_%s.bmp" % label
        corpus.run([CONVERT, source] + extra + ["-compress", "None", "BMP3:" + corpus.path(name)])
        reference = pnm_rgba(corpus.run(["bmptopnm", corpus.path(name)]).stdout)
        corpus.add(name, width, height, reference, "convert %s BMP3: (reference: bmptopnm)" % " ".join(extra))
    # Without "-compress None" a palette file is written run-length coded: it parses but decodes to nothing.
    corpus.run([CONVERT, source, "-type", "Palette", "-colors", "40", "BMP3:" + corpus.path("im_bmp3_rle8.bmp")])
    corpus.add("im_bmp3_rle8.bmp", width, height, None, "convert -type Palette BMP3: (run-length coded)",
               rule="nodecode", reference="-")
    alpha = picture(width, height, 2, True)
    corpus.run([CONVERT, corpus.source_png(Image.frombytes("RGBA", (width, height), alpha)),
                "BMP:" + corpus.path("im_bmp_v5_alpha.bmp")])
    corpus.add("im_bmp_v5_alpha.bmp", width, height, alpha, "convert RGBA BMP: (124-byte header, bit fields)")
    corpus.run([CONVERT, source, "BMP2:" + corpus.path("im_bmp2.bmp")])
    corpus.add("im_bmp2.bmp", width, height, None, "convert BMP2: (12-byte header)", rule="refused",
               reference="-")

    # netpbm's encoder at each of its depths; palettes chosen so that every depth is lossless.
    for bpp, colours in ((1, 2), (4, 16), (8, 200), (24, 0)):
        image = Image.frombytes("RGBA", (width, height), picture(width, height, 10 + bpp, False)).convert("RGB")
        if colours:
            image = image.quantize(colors=colours).convert("RGB")
        ppm = corpus.path("_src.ppm")
        image.save(ppm)
        name = "ppmtobmp_%d.bmp" % bpp
        with open(corpus.path(name), "wb") as f:
            f.write(corpus.run(["ppmtobmp", "-bpp", str(bpp), ppm]).stdout)
        expected = image.convert("RGBA").tobytes()
        if pnm_rgba(corpus.run(["bmptopnm", corpus.path(name)]).stdout) != expected:
            raise RuntimeError("bmptopnm disagrees with the source of " + name)
        corpus.add(name, width, height, expected, "ppmtobmp -bpp %d (bmptopnm agrees)" % bpp)

    # Pillow at 1, 8, 24 and 32 bits (its 32-bit files carry no alpha mask: opaque).
    for mode in ("1", "L", "P", "RGB", "RGBA"):
        rgba = picture(width, height, 20 + len(mode), mode == "RGBA")
        image = Image.frombytes("RGBA", (width, height), rgba)
        image = image.convert("RGB").quantize(colors=60) if mode == "P" else image.convert(mode)
        name = "pil_%s.bmp" % mode
        image.save(corpus.path(name))
        corpus.add(name, width, height, opaque(image.convert("RGBA").tobytes()), "PIL save mode %s" % mode)

    # Bit fields written here: 5-5-5, 5-6-5 and 4-4-4-4 at 16 bits, 8-8-8-8 and 10-10-10-2 at 32 bits,
    # several header sizes, top-down rows and cut arrays.
    cases = (
        (16, 40, (0x7C00, 0x03E0, 0x001F, 0), False, 0),
        (16, 40, (0xF800, 0x07E0, 0x001F, 0), True, 0),
        (16, 56, (0x0F00, 0x00F0, 0x000F, 0xF000), False, 0),
        (16, 108, (0xF800, 0x07E0, 0x001F, 0), False, 7),
        (32, 40, (0xFF0000, 0xFF00, 0xFF, 0), False, 0),
        (32, 52, (0xFF, 0xFF00, 0xFF0000, 0), True, 0),
        (32, 56, (0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000), False, 0),
        (32, 108, (0xFF0000, 0xFF00, 0xFF, 0xFF000000), True, 13),
        (32, 124, (0xFF0000, 0xFF00, 0xFF, 0xFF000000), False, 0),
    )
    for index, (bits, header_size, masks, top_down, cut) in enumerate(cases):
        bitfield_case(corpus, 19, 11, bits, header_size, masks, top_down, cut, 40 + index)

    # 16-bit 5-5-5 without bit fields: the truncating widening v x 255 / 31.
    rnd = random.Random(7)
    w16, h16 = 9, 5
    words = [rnd.randrange(1 << 16) for _ in range(w16 * h16)]
    stride = (w16 * 16 + 31) // 32 * 4
    stored = b"".join(b"".join(struct.pack("<H", words[y * w16 + x]) for x in range(w16)).ljust(stride, b"\0")
                      for y in range(h16))
    widen = lambda v: v * 255 // 31
    expected = bytearray()
    for y in range(h16):
        for x in range(w16):
            v = words[(h16 - 1 - y) * w16 + x]
            expected += bytes([widen((v >> 10) & 31), widen((v >> 5) & 31), widen(v & 31), 255])
    with open(corpus.path("py_555.bmp"), "wb") as f:
        f.write(bmp_file(w16, h16, 16, 0, 40, (), stored))
    corpus.add("py_555.bmp", w16, h16, bytes(expected), "python 16-bit 5-5-5, compression 0, bottom-up")


# ICO / CUR ------------------------------------------------------------------------------------------------


def make_ico(corpus):
    def sources(size, seed, colours, alpha):
        rgba = picture(size, size, seed, alpha)
        image = Image.frombytes("RGBA", (size, size), rgba)
        if colours:
            a = image.getchannel("A").point(lambda v: 255 if v > 127 else 0)
            image = image.convert("RGB").quantize(colors=colours).convert("RGBA")
            image.putalpha(a)
        name = corpus.path("_ico_%d_%d.png" % (size, seed))
        image.save(name)
        return name

    def extract(name):
        """icotool -x of every entry (one call: its -i selection misreads files holding a PNG entry), in
        directory order, as (width, height, RGBA)."""
        outdir = corpus.path("_x")
        os.makedirs(outdir, exist_ok=True)
        for old in os.listdir(outdir):
            os.remove(os.path.join(outdir, old))
        corpus.run(["icotool", "-x", "-o", outdir, corpus.path(name)])
        images = []
        for file in sorted(os.listdir(outdir), key=lambda f: int(f.rsplit("_", 2)[-2])):
            with Image.open(os.path.join(outdir, file)) as image:
                images.append((image.size[0], image.size[1], image.convert("RGBA").tobytes()))
        return images

    def add_ico(name, args, command):
        if args:
            corpus.run(["icotool", "-c", "-o", corpus.path(name)] + args)
        listing = corpus.run(["icotool", "-l", corpus.path(name)]).stdout.decode()
        with open(corpus.path(name + ".list"), "w") as f:
            f.write(listing)
        for index, (width, height, rgba) in enumerate(extract(name)):
            ref = "%s.%d.rgba" % (name, index)
            with open(corpus.path(ref), "wb") as f:
                f.write(rgba)
            corpus.add("%s#%d" % (name, index), width, height, rgba, command + " (reference: icotool -x, entry %d)" %
                       (index + 1), reference=ref)

    for bits, colours in ((1, 2), (4, 16), (8, 200), (24, 0), (32, 0)):
        png = sources(16 if bits < 8 else 24, 60 + bits, colours, True)
        add_ico("icotool_%d.ico" % bits, ["-b", str(bits), png], "icotool -c -b %d" % bits)
    add_ico("icotool_multi.ico", ["-b", "32", sources(16, 70, 0, True), "-b", "8", sources(20, 73, 100, True),
                                  "-b", "32", sources(32, 71, 0, True)], "icotool -c -b 32, -b 8, -b 32")
    add_ico("icotool_raw.ico", ["--raw=" + sources(48, 72, 0, True), "-b", "32", sources(16, 76, 0, True)],
            "icotool -c --raw=48x48.png -b 32")
    add_ico("icotool_cursor.cur", ["--cursor", "-X", "3", "-Y", "5", "-b", "32", sources(32, 74, 0, True)],
            "icotool -c --cursor -X 3 -Y 5 -b 32")
    # ImageMagick's icon writer: 16 and 256 pixels (the latter stored as PNG), from an image with alpha.
    corpus.run([CONVERT, sources(64, 75, 0, True), "-define", "icon:auto-resize=16,256",
                corpus.path("im_auto.ico")])
    add_ico("im_auto.ico", None, "convert -define icon:auto-resize=16,256")


# PSD / PSB ------------------------------------------------------------------------------------------------


def psd_reference(path):
    """The composite of a PSD/PSB file from psd-tools' channel data, reduced as the reader reduces it."""
    from psd_tools.psd import PSD
    with open(path, "rb") as f:
        psd = PSD.read(f)
    header = psd.header
    channels = psd.image_data.get_data(header, split=True)
    width, height, depth = header.width, header.height, header.depth
    pixels = width * height

    def plane(index):
        data = channels[index]
        return data[::2] if depth == 16 else data

    mode = int(header.color_mode)
    count = header.channels
    out = bytearray(4 * pixels)
    if mode in (1, 8):
        grey = plane(0)
        alpha = plane(1) if count >= 2 else b"\xff" * pixels
        for i in range(pixels):
            out[4 * i:4 * i + 4] = bytes([grey[i], grey[i], grey[i], alpha[i]])
    elif mode == 2:
        table = bytes(psd.color_mode_data.value)
        index = plane(0)
        for i in range(pixels):
            v = index[i]
            out[4 * i:4 * i + 4] = bytes([table[v], table[256 + v], table[512 + v], 255])
    elif mode == 3:
        r, g, b = plane(0), plane(1), plane(2)
        a = plane(3) if count >= 4 else b"\xff" * pixels
        for i in range(pixels):
            out[4 * i:4 * i + 4] = bytes([r[i], g[i], b[i], a[i]])
    elif mode == 4:
        c, m, y, k = plane(0), plane(1), plane(2), plane(3)
        a = plane(4) if count >= 5 else b"\xff" * pixels
        for i in range(pixels):
            out[4 * i:4 * i + 4] = bytes([(k[i] * c[i] + 127) // 255, (k[i] * m[i] + 127) // 255,
                                          (k[i] * y[i] + 127) // 255, a[i]])
    else:
        raise ValueError("mode %d" % mode)
    return width, height, bytes(out)


def make_psd(corpus):
    width, height = 45, 31
    rgb = corpus.source_png(Image.frombytes("RGBA", (width, height), picture(width, height, 90, False)).convert("RGB"),
                            "_rgb.png")
    rgba = corpus.source_png(Image.frombytes("RGBA", (width, height), picture(width, height, 91, True)), "_rgba.png")
    cases = (
        ("rgb", rgb, []),
        ("rgba", rgba, []),
        ("grey", rgb, ["-colorspace", "Gray"]),
        ("grey_alpha", rgba, ["-colorspace", "Gray"]),
        ("cmyk", rgb, ["-colorspace", "CMYK"]),
        ("palette", rgb, ["-type", "Palette", "-colors", "50"]),
        ("rgb16", rgb, ["-depth", "16", "-evaluate", "multiply", "0.9"]),
        ("cmyk16", rgb, ["-colorspace", "CMYK", "-depth", "16"]),
    )
    for label, source, extra in cases:
        for container in ("PSD", "PSB"):
            for compression in ("RLE", "None"):
                if container == "PSB" and label not in ("rgb", "rgb16", "cmyk"):
                    continue
                name = "im_%s_%s.%s" % (label, compression.lower(), container.lower())
                corpus.run([CONVERT, source] + extra + ["-compress", compression, container + ":" + corpus.path(name)])
                w, h, expected = psd_reference(corpus.path(name))
                corpus.add(name, w, h, expected, "convert %s -compress %s %s: (reference: psd-tools channels)" %
                           (" ".join(extra), compression, container))


def main():
    outdir, kind = sys.argv[1], sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    corpus = Corpus(outdir)
    {"bmp": make_bmp, "ico": make_ico, "psd": make_psd}[kind](corpus)
    for name in os.listdir(outdir):
        if name.startswith("_"):
            path = os.path.join(outdir, name)
            if os.path.isdir(path):
                for inner in os.listdir(path):
                    os.remove(os.path.join(path, inner))
                os.rmdir(path)
            else:
                os.remove(path)
    with open(corpus.path("manifest.tsv"), "w") as f:
        f.write("# tool imagemagick: %s\n" % version([CONVERT, "-version"]))
        f.write("# tool pillow: %s\n" % __import__("PIL").__version__)
        f.write("# tool netpbm: %s\n" % version(["bmptopnm", "--version"]))
        f.write("# tool icoutils: %s\n" % version(["icotool", "--version"]))
        f.write("# file\twidth\theight\treference\trule\tcommand\n")
        for name, width, height, ref, rule, command in corpus.rows:
            f.write("%s\t%d\t%d\t%s\t%s\t%s\n" % (name, width, height, ref, rule, command))


if __name__ == "__main__":
    main()
