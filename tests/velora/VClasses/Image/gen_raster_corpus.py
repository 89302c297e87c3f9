#!/usr/bin/python3
"""Writes the QOI, TGA, LZW and GIF test corpus into a folder, with a manifest the C++ tests read (same layout as
gen_png_corpus.py: file, width, height, reference, rule, command; tool versions in comment lines).

Usage: gen_raster_corpus.py OUTDIR

Every file is encoded from known pixels, and its reference (name.rgba, raw RGBA) is those pixels after the
reductions the format makes: RGB sources get alpha 255, grey sources R = G = B, palette sources their palette
colours, 15/16-bit pixels keep 5 bits per channel widened as (v x 255 + 15) / 31. Encoders: qoiconv (the QOI
reference), Pillow and ImageMagick (TGA raw and run-length, true colour, grey, palette), and this script for
16-bit and 15-bit TGA pixels, colour maps with a first entry and bottom-up/top-down orders; gifsicle for
GIF files at every optimisation level, interlaced, with fewer colours, a transparent colour, a larger logical
screen and a frame position (references: Pillow's frame-0 indices and RGBA, giftext's block list). ImageMagick's TGA
files take their reference from Pillow's reader instead (see below).
"""
import io
import os
import random
import struct
import subprocess
import sys

from PIL import Image

from corpus_common import CONVERT, picture, version


def gif_frame_stream(data):
    """The minimum code size byte and the joined data sub-blocks of the first image in a GIF file."""
    position = 13
    if data[10] & 0x80:
        position += 3 << ((data[10] & 7) + 1)
    while data[position] != 0x2C:
        if data[position] != 0x21:
            raise ValueError("unexpected block")
        position += 2
        while data[position]:
            position += data[position] + 1
        position += 1
    flags = data[position + 9]
    position += 10
    if flags & 0x80:
        position += 3 << ((flags & 7) + 1)
    out = bytearray([data[position]])
    position += 1
    while data[position]:
        out += data[position + 1:position + 1 + data[position]]
        position += data[position] + 1
    return bytes(out)



def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    rows = []

    def add(name, width, height, rgba, command, rule="exact"):
        ref = name.rsplit(".", 1)[0] + ".rgba"
        with open(os.path.join(outdir, ref), "wb") as f:
            f.write(rgba)
        rows.append((name, width, height, ref, command, rule))

    def path(name):
        return os.path.join(outdir, name)

    # QOI through the reference encoder, from RGB and RGBA sources of several sizes.
    for index, (width, height, alpha) in enumerate(((1, 1, False), (7, 3, True), (64, 64, False), (65, 33, True),
                                                    (200, 120, True), (300, 200, False))):
        rgba = picture(width, height, index, alpha)
        image = Image.frombytes("RGBA", (width, height), rgba)
        if not alpha:
            image = image.convert("RGB")
        source = path("_qoi_src%d.png" % index)
        image.save(source)
        name = "qoiconv_%dx%d_%s.qoi" % (width, height, "rgba" if alpha else "rgb")
        subprocess.run(["qoiconv", source, path(name)], check=True, capture_output=True)
        os.remove(source)
        add(name, width, height, rgba, "qoiconv %s.png %s" % (image.mode, name))

    # TGA through Pillow and ImageMagick: true colour, alpha, grey and palette, raw and run-length.
    for index, (mode, rle) in enumerate((("RGB", False), ("RGB", True), ("RGBA", False), ("RGBA", True),
                                          ("L", False), ("L", True), ("P", False), ("P", True))):
        width, height = (37, 21) if index % 2 else (64, 40)
        rgba = picture(width, height, 10 + index, mode == "RGBA")
        image = Image.frombytes("RGBA", (width, height), rgba).convert(mode if mode != "P" else "RGB")
        if mode == "P":
            image = image.quantize(colors=50)
        expected = image.convert("RGBA").tobytes()
        name = "pil_%s_%s.tga" % (mode, "rle" if rle else "raw")
        image.save(path(name), rle=rle)
        add(name, width, height, expected, "PIL save %s rle=%s" % (mode, rle))
    for index, (extra, compress) in enumerate(((["-type", "TrueColor"], "None"), (["-type", "TrueColor"], "RLE"),
                                               (["-type", "TrueColorAlpha"], "RLE"),
                                               (["-type", "Grayscale"], "None"), (["-type", "Grayscale"], "RLE"))):
        width, height = 45, 30
        alpha = "Alpha" in extra[1]
        rgba = picture(width, height, 30 + index, alpha)
        image = Image.frombytes("RGBA", (width, height), rgba)
        if extra[1] == "Grayscale":
            image = image.convert("L")
        elif not alpha:
            image = image.convert("RGB")
        source = path("_tga_src.png")
        image.save(source)
        name = "im_%s_%s.tga" % (extra[1], compress)
        subprocess.run([CONVERT, source] + extra + ["-compress", compress, path(name)], check=True,
                       capture_output=True)
        os.remove(source)
        # ImageMagick 6 stores these rows in the opposite order from its source while marking them
        # bottom-up; Pillow's reader is the reference for its files.
        with Image.open(path(name)) as written:
            expected = written.convert("RGBA").tobytes()
        add(name, width, height, expected,
            "convert %s %s -compress %s (reference: Pillow)" % (image.mode, " ".join(extra), compress))

    # 15/16-bit pixels and colour maps written here.
    rnd = random.Random(5)
    width, height = 13, 6
    words = [rnd.randrange(1 << 16) for _ in range(width * height)]
    widen = lambda v: (v * 255 + 15) // 31
    expected = bytearray()
    for y in range(height):  # bottom-up file: file row height-1-y is picture row y
        for x in range(width):
            w = words[(height - 1 - y) * width + x]
            expected += bytes([widen((w >> 10) & 31), widen((w >> 5) & 31), widen(w & 31), 255])
    for depth in (15, 16):
        header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, depth, 0)
        name = "py_%dbit.tga" % depth
        with open(path(name), "wb") as f:
            f.write(header + b"".join(struct.pack("<H", w) for w in words))
        add(name, width, height, bytes(expected), "python A1R5G5B5 %d-bit bottom-up" % depth)
    first, count = 5, 20
    colours = [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(count)]
    for bits in (24, 32):
        indices = [first + rnd.randrange(count) for _ in range(width * height)]
        entries = b"".join(bytes([b, g, r] + ([a] if bits == 32 else [])) for r, g, b, a in colours)
        header = struct.pack("<BBBHHBHHHHBB", 4, 1, 1, first, count, bits, 0, 0, width, height, 8, 0x20)
        name = "py_map%d.tga" % bits
        with open(path(name), "wb") as f:
            f.write(header + b"abcd" + entries + bytes(indices))
        expected = b"".join(bytes([colours[i - first][0], colours[i - first][1], colours[i - first][2],
                                   colours[i - first][3] if bits == 32 else 255]) for i in indices)
        add(name, width, height, expected, "python colour map %d-bit, first entry %d, top-down" % (bits, first))

    # Colour maps of 15- and 16-bit entries (A1R5G5B5, no attribute bits), referenced by Pillow's reading of
    # the 16-bit form (its 15-bit map reading is wrong; the entries are the same bytes), and ImageMagick's
    # colour-mapped files (24-bit maps), referenced by Pillow.
    map_words = [rnd.randrange(1 << 16) for _ in range(count)]
    indices = bytes(first + rnd.randrange(count) for _ in range(width * height))
    for bits in (16, 15):
        header = struct.pack("<BBBHHBHHHHBB", 0, 1, 1, first, count, bits, 0, 0, width, height, 8, 0x20)
        name = "py_map%d.tga" % bits
        with open(path(name), "wb") as f:
            f.write(header + b"".join(struct.pack("<H", w) for w in map_words) + indices)
        if bits == 16:
            with Image.open(path(name)) as written:
                expected = written.convert("RGBA").tobytes()
        # Pillow widens 5-bit values truncating, the reader rounding (as for 15/16-bit pixels): one apart.
        add(name, width, height, expected, "python colour map %d-bit, first entry %d (reference: Pillow, 16-bit)"
            % (bits, first), "max=1 mean=0.5")
    for kind in ("Palette", "PaletteAlpha"):
        rgba = picture(45, 30, 70, kind == "PaletteAlpha")
        source = path("_tga_src.png")
        Image.frombytes("RGBA", (45, 30), rgba).save(source)
        name = "im_%s.tga" % kind
        subprocess.run([CONVERT, source, "-type", kind, path(name)], check=True, capture_output=True)
        os.remove(source)
        with Image.open(path(name)) as written:
            expected = written.convert("RGBA").tobytes()
        add(name, 45, 30, expected, "convert -type %s (reference: Pillow)" % kind)

    # LZW streams cut out of Pillow's GIF files (frame 0's data sub-blocks joined, the minimum code size as a
    # first byte) and libtiff's LZW strips (through Pillow); the reference is the decoded bytes Pillow gives:
    # the palette indices, or the raw grey samples of the single strip.
    for index, (width, height, colours) in enumerate(((16, 16, 4), (120, 80, 256), (300, 200, 64), (7, 3, 2))):
        rgba = picture(width, height, 50 + index, False)
        image = Image.frombytes("RGBA", (width, height), rgba).convert("RGB").quantize(colors=colours)
        gif = path("_lzw.gif")
        image.save(gif, interlace=False)
        with open(gif, "rb") as f:
            data = f.read()
        os.remove(gif)
        with Image.open(io.BytesIO(data)) as decoded:
            indices = decoded.tobytes()
        name = "pil_%dx%d_%d.giflzw" % (width, height, colours)
        with open(path(name), "wb") as f:
            f.write(gif_frame_stream(data))
        add(name, len(indices), 1, indices, "PIL GIF frame 0 LZW data, %d colours (reference: Pillow's indices)" % colours)
    for index, (width, height) in enumerate(((64, 40), (200, 150), (5, 5))):
        rgba = picture(width, height, 60 + index, False)
        image = Image.frombytes("RGBA", (width, height), rgba).convert("L")
        tif = path("_lzw.tif")
        image.save(tif, compression="tiff_lzw", tiffinfo={278: height})
        with Image.open(tif) as written:
            offsets, counts = written.tag_v2[273], written.tag_v2[279]
            samples = written.tobytes()
        with open(tif, "rb") as f:
            data = f.read()
        os.remove(tif)
        if len(offsets) != 1:
            continue
        name = "libtiff_%dx%d.tifflzw" % (width, height)
        with open(path(name), "wb") as f:
            f.write(data[offsets[0]:offsets[0] + counts[0]])
        add(name, len(samples), 1, samples, "libtiff LZW strip through PIL (reference: Pillow's samples)")

    # GIF files from Pillow (plain and interlaced, with a transparent index) and ImageMagick; the reference is
    # Pillow's reading of frame 0 as RGBA.
    for index, (width, height, colours, interlace, transparency) in enumerate(
            ((40, 30, 16, False, None), (61, 47, 200, True, None), (33, 20, 8, False, 3), (9, 10, 4, True, 1))):
        rgba = picture(width, height, 70 + index, False)
        image = Image.frombytes("RGBA", (width, height), rgba).convert("RGB").quantize(colors=colours)
        name = "pil_%dx%d_%d%s%s.gif" % (width, height, colours, "_i" if interlace else "",
                                         "_t%d" % transparency if transparency is not None else "")
        options = {"interlace": interlace}
        if transparency is not None:
            options["transparency"] = transparency
        image.save(path(name), **options)
        with Image.open(path(name)) as written:
            expected = written.convert("RGBA").tobytes()
        add(name, width, height, expected, "PIL GIF %s (reference: Pillow)" % options)
    for extra in ([], ["-interlace", "GIF"]):
        rgba = picture(50, 35, 80, False)
        source = path("_gif_src.png")
        Image.frombytes("RGBA", (50, 35), rgba).convert("RGB").save(source)
        name = "im_50x35%s.gif" % ("_i" if extra else "")
        subprocess.run([CONVERT, source, "+dither", "-colors", "64"] + extra + [path(name)], check=True,
                       capture_output=True)
        os.remove(source)
        with Image.open(path(name)) as written:
            expected = written.convert("RGBA").tobytes()
        add(name, 50, 35, expected, "convert +dither -colors 64 %s (reference: Pillow)" % " ".join(extra))

    # gifsicle's writer at every optimisation level and with interlacing, fewer colours, a transparent colour,
    # a larger logical screen and a frame position. References: Pillow's frame-0 palette indices cropped to the
    # frame (name.idx) and its RGBA of the same rectangle, and giftext's block list (name.blocks, one line per
    # block: "extension LABEL", "image LEFT TOP WIDTH HEIGHT interlaced|plain", "trailer").
    rgba = picture(47, 29, 90, False)
    source = path("_gifsicle_src.gif")
    Image.frombytes("RGBA", (47, 29), rgba).convert("RGB").quantize(colors=100).save(source, interlace=False)
    for label, options in (("O0", ["-O0"]), ("O1", ["-O1"]), ("O2", ["-O2"]), ("O3", ["-O3"]),
                           ("interlace", ["--interlace"]), ("colors16", ["--colors", "16"]),
                           ("transparent", ["--transparent", "5"]),
                           ("screen", ["--logical-screen", "60x40", "--position", "7,5"]),
                           ("all", ["-O2", "--interlace", "--colors", "32", "--transparent", "3",
                                    "--logical-screen", "50x35", "--position", "2,3"])):
        name = "gifsicle_%s.gif" % label
        subprocess.run(["gifsicle"] + options + [source, "-o", path(name)], check=True, capture_output=True)
        with Image.open(path(name)) as written:
            extent = written.dispose_extent
            frame = written.crop(extent)
            indices = frame.tobytes()
            expected = written.convert("RGBA").crop(extent).tobytes()
        base = name.rsplit(".", 1)[0]
        with open(path(base + ".idx"), "wb") as f:
            f.write(indices)
        text = subprocess.run(["giftext", path(name)], check=True, capture_output=True, text=True).stdout
        blocks = []
        for line in text.splitlines():
            line = line.strip()
            if "Ext Code = " in line:
                blocks.append("extension %d" % int(line.split("Ext Code = ")[1].split()[0]))
            elif line.startswith("Image Size - "):
                fields = dict(part.split(" = ") for part in line[len("Image Size - "):].rstrip(".").split(", "))
                blocks.append("image %s %s %s %s" % (fields["Left"], fields["Top"], fields["Width"], fields["Height"]))
            elif line == "Image is Interlaced.":
                blocks[-1] += " interlaced"
            elif line == "Image is Non Interlaced.":
                blocks[-1] += " plain"
            elif line == "GIF file terminated normally.":
                blocks.append("trailer")
        with open(path(base + ".blocks"), "w") as f:
            f.write("\n".join(blocks) + "\n")
        add(name, extent[2] - extent[0], extent[3] - extent[1], expected,
            "gifsicle %s (reference: Pillow's frame 0, giftext's blocks)" % " ".join(options))
    os.remove(source)

    with open(path("manifest.tsv"), "w") as f:
        f.write("# tool imagemagick: %s\n" % version([CONVERT, "-version"]))
        f.write("# tool pillow: %s\n" % __import__("PIL").__version__)
        f.write("# tool qoiconv: Debian package qoi\n")
        f.write("# tool gifsicle: %s\n" % version(["gifsicle", "--version"]))
        f.write("# file\twidth\theight\treference\trule\tcommand\n")
        for name, width, height, ref, command, rule in rows:
            f.write("%s\t%d\t%d\t%s\t%s\t%s\n" % (name, width, height, ref, rule, command))


if __name__ == "__main__":
    main()
