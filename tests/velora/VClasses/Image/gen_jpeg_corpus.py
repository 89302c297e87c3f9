#!/usr/bin/python3
"""Writes the JPEG test corpus into a folder, with a manifest the C++ tests read.

Usage: gen_jpeg_corpus.py OUTDIR [--fixtures]

Source pictures (PPM and PGM, photo-like: smooth gradients, soft texture and a few hard edges) are encoded by
Debian's cjpeg with the options the reader must handle: qualities 10 to 100, greyscale, every sampling layout
(including 4:1:1 and chroma with unequal factors), RGB files (components 'R', 'G', 'B'), restart intervals in rows and in blocks, optimised and
baseline tables, 16-bit quantisation tables (an extended sequential frame), progressive files with the default
and with hand-written scan scripts (spectral selection only; successive approximation); jpegtran rewrites some
as progressive, with restarts, or with comment and APP segments copied; ImageMagick writes four-component YCCK
and Pillow four-component CMYK, both with Adobe's inverted samples.

The reference pixels of every file come from `djpeg -dct int -nosmooth` (raw RGBA, name.rgba); CMYK and YCCK
files, which djpeg cannot write as RGB, take Pillow's conversion to RGB. Where TurboJPEG supports the layout, libturbojpeg's decoded component planes are written as
name.planes (per component: u32 width, u32 height, then the samples). The file list is manifest.tsv: comment
lines with tool versions, then file, width, height, reference, rule, command.

Rules: "max=N mean=M" and "psnr=N" as in the C++ helper, several joined by ';'; "tableconv" marks layouts that
take the table converter (identical to djpeg wherever the planes agree, within 2 elsewhere).

With --fixtures only the small files committed under tests/data/jpeg are written, with their djpeg references
as PPM/PGM.
"""
import ctypes
import os
import random
import struct
import subprocess
import sys

from corpus_common import version

CONVERT = "/usr/bin/convert"  # Debian's ImageMagick; /usr/local/bin may hold a stand-in

SIZES = ((1, 1), (2, 3), (7, 5), (8, 8), (9, 17), (16, 16), (17, 9), (33, 31), (64, 48), (100, 75), (257, 129))

# (name, cjpeg options, colour source); every option set runs over a few sizes.
CJPEG_CASES = (
    ("q10", ["-quality", "10"], True),
    ("q50", ["-quality", "50"], True),
    ("q75", ["-quality", "75"], True),
    ("q90", ["-quality", "90"], True),
    ("q100", ["-quality", "100"], True),
    ("gray", ["-grayscale", "-quality", "85"], True),
    ("pgm", ["-quality", "80"], False),
    ("s1x1", ["-sample", "1x1"], True),
    ("s2x1", ["-sample", "2x1"], True),
    ("s1x2", ["-sample", "1x2"], True),
    ("s2x2", ["-sample", "2x2"], True),
    ("s4x1", ["-sample", "4x1"], True),
    ("s4x2", ["-sample", "4x2"], True),
    ("s2x2c21", ["-sample", "2x2,2x1,1x1"], True),
    ("s1x1c22", ["-sample", "1x1,2x2,2x2"], True),
    ("s2x2c12", ["-sample", "2x2,1x2,1x2"], True),
    ("rst1", ["-restart", "1"], True),
    ("rst3b", ["-restart", "3B"], True),
    ("rst1gray", ["-grayscale", "-restart", "2B"], True),
    ("opt", ["-optimize", "-quality", "60"], True),
    ("baseline", ["-baseline", "-quality", "5"], True),
    ("q16", ["-qtables", "@QTABLES@", "-qslots", "0,1,1"], True),
    ("prog", ["-progressive"], True),
    ("prog444", ["-progressive", "-sample", "1x1", "-quality", "95"], True),
    ("prog422", ["-progressive", "-sample", "2x1"], True),
    ("progray", ["-progressive", "-grayscale"], True),
    ("progrst", ["-progressive", "-restart", "1"], True),
    ("progopt", ["-progressive", "-optimize", "-quality", "30"], True),
    ("spectral", ["-scans", "@SPECTRAL@"], True),
    ("approx", ["-scans", "@APPROX@"], True),
    ("approx411", ["-scans", "@APPROX@", "-sample", "4x1"], True),
    ("rgb", ["-rgb", "-quality", "90"], True),
    ("rgbsub", ["-rgb", "-sample", "2x1,1x1,1x2"], True),
    ("rgbprog", ["-rgb", "-progressive"], True),
)

# Spectral selection only: DC of all components, then bands per component.
SPECTRAL = "0,1,2: 0-0, 0, 0;\n0: 1-5, 0, 0;\n0: 6-63, 0, 0;\n1: 1-63, 0, 0;\n2: 1-20, 0, 0;\n2: 21-63, 0, 0;\n"
# Successive approximation over DC and AC, two refinements deep.
APPROX = ("0,1,2: 0-0, 0, 2;\n0: 1-9, 0, 2;\n0: 10-63, 0, 2;\n1: 1-63, 0, 1;\n2: 1-63, 0, 1;\n"
          "0,1,2: 0-0, 2, 1;\n0: 1-63, 2, 1;\n0,1,2: 0-0, 1, 0;\n0: 1-63, 1, 0;\n1: 1-63, 1, 0;\n2: 1-63, 1, 0;\n")
# Two 16-bit tables: the file becomes an extended sequential (SOF1) frame.
QTABLES = " ".join(str(300 + 7 * i) for i in range(64)) + "\n" + " ".join(str(1 + (i % 9) * 40) for i in range(64)) + "\n"


def source_rgb(width, height, seed):
    """Photo-like RGB: gradients, soft texture, a disc with a hard edge and a little noise."""
    rnd = random.Random(seed)
    out = bytearray()
    cx, cy, radius = width * 0.6, height * 0.4, max(width, height) * 0.25
    for y in range(height):
        for x in range(width):
            inside = (x - cx) ** 2 + (y - cy) ** 2 < radius * radius
            base = [(x * 255) // max(1, width - 1), (y * 255) // max(1, height - 1), ((x + y) * 3) & 255]
            if inside:
                base = [220, 40, 60]
            texture = ((x * 7 + y * 13) % 17) - 8
            out += bytes(max(0, min(255, v + texture + rnd.randrange(-6, 7))) for v in base)
    return bytes(out)


def write_pnm(path, width, height, data, grey):
    with open(path, "wb") as f:
        f.write(b"P5\n" if grey else b"P6\n")
        f.write(b"%d %d\n255\n" % (width, height))
        f.write(data)


def read_pnm(data):
    """The pixels of a binary PPM/PGM as RGBA."""
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    at += 1
    width, height = int(fields[1]), int(fields[2])
    body = data[at:]
    out = bytearray()
    if fields[0] == b"P5":
        for v in body[:width * height]:
            out += bytes((v, v, v, 255))
    else:
        for i in range(width * height):
            out += body[3 * i:3 * i + 3] + b"\xff"
    return width, height, bytes(out)


def run(command, stdin=None):
    return subprocess.run(command, input=stdin, capture_output=True, check=True).stdout


class TurboPlanes:
    """libturbojpeg's decode to component planes, through ctypes; None for layouts it does not support."""

    def __init__(self):
        try:
            self.tj = ctypes.CDLL("libturbojpeg.so.0")
        except OSError:
            self.tj = None
            return
        tj = self.tj
        tj.tjInitDecompress.restype = ctypes.c_void_p
        tj.tjDecompressHeader3.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_ulong] + \
            [ctypes.POINTER(ctypes.c_int)] * 4
        tj.tjPlaneWidth.argtypes = [ctypes.c_int] * 3
        tj.tjPlaneHeight.argtypes = [ctypes.c_int] * 3
        tj.tjDecompressToYUVPlanes.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_ulong,
                                               ctypes.POINTER(ctypes.c_void_p), ctypes.c_int,
                                               ctypes.POINTER(ctypes.c_int), ctypes.c_int, ctypes.c_int]
        tj.tjDestroy.argtypes = [ctypes.c_void_p]
        tj.tjDecompress2.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_char_p, ctypes.c_int,
                                     ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int]

    def cmyk(self, data, width, height):
        """libjpeg-turbo's CMYK samples of a four-component file, upsampled without smoothing (as djpeg
        -nosmooth does for other files); None without the library."""
        if self.tj is None:
            return None
        tj = self.tj
        handle = tj.tjInitDecompress()
        out = ctypes.create_string_buffer(width * height * 4)
        try:
            pixel_format_cmyk, fast_upsample, accurate_dct = 11, 256, 4096
            if tj.tjDecompress2(handle, data, len(data), out, width, 0, height, pixel_format_cmyk,
                                fast_upsample | accurate_dct) != 0:
                return None
            return bytes(out)
        finally:
            tj.tjDestroy(handle)

    def planes(self, data):
        if self.tj is None:
            return None
        tj = self.tj
        handle = tj.tjInitDecompress()
        w, h, sub, space = ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        try:
            if tj.tjDecompressHeader3(handle, data, len(data), ctypes.byref(w), ctypes.byref(h), ctypes.byref(sub),
                                      ctypes.byref(space)) != 0 or sub.value < 0 or space.value > 2:
                return None
            count = 1 if sub.value == 3 else 3
            dims = [(tj.tjPlaneWidth(c, w.value, sub.value), tj.tjPlaneHeight(c, h.value, sub.value))
                    for c in range(count)]
            buffers = [ctypes.create_string_buffer(pw * ph) for pw, ph in dims]
            pointers = (ctypes.c_void_p * 3)(*([ctypes.cast(b, ctypes.c_void_p) for b in buffers] +
                                               [None] * (3 - count)))
            strides = (ctypes.c_int * 3)(*([d[0] for d in dims] + [0] * (3 - count)))
            if tj.tjDecompressToYUVPlanes(handle, data, len(data), pointers, w.value, strides, h.value, 0) != 0:
                return None
            return b"".join(struct.pack("<II", pw, ph) + bytes(b) for (pw, ph), b in zip(dims, buffers))
        finally:
            tj.tjDestroy(handle)


def cmyk_reference(path, turbo):
    """Pillow's RGB of a four-component file: libjpeg's CMYK (YCCK converted), the Adobe inversion undone, then
    R = (255 - C) x (255 - K) / 255 and likewise for G and B. Pillow upsamples subsampled components smoothly,
    so for those files the samples come from libjpeg-turbo without smoothing and the same formula is applied
    to them (Adobe files store 255 minus the ink, so R = C x K / 255 on the stored values, rounded)."""
    from PIL import Image
    image = Image.open(path)
    if "ycck420" in path:
        raw = turbo.cmyk(open(path, "rb").read(), image.size[0], image.size[1])
        out = bytearray()
        for i in range(0, len(raw), 4):
            k = raw[i + 3]
            out += bytes([(raw[i + c] * k + 127) // 255 for c in range(3)] + [255])
        return image.size, bytes(out)
    rgb = image.convert("RGB").tobytes()
    out = bytearray()
    for i in range(0, len(rgb), 3):
        out += rgb[i:i + 3] + b"\xff"
    return image.size, bytes(out)


def main():
    out = sys.argv[1]
    fixtures = "--fixtures" in sys.argv[2:]
    os.makedirs(out, exist_ok=True)
    if fixtures:
        return write_fixtures(out)
    scripts = {"@QTABLES@": QTABLES, "@SPECTRAL@": SPECTRAL, "@APPROX@": APPROX}
    for marker, text in scripts.items():
        with open(os.path.join(out, marker.strip("@").lower() + ".txt"), "w") as f:
            f.write(text)
    turbo = TurboPlanes()
    lines = ["# tool " + version(["cjpeg", "-version"]), "# tool " + version(["jpegtran", "-version"]),
             "# tool " + version([CONVERT, "-version"])]

    def add(name, command, width, height):
        path = os.path.join(out, name)
        data = open(path, "rb").read()
        reference = name + ".rgba"
        rw, rh, rgba = read_pnm(run(["djpeg", "-dct", "int", "-nosmooth", "-pnm", path]))
        assert (rw, rh) == (width, height), name
        with open(os.path.join(out, reference), "wb") as f:
            f.write(rgba)
        # TurboJPEG's planes of an RGB file would be converted to YCbCr: none are written for those.
        planes = None if name.startswith("rgb") else turbo.planes(data)
        if planes is not None:
            with open(os.path.join(out, name + ".planes"), "wb") as f:
                f.write(planes)
        grey = all(rgba[i] == rgba[i + 1] == rgba[i + 2] for i in range(0, len(rgba), 4))
        table = any(key in name for key in ("s4x1", "s4x2", "c21", "c22", "approx411"))
        rule = "max=1 mean=0.1" if grey else ("tableconv" if table else "max=4 mean=0.5;psnr=45")
        lines.append("\t".join([name, str(width), str(height), reference, rule, " ".join(command)]))

    for index, (case, options, colour) in enumerate(CJPEG_CASES):
        sizes = SIZES if case in ("q75", "s2x2", "prog", "gray", "s4x1", "rst1") else SIZES[index % 4::4]
        for width, height in sizes:
            source = os.path.join(out, "src_%dx%d.%s" % (width, height, "ppm" if colour else "pgm"))
            if not os.path.exists(source):
                rgb = source_rgb(width, height, width * 1000 + height)
                write_pnm(source, width, height, rgb if colour else rgb[1::3], not colour)
            name = "%s_%dx%d.jpg" % (case, width, height)
            command = ["cjpeg"] + [os.path.join(out, scripts_name(o)) if o in scripts else o for o in options]
            command += ["-outfile", os.path.join(out, name), source]
            run(command)
            add(name, command, width, height)

    # jpegtran rewrites: progressive, restarts, every segment copied (a comment and an APP segment added first).
    base = os.path.join(out, "q75_100x75.jpg")
    commented = os.path.join(out, "commented.jpg")
    with open(commented, "wb") as f:
        f.write(run(["wrjpgcom", "-comment", "corpus comment", base]))
    for name, options in (("tran_prog.jpg", ["-progressive"]), ("tran_rst.jpg", ["-restart", "2"]),
                          ("tran_copy.jpg", ["-copy", "all"]), ("tran_progrst.jpg", ["-progressive", "-restart", "1B"])):
        command = ["jpegtran"] + options + ["-outfile", os.path.join(out, name), commented]
        run(command)
        add(name, command, 100, 75)

    # Four components: ImageMagick's YCCK (Adobe transform 2) with every factor 1 and with subsampled chroma,
    # and Pillow's plain CMYK (Adobe transform 0, inverted samples).
    from PIL import Image
    four = []
    for width, height in ((33, 31), (100, 75)):
        source = os.path.join(out, "src_%dx%d.ppm" % (width, height))
        name = "cmyk_%dx%d.jpg" % (width, height)
        four.append((name, [CONVERT, source, "-colorspace", "CMYK", "-sampling-factor", "1x1", "-quality", "90",
                            os.path.join(out, name)]))
        name = "ycck420_%dx%d.jpg" % (width, height)
        four.append((name, [CONVERT, source, "-colorspace", "CMYK", "-sampling-factor", "2x2,1x1,1x1,2x2",
                            "-quality", "85", os.path.join(out, name)]))
        name = "pilcmyk_%dx%d.jpg" % (width, height)
        Image.open(source).convert("CMYK").save(os.path.join(out, name), quality=90, subsampling=0)
        four.append((name, None))
    for name, command in four:
        if command is not None:
            run(command)
        else:
            command = ["python3-pillow", "convert('CMYK')", "save(quality=90)"]
        (w, h), rgba = cmyk_reference(os.path.join(out, name), turbo)
        with open(os.path.join(out, name + ".rgba"), "wb") as f:
            f.write(rgba)
        lines.append("\t".join([name, str(w), str(h), name + ".rgba", "max=3 mean=0.5", " ".join(command)]))
    command = [CONVERT, os.path.join(out, "src_33x31.ppm"), "-colorspace", "CMYK", "-interlace", "JPEG",
               os.path.join(out, "cmyk_progressive.jpg")]
    run(command)
    lines.append("# cmyk_progressive.jpg: " + " ".join(command))

    with open(os.path.join(out, "manifest.tsv"), "w") as f:
        f.write("\n".join(lines) + "\n")


def scripts_name(option):
    return option.strip("@").lower() + ".txt"


def write_fixtures(out):
    """The small files the unit tests and the fuzz seeds use, with djpeg's pixels as PPM/PGM."""
    source = os.path.join(out, "source.ppm")
    write_pnm(source, 35, 21, source_rgb(35, 21, 35021), False)
    for name, options in (("seq420-restart.jpg", ["-quality", "75", "-restart", "1"]),
                          ("seq-gray.jpg", ["-grayscale", "-quality", "80"]),
                          ("prog420.jpg", ["-progressive", "-quality", "75"]),
                          ("prog-gray.jpg", ["-progressive", "-grayscale"]),
                          ("prog420-restart.jpg", ["-progressive", "-restart", "1"])):
        path = os.path.join(out, name)
        run(["cjpeg"] + options + ["-outfile", path, source])
        pnm = run(["djpeg", "-dct", "int", "-nosmooth", "-pnm", path])
        with open(path[:-4] + (".pgm" if "gray" in name else ".ppm"), "wb") as f:
            f.write(pnm)
    os.remove(source)


if __name__ == "__main__":
    main()
