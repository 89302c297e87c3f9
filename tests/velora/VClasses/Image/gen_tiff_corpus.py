#!/usr/bin/python3
"""Writes the TIFF test corpus into a folder, with a manifest the C++ tests read (same layout as
gen_raster_corpus.py: file, width, height, reference, rule, command; tool versions in comment lines).

Usage: gen_tiff_corpus.py OUTDIR

Sources are written by tifffile (grey 8/16, grey with alpha, RGB 8/16, RGBA) and ImageMagick (bilevel
min-is-white, and LZW with the horizontal predictor), then rewritten by libtiff's tiffcp with every
compression (none, LZW, LZW with predictor, Deflate, Deflate with predictor, PackBits), as strips and as
16 x 16 tiles, in both byte orders. The reference of each file is tifffile's raw array of that file after
tiffcp -c none has decompressed it (tifffile alone lacks the codecs), reduced as
the reader reduces it: 16-bit samples keep their most significant byte, min-is-white grey is inverted, bilevel
pixels become 0 or 255, alpha stays as stored. Each file also gets name.ifd: tiffdump's list of IFD0 entries
("tag type count" per line). Files written here cover a last strip padded to full RowsPerStrip rows; planar
RGB, palette, CMYK, YCbCr and 4-bit grey are listed with the rule "empty" (the reader refuses them).
"""
import os
import random
import re
import struct
import subprocess
import sys
import zlib

import numpy
import tifffile

CONVERT = "/usr/bin/convert"


def picture(width, height, channels, dtype, seed):
    rnd = numpy.random.default_rng(seed)
    top = 255 if dtype == numpy.uint8 else 65535
    y, x = numpy.mgrid[0:height, 0:width]
    base = numpy.stack([(x * 37 + y * 11 + c * 50) % (top + 1) for c in range(channels)], axis=-1)
    noise = rnd.integers(0, top + 1, size=base.shape)
    mixed = numpy.where((x // 5 + y // 3)[..., None] % 3 == 0, noise, base).astype(dtype)
    return mixed[..., 0] if channels == 1 else mixed


def reduce(array, photometric):
    """The reader's RGBA of a tifffile array (h, w) or (h, w, s)."""
    if array.dtype == numpy.bool_:
        array = array.astype(numpy.uint8) * 255
    elif array.dtype == numpy.uint16:
        array = (array >> 8).astype(numpy.uint8)
    if array.ndim == 2:
        array = array[..., None]
    h, w, s = array.shape
    out = numpy.empty((h, w, 4), numpy.uint8)
    if s in (1, 2):
        grey = array[..., 0]
        if photometric == 0:
            grey = 255 - grey
        out[..., 0] = out[..., 1] = out[..., 2] = grey
        out[..., 3] = array[..., 1] if s == 2 else 255
    else:
        out[..., :3] = array[..., :3]
        out[..., 3] = array[..., 3] if s == 4 else 255
    return out.tobytes()


def ifd_listing(path):
    text = subprocess.run(["tiffdump", path], check=True, capture_output=True, text=True).stdout
    entries = []
    for line in text.splitlines():
        if line.startswith("Directory 1"):
            break
        match = re.search(r"\((\d+)\) \w+ \((\d+)\) (\d+)<", line)
        if match:
            entries.append("%s %s %s" % match.groups())
    return "\n".join(entries) + "\n"


def reference(path, scratch):
    """The reduced RGBA of |path|: libtiff decompresses it (tiffcp -c none, one strip), tifffile reads the raw
    samples."""
    subprocess.run(["tiffcp", "-c", "none", "-r", "100000", path, scratch], check=True, capture_output=True)
    with tifffile.TiffFile(scratch) as tif:
        page = tif.pages[0]
        rgba = reduce(page.asarray(), int(page.photometric))
    os.remove(scratch)
    return rgba


def version(command):
    try:
        result = subprocess.run(command, capture_output=True, text=True, check=False)
        return (result.stdout or result.stderr).splitlines()[0]
    except (OSError, IndexError):
        return "unavailable"


def classic_tiff(width, height, bits, samples, photometric, strips, rows_per_strip, compression, extra=()):
    """A little-endian classic TIFF written field by field: strips, then the IFD."""
    out = bytearray(b"II*\0\0\0\0\0")
    offsets, counts = [], []
    for strip in strips:
        offsets.append(len(out))
        counts.append(len(strip))
        out += strip
    data = bytearray()
    fields = [(256, 4, [width]), (257, 4, [height]), (258, 3, [bits] * samples), (259, 3, [compression]),
              (262, 3, [photometric]), (273, 4, offsets), (277, 3, [samples]), (278, 4, [rows_per_strip]),
              (279, 4, counts)] + list(extra)
    fields.sort()
    data_at = len(out)
    entries = []
    for tag, kind, values in fields:
        size = 2 if kind == 3 else 4
        packed = b"".join(struct.pack("<H" if size == 2 else "<I", v) for v in values)
        if len(packed) <= 4:
            entries.append(struct.pack("<HHI", tag, kind, len(values)) + packed.ljust(4, b"\0"))
        else:
            entries.append(struct.pack("<HHII", tag, kind, len(values), data_at + len(data)))
            data += packed
    out += data
    if len(out) % 2:
        out += b"\0"
    struct.pack_into("<I", out, 4, len(out))
    out += struct.pack("<H", len(entries)) + b"".join(entries) + struct.pack("<I", 0)
    return bytes(out)


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    rows = []

    def path(name):
        return os.path.join(outdir, name)

    def add(name, width, height, rgba, command, rule="exact"):
        ref = "-"
        if rgba is not None:
            ref = name.rsplit(".", 1)[0] + ".rgba"
            with open(path(ref), "wb") as f:
                f.write(rgba)
        with open(path(name.rsplit(".", 1)[0] + ".ifd"), "w") as f:
            f.write(ifd_listing(path(name)))
        rows.append((name, width, height, ref, rule, command))

    width, height = 45, 37
    sources = []
    for label, channels, dtype, photometric, extra in (
            ("grey8", 1, numpy.uint8, "minisblack", {}),
            ("grey16", 1, numpy.uint16, "minisblack", {}),
            ("greyalpha8", 2, numpy.uint8, "minisblack", {"extrasamples": [2]}),
            ("rgb8", 3, numpy.uint8, "rgb", {}),
            ("rgba8", 4, numpy.uint8, "rgb", {"extrasamples": [2]}),
            ("rgb16", 3, numpy.uint16, "rgb", {})):
        name = path("_src_%s.tif" % label)
        tifffile.imwrite(name, picture(width, height, channels, dtype, len(sources)), photometric=photometric, **extra)
        sources.append((label, name, False))
    # Bilevel min-is-white and an LZW file with the horizontal predictor, both from ImageMagick.
    png = path("_src.png")
    subprocess.run([CONVERT, "-size", "%dx%d" % (width, height), "plasma:fractal", "-seed", "3", png], check=True,
                   capture_output=True)
    subprocess.run([CONVERT, png, "-monochrome", "-define", "tiff:photometric=min-is-white", path("_src_bilevel.tif")],
                   check=True, capture_output=True)
    sources.append(("bilevel", path("_src_bilevel.tif"), True))
    name = "im_rgb_lzw_predictor.tif"
    subprocess.run([CONVERT, png, "-depth", "8", "-compress", "lzw", "-define", "tiff:predictor=2", path(name)],
                   check=True, capture_output=True)
    add(name, width, height, reference(path(name), path("_plain.tif")),
        "convert -compress lzw -define tiff:predictor=2 (reference: tiffcp -c none, tifffile)")

    for label, source, bilevel in sources:
        for compression in ("none", "lzw", "lzw:2", "zip", "zip:2", "packbits"):
            if bilevel and compression.endswith(":2"):
                continue
            for layout, layout_args in (("strips", ["-r", "8"]), ("tiles", ["-t", "-w", "16", "-l", "16"])):
                for order in ("-B", "-L"):
                    name = "tiffcp_%s_%s_%s_%s.tif" % (label, compression.replace(":", "p"), layout, order[1])
                    subprocess.run(["tiffcp", "-c", compression] + layout_args + [order, source, path(name)],
                                   check=True, capture_output=True)
                    add(name, width, height, reference(path(name), path("_plain.tif")),
                        "tiffcp -c %s %s %s (reference: tiffcp -c none, tifffile)" %
                        (compression, " ".join(layout_args), order))

    # A last strip padded to full RowsPerStrip rows (Deflate), as some writers do: 10 rows, 4 per strip.
    grey = picture(13, 10, 1, numpy.uint8, 99)
    padded = numpy.vstack([grey, numpy.full((2, 13), 77, numpy.uint8)])
    strips = [zlib.compress(padded[r:r + 4].tobytes()) for r in range(0, 12, 4)]
    with open(path("py_padded_last_strip.tif"), "wb") as f:
        f.write(classic_tiff(13, 10, 8, 1, 1, strips, 4, 8))
    add("py_padded_last_strip.tif", 13, 10, reduce(grey, 1), "python Deflate strips of 4 rows, the last padded to 4")

    # Layouts the reader refuses.
    rgb = picture(8, 6, 3, numpy.uint8, 5)
    tifffile.imwrite(path("refused_planar.tif"), rgb, photometric="rgb", planarconfig="separate")
    tifffile.imwrite(path("refused_palette.tif"), picture(8, 6, 1, numpy.uint8, 6), photometric="palette",
                     colormap=numpy.tile(numpy.arange(256, dtype=numpy.uint16) * 257, (3, 1)))
    tifffile.imwrite(path("refused_cmyk.tif"), picture(8, 6, 4, numpy.uint8, 7), photometric="separated")
    with open(path("refused_ycbcr.tif"), "wb") as f:
        f.write(classic_tiff(8, 6, 8, 3, 6, [rgb.tobytes()], 6, 1))
    subprocess.run([CONVERT, png, "-colorspace", "Gray", "-depth", "4", "-compress", "none", path("refused_grey4.tif")],
                   check=True, capture_output=True)
    for name, command in (("refused_planar.tif", "tifffile planarconfig=separate"),
                          ("refused_palette.tif", "tifffile photometric=palette"),
                          ("refused_cmyk.tif", "tifffile photometric=separated"),
                          ("refused_ycbcr.tif", "python photometric 6"),
                          ("refused_grey4.tif", "convert -depth 4 Gray")):
        add(name, 0, 0, None, command, rule="empty")

    for name in os.listdir(outdir):
        if name.startswith("_"):
            os.remove(path(name))
    with open(path("manifest.tsv"), "w") as f:
        f.write("# tool libtiff: %s\n" % version(["tiffinfo", "-h"]))
        f.write("# tool tifffile: %s\n" % tifffile.__version__)
        f.write("# tool imagemagick: %s\n" % version([CONVERT, "-version"]))
        f.write("# file\twidth\theight\treference\trule\tcommand\n")
        for name, w, h, ref, rule, command in rows:
            f.write("%s\t%d\t%d\t%s\t%s\t%s\n" % (name, w, h, ref, rule, command))


if __name__ == "__main__":
    main()
