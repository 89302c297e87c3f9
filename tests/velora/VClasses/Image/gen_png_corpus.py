#!/usr/bin/python3
"""Writes the PNG test corpus into a folder, with a manifest the C++ tests read.

Usage: gen_png_corpus.py OUTDIR [--seeds]

Files come from three encoders: a small PNG writer in this script (every colour type and depth, Adam7, a chosen
filter per row, every tRNS form, IDAT split and interleaved with other chunks), pypng's writer, ImageMagick's
`convert` (colour types, depths, forced filters through the -quality ones digit, -interlace PNG) and Pillow
(the large images). The reference pixels of every file come from pypng's Reader.asDirect(), reduced to RGBA8
the way the reader under test documents it: 16-bit samples keep their high byte, 1/2/4-bit grey is scaled by
255/85/17. Each reference is written beside its file as raw RGBA (name.rgba).

manifest.tsv: comment lines with the tool versions, then one line per file:
file, width, height, reference, rule, command. Rule "exact" means bit-exact. The two 1024 x 1024 files take
their reference from Pillow (libpng) instead, since pypng's pure-Python decoder is slow on them.

With --seeds only a few small files are written (fuzzing seeds), without references.
"""
import os
import random
import struct
import subprocess
import sys
import zlib

import png  # python3-png (pypng)

CONVERT = "/usr/bin/convert"  # Debian's ImageMagick; /usr/local/bin may hold a stand-in

CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
DEPTHS = {0: (1, 2, 4, 8, 16), 2: (8, 16), 3: (1, 2, 4, 8), 4: (8, 16), 6: (8, 16)}
ADAM7 = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2))
SIZES = ((1, 1), (2, 3), (3, 1), (5, 7), (8, 8), (9, 4), (17, 9), (31, 33), (64, 3), (100, 50), (257, 129))


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def samples(width, height, channels, depth, seed, palette_size=None):
    """Rows of sample values: smooth gradients with noisy patches, so filters and compression both work."""
    rnd = random.Random(seed)
    top = (palette_size if palette_size else 1 << depth) - 1
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            noisy = ((x // 4) + (y // 4)) % 3 == 0
            for c in range(channels):
                if noisy:
                    v = int(rnd.random() * (top + 1))
                else:
                    v = ((x * (c + 3) + y * (5 - c)) * (top + 1) // max(1, width + height)) % (top + 1)
                row.append(v)
        rows.append(row)
    return rows


def pack_row(values, depth):
    if depth == 8:
        return bytes(values)
    if depth == 16:
        return b"".join(struct.pack(">H", v) for v in values)
    out = bytearray()
    per_byte = 8 // depth
    for i in range(0, len(values), per_byte):
        byte = 0
        for k in range(per_byte):
            v = values[i + k] if i + k < len(values) else 0
            byte |= v << (8 - depth * (k + 1))
        out.append(byte)
    return bytes(out)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_rows(raw_rows, unit, choose):
    out = bytearray()
    prev = bytes(len(raw_rows[0])) if raw_rows else b""
    for index, row in enumerate(raw_rows):
        kind = choose(index)
        line = bytearray([kind])
        for i, value in enumerate(row):
            a = row[i - unit] if i >= unit else 0
            b = prev[i]
            c = prev[i - unit] if i >= unit else 0
            predicted = (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]
            line.append((value - predicted) & 0xFF)
        out += line
        prev = row
    return bytes(out)


def image_data(rows, width, height, channels, depth, interlace, choose):
    unit = max(1, channels * depth // 8)
    if not interlace:
        return filter_rows([pack_row(r, depth) for r in rows], unit, choose)
    out = b""
    for sx, sy, dx, dy in ADAM7:
        sub = []
        for y in range(sy, height, dy):
            values = []
            for x in range(sx, width, dx):
                values += rows[y][x * channels:(x + 1) * channels]
            if values:
                sub.append(pack_row(values, depth))
        if sub:
            out += filter_rows(sub, unit, choose)
    return out


def write_own(path, width, height, color_type, depth, interlace=0, filter_mode=0, trns=None, palette=None,
              split=None, between=None, seed=1):
    channels = CHANNELS[color_type]
    palette_size = len(palette) // 3 if palette else None
    rows = samples(width, height, channels, depth, seed, palette_size)
    if filter_mode == "mixed":
        choose = lambda i: i % 5
    else:
        choose = lambda i: filter_mode
    stream = zlib.compress(image_data(rows, width, height, channels, depth, interlace, choose), 6)
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0, interlace))
    if palette:
        out += chunk(b"PLTE", bytes(palette))
    if trns is not None:
        out += chunk(b"tRNS", bytes(trns))
    pieces = [stream] if not split else [stream[i:i + split] for i in range(0, len(stream), split)]
    for i, piece in enumerate(pieces):
        out += chunk(b"IDAT", piece)
        if between and i + 1 < len(pieces):
            out += chunk(between[0], between[1])
    out += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(out)


def reference(path):
    """RGBA8 bytes of the file per pypng's asDirect(), reduced as the reader documents."""
    width, height, rows, info = png.Reader(filename=path).asDirect()
    planes, depth = info["planes"], info["bitdepth"]
    grey = info["greyscale"]
    scale = {1: 255, 2: 85, 4: 17}
    out = bytearray(width * height * 4)
    for y, row in enumerate(rows):
        if depth == 16:
            row = bytes(v >> 8 for v in row)
        elif depth < 8:
            row = bytes(v * scale[depth] for v in row)
        else:
            row = bytes(row)
        line = bytearray(b"\xff" * (width * 4))
        if grey:
            for c in range(3):
                line[c::4] = row[0::planes]
            if planes == 2:
                line[3::4] = row[1::2]
        else:
            for c in range(planes):
                line[c::4] = row[c::planes]
        out[y * width * 4:(y + 1) * width * 4] = line
    return width, height, bytes(out)


def reference_pillow(path):
    """RGBA8 bytes of an 8-bit RGB or RGBA file per Pillow (libpng), for the large files."""
    from PIL import Image
    with Image.open(path) as image:
        return image.width, image.height, image.convert("RGBA").tobytes()


def version(command):
    try:
        return subprocess.run(command, capture_output=True, text=True, check=False).stdout.splitlines()[0]
    except (OSError, IndexError):
        return "unavailable"


def palette_for(depth, count, seed):
    rnd = random.Random(seed)
    return [rnd.randint(0, 255) for _ in range(3 * count)]


def main():
    outdir = sys.argv[1]
    seeds_only = "--seeds" in sys.argv[2:]
    os.makedirs(outdir, exist_ok=True)
    entries = []  # (file, command)

    def own(name, *args, **kwargs):
        path = os.path.join(outdir, name)
        write_own(path, *args, **kwargs)
        entries.append((name, "own writer " + " ".join(map(str, args)) + " " +
                        " ".join("%s=%s" % kv for kv in sorted(kwargs.items()) if kv[0] != "palette")))

    def run(name, command):
        subprocess.run(command, check=True, capture_output=True)
        entries.append((name, " ".join(os.path.basename(c) if c.startswith(outdir) else c for c in command)))

    # Every colour type and depth, plain and Adam7, each filter alone and a different filter per row.
    index = 0
    for color_type, depths in DEPTHS.items():
        for depth in depths:
            for interlace in (0, 1):
                for filter_mode in (0, 1, 2, 3, 4, "mixed"):
                    if seeds_only and (filter_mode != "mixed" or depth not in (1, 8)):
                        continue
                    width, height = SIZES[index % len(SIZES)]
                    index += 1
                    palette = palette_for(depth, min(1 << depth, 256), index) if color_type == 3 else None
                    own("ct%d_d%d_i%d_f%s_%dx%d.png" % (color_type, depth, interlace, filter_mode, width, height),
                        width, height, color_type, depth, interlace=interlace, filter_mode=filter_mode,
                        palette=palette, seed=index)
    if seeds_only:
        write_manifest(outdir, [(name, None, None, None, command) for name, command in entries], {})
        return

    # tRNS in every form: grey keys at each depth (a value that occurs), RGB keys, palette alpha tables
    # shorter than, equal to the palette, and a palette shorter than the depth allows (indices beyond it).
    for depth in (1, 2, 4, 8, 16):
        key = 1 if depth < 16 else 0x1234
        own("trns_grey_d%d.png" % depth, 33, 17, 0, depth, filter_mode="mixed", trns=struct.pack(">H", key),
            seed=depth)
    for depth in (8, 16):
        rows = samples(9, 4, 3, depth, 7)
        r, g, b = rows[0][0:3]
        own("trns_rgb_d%d.png" % depth, 9, 4, 2, depth, filter_mode=4, trns=struct.pack(">HHH", r, g, b), seed=7)
        own("trns_rgb_d%d_i1.png" % depth, 9, 4, 2, depth, interlace=1, filter_mode=4,
            trns=struct.pack(">HHH", r, g, b), seed=7)
    for depth in (1, 2, 4, 8):
        count = min(1 << depth, 256)
        for name, alpha in (("short", [0, 128]), ("full", list(range(0, 256, max(1, 256 // count)))[:count])):
            own("trns_pal_%s_d%d.png" % (name, depth), 17, 9, 3, depth, filter_mode="mixed",
                palette=palette_for(depth, count, depth), trns=alpha, seed=depth)
    own("pal_short_plte_d8.png", 20, 10, 3, 8, filter_mode=1, palette=palette_for(8, 40, 3), seed=3)

    # IDAT in one chunk, in many small ones, and interleaved with other chunks.
    for color_type, depth in ((0, 8), (2, 16), (3, 4), (6, 8)):
        palette = palette_for(depth, 1 << depth, 5) if color_type == 3 else None
        own("split_ct%d_d%d.png" % (color_type, depth), 100, 50, color_type, depth, filter_mode="mixed",
            palette=palette, split=97, seed=5)
        own("interleaved_ct%d_d%d.png" % (color_type, depth), 31, 33, color_type, depth, interlace=1,
            filter_mode="mixed", palette=palette, split=13, between=(b"tEXt", b"note\x00between"), seed=6)

    # pypng's writer.
    for name, kwargs, planes, depth in (
            ("pypng_grey2.png", dict(greyscale=True, bitdepth=2), 1, 2),
            ("pypng_rgb16_i1.png", dict(greyscale=False, bitdepth=16, interlace=True), 3, 16),
            ("pypng_ga8.png", dict(greyscale=True, alpha=True, bitdepth=8), 2, 8),
            ("pypng_rgba8_i1.png", dict(greyscale=False, alpha=True, bitdepth=8, interlace=True), 4, 8)):
        rows = samples(45, 23, planes, depth, 11)
        with open(os.path.join(outdir, name), "wb") as f:
            png.Writer(45, 23, **kwargs).write(f, rows)
        entries.append((name, "pypng Writer(45, 23, %s)" % kwargs))

    # ImageMagick: colour types and depths on real colour, grey and transparent sources, filters forced by the
    # -quality ones digit (0 none .. 4 Paeth, 5 adaptive), plain and Adam7.
    src_rgb = os.path.join(outdir, "_src_rgb.png")
    src_grey = os.path.join(outdir, "_src_grey.png")
    src_alpha = os.path.join(outdir, "_src_alpha.png")
    write_own(src_rgb, 70, 45, 2, 8, filter_mode=0, seed=21)
    write_own(src_grey, 70, 45, 0, 8, filter_mode=0, seed=22)
    write_own(src_alpha, 70, 45, 6, 8, filter_mode=0, seed=23)
    magick = 0
    for source, color_type, depth, extra in (
            (src_grey, 0, 1, ["+dither", "-posterize", "2"]), (src_grey, 0, 2, ["+dither", "-posterize", "4"]), (src_grey, 0, 4, ["+dither", "-posterize", "16"]), (src_grey, 0, 8, []),
            (src_grey, 0, 16, []), (src_rgb, 2, 8, []), (src_rgb, 2, 16, []), (src_rgb, 3, 8, ["+dither", "-colors", "200"]),
            (src_rgb, 3, 4, ["+dither", "-colors", "16"]), (src_rgb, 3, 1, ["+dither", "-colors", "2"]), (src_alpha, 4, 8, ["-colorspace", "Gray"]),
            (src_alpha, 4, 16, ["-colorspace", "Gray"]), (src_alpha, 6, 8, []), (src_alpha, 6, 16, [])):
        for interlace in ([], ["-interlace", "PNG"]):
            filter_digit = magick % 6
            magick += 1
            name = "im_ct%d_d%d_q%d%s.png" % (color_type, depth, filter_digit, "_i1" if interlace else "")
            run(name, [CONVERT, source] + extra + ["-strip", "-define", "png:color-type=%d" % color_type,
                                                   "-define", "png:bit-depth=%d" % depth,
                                                   "-quality", "9%d" % filter_digit] + interlace +
                [os.path.join(outdir, name)])
    for path in (src_rgb, src_grey, src_alpha):
        os.remove(path)

    # Pillow: the large images (adaptive filtering, zlib): gradients with noisy squares.
    from PIL import Image, ImageChops
    large = []
    for name, mode, size in (("pil_rgb_1024.png", "RGB", 1024), ("pil_rgba_1024.png", "RGBA", 1024)):
        gradient = Image.linear_gradient("L").resize((size, size))
        radial = Image.radial_gradient("L").resize((size, size))
        noise = Image.effect_noise((size, size), 40)
        mask = Image.new("L", (size, size))
        for y in range(0, size, 64):
            for x in range((y // 64) % 2 * 64, size, 128):
                mask.paste(255, (x, y, x + 64, y + 64))
        bands = [Image.composite(noise, gradient, mask), radial, ImageChops.add(gradient, radial)]
        if mode == "RGBA":
            bands.append(ImageChops.invert(gradient))
        Image.merge(mode, bands).save(os.path.join(outdir, name))
        entries.append((name, "PIL Image.save %s %dx%d" % (mode, size, size)))
        large.append(name)

    rows = []
    for name, command in entries:
        read = reference_pillow if name in large else reference
        width, height, rgba = read(os.path.join(outdir, name))
        ref = name[:-4] + ".rgba"
        with open(os.path.join(outdir, ref), "wb") as f:
            f.write(rgba)
        rows.append((name, width, height, ref, command))
    write_manifest(outdir, rows, {
        "python": sys.version.split()[0],
        "pypng": getattr(png, "__version__", "unknown"),
        "imagemagick": version([CONVERT, "-version"]),
        "pillow": __import__("PIL").__version__,
    })


def write_manifest(outdir, rows, tools):
    with open(os.path.join(outdir, "manifest.tsv"), "w") as f:
        for key, value in sorted(tools.items()):
            f.write("# tool %s: %s\n" % (key, value))
        f.write("# file\twidth\theight\treference\trule\tcommand\n")
        for name, width, height, ref, command in rows:
            f.write("%s\t%s\t%s\t%s\texact\t%s\n" % (name, width or 0, height or 0, ref or "-", command))


if __name__ == "__main__":
    main()
