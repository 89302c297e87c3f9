#!/usr/bin/env python3
"""Makes the AV1 test corpus: source pictures, encoded at test time into OBU streams by the AV1 reference
encoder (aomenc) and into AVIF items by avifenc, with the reference decoder's MD5s of every stream.

Usage: gen_av1_corpus.py OUTDIR [--full | --small]

Sources are ImageMagick plasma fractals, gradients, noise and text-like screen content with repeated tiles, from
1x1 up to 257x129 and one 1024x1024 (with --full, another 1024x1024 at 10 bits), converted to Y4M here. Each stream is written as
OUTDIR/<name>.obu (low-overhead OBUs); AVIF items also get OUTDIR/<name>.av1c holding the configuration OBUs of
their av1C property, taken from the file by the small box reader below.

OUTDIR/manifest.tsv holds one line per stream:
  file  config-file-or-dash  expectations  md5-none  md5-deblock  md5-norestoration  md5-all  command
expectations are key=value pairs joined by ';' (width, height, depth, mono, ssx, ssy and whatever the settings
force: sb128, superres, lossless, cdef, restoration, screen, qm, reduced_tx, cdf_update, frames ...). The MD5s are
the reference decoder's over the packed planes (film grain off). '# tool NAME VERSION' lines name the tools.
The default (quick) set stays well under three minutes on two cores.
"""

import concurrent.futures
import hashlib
import os
import struct
import subprocess
import sys


def run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, **kwargs)


# ---- Sources --------------------------------------------------------------------------------------------------

def source_rgb(kind, w, h, seed):
    """RGB8 pixels of a w x h source picture."""
    if kind == "plasma":
        spec = ["-size", "%dx%d" % (w, h), "-seed", str(seed), "plasma:fractal"]
    elif kind == "gradient":
        spec = ["-size", "%dx%d" % (w, h), "gradient:#102040-#f0c080", "-swirl", "40"]
    elif kind == "noise":
        spec = ["-size", "%dx%d" % (w, h), "-seed", str(seed), "xc:gray50", "+noise", "Random"]
    elif kind == "screen":
        # Text-like content: a small tile of glyph-like strokes repeated over the picture.
        spec = ["-size", "%dx%d" % (w, h), "pattern:checkerboard", "-fill", "black", "-draw",
                "rectangle 2,2 5,12", "-draw", "line 8,3 14,12", "-colors", "4"]
    elif kind in ("glyph", "glyphnoise"):
        # Screen content: a 24x16 tile of five coloured glyph strokes repeated, a flat panel with a dark box
        # over it (few colours for palettes, exact repeats for IntraBC); "glyphnoise" adds mild noise so that
        # copied blocks still carry a residual.
        spec = ["-size", "24x16", "xc:white", "-fill", "#c02020", "-draw", "rectangle 1,2 3,13",
                "-fill", "#2040c0", "-draw", "line 6,2 11,13", "-fill", "#208020", "-draw", "circle 17,8 17,12",
                "-fill", "#e0a000", "-draw", "point 21,3", "-fill", "#800080", "-draw", "rectangle 12,12 15,14",
                "-write", "mpr:t", "+delete", "-size", "%dx%d" % (w, h), "tile:mpr:t",
                "-fill", "#30c0c0", "-draw", "rectangle %d,%d %d,%d" % (w * 2 // 5, h // 3, w * 7 // 10, h * 2 // 3),
                "-fill", "black", "-draw", "rectangle %d,%d %d,%d" % (w // 2, h * 2 // 5, w // 2 + 10, h * 2 // 5 + 10)]
        if kind == "glyphnoise":
            spec += ["-attenuate", "0.3", "+noise", "Gaussian"]
    elif kind == "mixed":
        # Noise on the left, a smooth gradient on the right: blocks of very different activity.
        spec = ["-size", "%dx%d" % (w, h), "gradient:#203040-#e0d0b0", "(", "-size", "%dx%d" % (w // 2, h),
                "-seed", str(seed), "xc:gray50", "+noise", "Random", ")", "-composite"]
    else:
        raise ValueError(kind)
    return run(["convert"] + spec + ["-depth", "8", "rgb:-"]).stdout[:w * h * 3]


def to_y4m(rgb, w, h, layout, depth):
    """A one-frame Y4M of the picture in |layout| (420, 422, 444 or mono) at |depth| bits (BT.601, full range)."""
    maxv = (1 << depth) - 1
    scale = maxv / 255.0
    ys, us, vs = [], [], []
    px = [rgb[i:i + 3] for i in range(0, w * h * 3, 3)]
    for r, g, b in px:
        ys.append(min(maxv, max(0, round((0.299 * r + 0.587 * g + 0.114 * b) * scale))))
    ssx = 1 if layout in ("420", "422") else 0
    ssy = 1 if layout == "420" else 0
    cw, ch = (w + ssx) >> ssx, (h + ssy) >> ssy
    if layout != "mono":
        for y in range(ch):
            for x in range(cw):
                r, g, b = px[min(h - 1, y << ssy) * w + min(w - 1, x << ssx)]
                u = 128 - 0.168736 * r - 0.331264 * g + 0.5 * b
                v = 128 + 0.5 * r - 0.418688 * g - 0.081312 * b
                us.append(min(maxv, max(0, round(u * scale))))
                vs.append(min(maxv, max(0, round(v * scale))))
    tag = {"420": "420jpeg", "422": "422", "444": "444", "mono": "mono"}[layout]
    if depth > 8:
        tag = {"420": "420p", "422": "422p", "444": "444p", "mono": "mono"}[layout] + str(depth)

    def pack(values):
        if depth > 8:
            return struct.pack("<%dH" % len(values), *values)
        return bytes(values)

    body = pack(ys)
    if layout != "mono":
        body += pack(us) + pack(vs)
    else:
        # Monochrome Y4M still carries neutral chroma for encoders that want 4:2:0.
        tag = "420jpeg" if depth == 8 else "420p%d" % depth
        neutral = [1 << (depth - 1)] * (((w + 1) >> 1) * ((h + 1) >> 1))
        body += pack(neutral) + pack(neutral)
    return ("YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C%s XYSCSS=%s\n" % (w, h, tag, tag.upper())).encode() + \
        b"FRAME\n" + body


# ---- AVIF items -------------------------------------------------------------------------------------------------

def boxes(data, start, end):
    pos = start
    while pos + 8 <= end:
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", data[pos + 8:pos + 16])[0]
            header = 16
        elif size == 0:
            size = end - pos
        if size < header or pos + size > end:
            raise ValueError("bad box")
        yield kind.decode("latin-1"), pos + header, pos + size
        pos += size


def avif_item(data):
    """(item OBUs, av1C configuration OBUs) of the primary item of an AVIF file."""
    meta = next((s, e) for k, s, e in boxes(data, 0, len(data)) if k == "meta")
    start = meta[0] + 4  # full box
    primary = None
    locations = {}
    properties = []
    associations = {}
    for kind, s, e in boxes(data, start, meta[1]):
        if kind == "pitm":
            version = data[s]
            primary = struct.unpack(">H" if version == 0 else ">I", data[s + 4:s + (6 if version == 0 else 8)])[0]
        elif kind == "iloc":
            version = data[s]
            sizes = data[s + 4], data[s + 5]
            offset_size, length_size, base_size = sizes[0] >> 4, sizes[0] & 15, sizes[1] >> 4
            index_size = sizes[1] & 15 if version in (1, 2) else 0
            pos = s + 6
            count_size = 2 if version < 2 else 4
            count = int.from_bytes(data[pos:pos + count_size], "big")
            pos += count_size
            for _ in range(count):
                item = int.from_bytes(data[pos:pos + count_size], "big")
                pos += count_size
                if version in (1, 2):
                    pos += 2
                pos += 2  # data_reference_index
                base = int.from_bytes(data[pos:pos + base_size], "big")
                pos += base_size
                extents = int.from_bytes(data[pos:pos + 2], "big")
                pos += 2
                parts = []
                for _ in range(extents):
                    pos += index_size
                    off = int.from_bytes(data[pos:pos + offset_size], "big")
                    pos += offset_size
                    length = int.from_bytes(data[pos:pos + length_size], "big")
                    pos += length_size
                    parts.append((base + off, length))
                locations[item] = parts
        elif kind == "iprp":
            for k2, s2, e2 in boxes(data, s, e):
                if k2 == "ipco":
                    properties = [(k3, s3, e3) for k3, s3, e3 in boxes(data, s2, e2)]
                elif k2 == "ipma":
                    version, flags = data[s2], int.from_bytes(data[s2 + 1:s2 + 4], "big")
                    pos = s2 + 4
                    count = struct.unpack(">I", data[pos:pos + 4])[0]
                    pos += 4
                    for _ in range(count):
                        if version < 1:
                            item = struct.unpack(">H", data[pos:pos + 2])[0]
                            pos += 2
                        else:
                            item = struct.unpack(">I", data[pos:pos + 4])[0]
                            pos += 4
                        n = data[pos]
                        pos += 1
                        ids = []
                        for _ in range(n):
                            if flags & 1:
                                ids.append(struct.unpack(">H", data[pos:pos + 2])[0] & 0x7FFF)
                                pos += 2
                            else:
                                ids.append(data[pos] & 0x7F)
                                pos += 1
                        associations[item] = ids
    item = b"".join(data[o:o + n] for o, n in locations[primary])
    config = b""
    for index in associations.get(primary, []):
        kind, s, e = properties[index - 1]
        if kind == "av1C":
            config = data[s + 4:e]
    return item, config


# ---- Streams ------------------------------------------------------------------------------------------------------

def md5s(obu_path):
    out = []
    for filters in ("none", "deblock", "norestoration", "all"):
        result = subprocess.run(["dav1d", "-q", "-i", obu_path, "--demuxer", "section5", "--muxer", "md5",
                                 "--filmgrain", "0", "--inloopfilters", filters, "-o", "-"],
                                capture_output=True)
        text = result.stdout.decode().strip()
        out.append(text if result.returncode == 0 and len(text) == 32 else "-")
    return out


# --small makes only the pictures of at most this many pixels, without the reference decoders' outputs: the
# streams that the damaged-input tests cut and flip, quick enough for every test run.
SMALL_PIXELS = 64 * 64

# (name, source, width, height, layout, depth, aomenc arguments, expectations)
AOM = [
    ("p8-1x1", "plasma", 1, 1, "420", 8, [], {}),
    ("p8-2x3", "noise", 2, 3, "420", 8, [], {}),
    ("p8-17x9", "plasma", 17, 9, "420", 8, [], {}),
    ("p8-65x33", "gradient", 65, 33, "420", 8, [], {}),
    ("p8-257x129", "plasma", 257, 129, "420", 8, [], {}),
    ("p10-63x31", "plasma", 63, 31, "420", 10, ["--bit-depth=10"], {}),
    ("p12-40x24-444", "gradient", 40, 24, "444", 12, ["--bit-depth=12", "--profile=2", "--i444"], {}),
    ("p444-33x17", "plasma", 33, 17, "444", 8, ["--profile=1", "--i444"], {}),
    ("p422-34x18", "plasma", 34, 18, "422", 8, ["--profile=2", "--i422"], {}),
    ("p422-10-30x20", "noise", 30, 20, "422", 10, ["--profile=2", "--i422", "--bit-depth=10"], {}),
    ("mono-40x30", "plasma", 40, 30, "mono", 8, ["--monochrome"], {"mono": 1}),
    ("mono10-24x16", "gradient", 24, 16, "mono", 10, ["--monochrome", "--bit-depth=10"], {"mono": 1}),
    ("lossless-32x24", "plasma", 32, 24, "420", 8, ["--lossless=1"], {"lossless": 1}),
    ("tiles-256x128", "plasma", 256, 128, "420", 8, ["--tile-columns=2", "--tile-rows=1"], {"tiles": 8}),
    ("tilegroups-256x128", "noise", 256, 128, "420", 8,
     ["--tile-columns=2", "--tile-rows=1", "--num-tile-groups=3"], {"tiles": 8}),
    ("sb128-200x136", "plasma", 200, 136, "420", 8, ["--sb-size=128"], {"sb128": 1}),
    ("sb64-130x70", "plasma", 130, 70, "420", 8, ["--sb-size=64"], {"sb128": 0}),
    ("superres-96x40", "gradient", 96, 40, "420", 8,
     ["--superres-mode=1", "--superres-denominator=16", "--superres-kf-denominator=16"], {"superres": 1}),
    ("nocdef-48x48", "plasma", 48, 48, "420", 8, ["--enable-cdef=0"], {"cdef": 0}),
    ("norestoration-48x48", "plasma", 48, 48, "420", 8, ["--enable-restoration=0"], {"restoration": 0}),
    # All-intra mode leaves loop restoration out of the sequence header; the good-quality mode keeps it.
    ("restoration-200x120", "plasma", 200, 120, "420", 8, ["--enable-restoration=1"],
     {"restoration": 1, "good": 1, "speed": 4}),
    ("screen-96x64", "screen", 96, 64, "444", 8,
     ["--profile=1", "--i444", "--tune-content=screen", "--enable-palette=1", "--enable-intrabc=1"], {"screen": 1}),
    ("screen420-80x48", "screen", 80, 48, "420", 8, ["--tune-content=screen"], {"screen": 1}),
    ("notx64-128x128", "plasma", 128, 128, "420", 8, ["--enable-tx64=0"], {}),
    ("reducedtx-64x64", "plasma", 64, 64, "420", 8, ["--reduced-tx-type-set=1"], {"reduced_tx": 1}),
    ("qm-64x48", "plasma", 64, 48, "420", 8, ["--enable-qm=1"], {"qm": 1}),
    ("deltaq-128x96", "noise", 128, 96, "420", 8, ["--deltaq-mode=1", "--delta-lf-mode=1"], {}),
    ("aq-96x64", "plasma", 96, 64, "420", 8, ["--aq-mode=1"], {}),
    ("nocdfupdate-64x64", "plasma", 64, 64, "420", 8, ["--cdf-update-mode=0"], {"cdf_update": 0}),
    ("sharp-64x40", "gradient", 64, 40, "420", 8, ["--sharpness=7"], {}),
    ("grain-64x64", "noise", 64, 64, "420", 8, ["--film-grain-test=1"], {}),
    ("resilient-64x48", "plasma", 64, 48, "420", 8, ["--error-resilient=1"], {}),
    ("fullhdr-40x40", "plasma", 40, 40, "420", 8, ["--full-still-picture-hdr"], {}),
    ("colour-48x32", "gradient", 48, 32, "420", 8,
     ["--color-primaries=bt2020", "--transfer-characteristics=smpte2084", "--matrix-coefficients=bt2020ncl"], {}),
    ("nointra-tools-64x64", "plasma", 64, 64, "420", 8,
     ["--enable-filter-intra=0", "--enable-cfl-intra=0", "--enable-smooth-intra=0", "--enable-paeth-intra=0",
      "--enable-angle-delta=0", "--enable-intra-edge-filter=0"], {}),
    ("timing-constant-32x32", "plasma", 32, 32, "420", 8, ["--timing-info=constant"], {"frames": 2}),
    ("timing-model-32x32", "plasma", 32, 32, "420", 8, ["--timing-info=model"], {"frames": 2}),
    ("big-plasma-1024", "plasma", 1024, 1024, "420", 8, [], {}),
    # Settings that reach the rarer block tools: IntraBC with residuals and palettes of every size, delta q
    # and delta lf, every restoration unit type, segment ids from adaptive quantisation, 1:4 and A/B
    # partitions with filter intra, and large blocks and transforms.
    ("intrabc-glyph-444-192x128", "glyphnoise", 192, 128, "444", 8,
     ["--profile=1", "--i444", "--tune-content=screen", "--enable-intrabc=1", "--end-usage=q", "--cq-level=10"],
     {"screen": 1, "good": 1, "speed": 1}),
    ("palette-glyph-128x96", "glyph", 128, 96, "420", 8, ["--tune-content=screen", "--enable-palette=1"],
     {"screen": 1, "speed": 1}),
    ("palette-glyph10-128x64", "glyph", 128, 64, "420", 10,
     ["--bit-depth=10", "--tune-content=screen", "--enable-intrabc=1", "--end-usage=q", "--cq-level=20"],
     {"screen": 1, "good": 1, "speed": 0}),
    ("deltaq-ai-256x256", "mixed", 256, 256, "420", 8, ["--deltaq-mode=3", "--delta-lf-mode=1"], {"speed": 6}),
    ("restoration-tpl-256x256", "mixed", 256, 256, "420", 8,
     ["--enable-restoration=1", "--enable-tpl-model=1", "--deltaq-mode=1", "--delta-lf-mode=1"],
     {"restoration": 1, "good": 1, "speed": 4}),
    ("aq-mixed-256x128", "mixed", 256, 128, "420", 8, ["--aq-mode=1"], {"good": 1, "speed": 4}),
    ("aq-noise-256x256", "noise", 256, 256, "420", 8, ["--aq-mode=1", "--enable-restoration=1"],
     {"good": 1, "speed": 4}),
    ("partitions-1to4-160x160", "plasma", 160, 160, "420", 8,
     ["--enable-1to4-partitions=1", "--enable-ab-partitions=1", "--min-partition-size=4", "--enable-filter-intra=1"],
     {"speed": 0}),
    ("big-gradient-sb128-384x256", "gradient", 384, 256, "420", 8,
     ["--sb-size=128", "--end-usage=q", "--cq-level=55"], {"sb128": 1, "speed": 4}),
    ("big-blocks-256x256", "gradient", 256, 256, "420", 8, ["--end-usage=q", "--cq-level=40"], {"speed": 2}),
    ("partitions-sb128-256x256", "plasma", 256, 256, "420", 8,
     ["--enable-1to4-partitions=1", "--enable-ab-partitions=1", "--sb-size=128", "--end-usage=q", "--cq-level=30"],
     {"sb128": 1, "speed": 0}),
    ("intrabc-reducedtx-256x128", "glyphnoise", 256, 128, "420", 8,
     ["--tune-content=screen", "--enable-intrabc=1", "--reduced-tx-type-set=1", "--end-usage=q", "--cq-level=10"],
     {"screen": 1, "reduced_tx": 1, "good": 1, "speed": 1}),
    # CDEF at every depth and layout (all-intra encoding leaves it off unless asked), on odd sizes so that
    # blocks on the right and bottom edges lose taps.
    ("cdef10-97x61", "mixed", 97, 61, "420", 10, ["--bit-depth=10", "--enable-cdef=1"], {"speed": 6}),
    ("cdef12-444-71x39", "mixed", 71, 39, "444", 12,
     ["--bit-depth=12", "--profile=2", "--i444", "--enable-cdef=1"], {"speed": 6}),
    ("cdef422-66x34", "mixed", 66, 34, "422", 8, ["--profile=2", "--i422", "--enable-cdef=1"], {"speed": 6}),
    ("cdefmono-41x25", "mixed", 41, 25, "mono", 8, ["--monochrome", "--enable-cdef=1"], {"mono": 1, "speed": 6}),
    ("cdef-sb128-150x90", "mixed", 150, 90, "420", 8, ["--sb-size=128", "--enable-cdef=1"], {"sb128": 1, "speed": 6}),
    # Pictures the post filters leave alone: every filter switched off, and IntraBC at 12 bits (whose
    # prediction rounds differently).
    ("nofilters-96x64", "plasma", 96, 64, "420", 8,
     ["--enable-cdef=0", "--enable-restoration=0", "--loopfilter-control=0"], {"nofilters": 1}),
    ("intrabc-glyph12-444-192x128", "glyphnoise", 192, 128, "444", 12,
     ["--profile=2", "--bit-depth=12", "--i444", "--tune-content=screen", "--enable-intrabc=1", "--end-usage=q",
      "--cq-level=10"], {"screen": 1, "good": 1, "speed": 1}),
    # Super-resolution with loop restoration where the corpus above has neither: coded widths that are not
    # multiples of 8 (63, 73, 77, 116), odd chroma widths, 4:2:2 at 10 bits, Wiener at 12 bits and self-guided
    # units at 12 bits 4:4:4. Their upscaling steps avoid a negative odd rounding error, where dav1d departs from
    # the standard (the restoration peer test makes such a stream for aomdec).
    ("superres-lr-102x70", "plasma", 102, 70, "420", 8,
     ["--enable-restoration=1", "--superres-mode=1", "--superres-denominator=13", "--superres-kf-denominator=13"],
     {"superres": 1, "restoration": 1, "lr_used": 1, "good": 1, "speed": 4}),
    ("superres-lr-101x66", "noise", 101, 66, "420", 8,
     ["--enable-restoration=1", "--superres-mode=1", "--superres-denominator=11", "--superres-kf-denominator=11"],
     {"superres": 1, "restoration": 1, "lr_used": 1, "good": 1, "speed": 4}),
    ("superres-lr10-422-130x72", "plasma", 130, 72, "422", 10,
     ["--profile=2", "--i422", "--bit-depth=10", "--enable-restoration=1", "--superres-mode=1",
      "--superres-denominator=9", "--superres-kf-denominator=9"],
     {"superres": 1, "restoration": 1, "lr_used": 1, "good": 1, "speed": 4}),
    ("superres-lr12-154x90", "mixed", 154, 90, "420", 12,
     ["--bit-depth=12", "--profile=2", "--enable-restoration=1", "--superres-mode=1", "--superres-denominator=16",
      "--superres-kf-denominator=16"], {"superres": 1, "restoration": 1, "lr_used": 1, "good": 1, "speed": 4}),
    ("lr-sgr12-444-120x80", "gradient", 120, 80, "444", 12,
     ["--bit-depth=12", "--profile=2", "--i444", "--enable-restoration=1"],
     {"restoration": 1, "lr_used": 1, "good": 1, "speed": 4}),
    # Plain twins of the decoder-model and error-resilient streams: the same picture (a name ending in
    # "-plain" takes the source of the name without it) encoded without those headers.
    ("timing-model-32x32-plain", "plasma", 32, 32, "420", 8, [], {"frames": 2}),
    ("resilient-64x48-plain", "plasma", 64, 48, "420", 8, [], {}),
]

FULL_ONLY = [
    ("big-noise-1024", "noise", 1024, 1024, "420", 10, ["--bit-depth=10", "--tile-columns=1"], {}),
]

# The aom encoder's options that leave every post filter off, and a quantizer range for a close picture.
NO_FILTERS = ["-a", "enable-cdef=0", "-a", "loopfilter-control=0", "-a", "enable-restoration=0", "--min", "0",
              "--max", "30"]

# (name, source, width, height, avifenc arguments, expectations)
AVIF = [
    ("avif-aom-420-45x31", "plasma", 45, 31, ["-c", "aom", "-y", "420"], {}),
    ("avif-aom-444-10-33x20", "gradient", 33, 20, ["-c", "aom", "-y", "444", "-d", "10"], {"depth": 10}),
    ("avif-aom-400-24x24", "plasma", 24, 24, ["-c", "aom", "-y", "400"], {"mono": 1}),
    ("avif-aom-lossless-20x12", "plasma", 20, 12, ["-c", "aom", "-l"], {"lossless": 1}),
    ("avif-aom-cicp-32x16", "gradient", 32, 16, ["-c", "aom", "--cicp", "9/16/9", "-r", "l"], {}),
    ("avif-aom-alpha-30x30", "plasma", 30, 30, ["-c", "aom", "-y", "422", "-d", "12"], {"depth": 12}),
    ("avif-rav1e-420-40x24", "plasma", 40, 24, ["-c", "rav1e", "-y", "420", "-s", "10"], {}),
    ("avif-rav1e-444-10-26x18", "noise", 26, 18, ["-c", "rav1e", "-y", "444", "-d", "10", "-s", "10"], {"depth": 10}),
] + [
    # Pictures for the RGBA conversion (expectation rgba): no post filter, so the decode entry returns them;
    # avifdec's bilinear 8-bit output is kept beside each as NAME.ref.rgba, and the source pixels of the
    # lossless one (exact) as NAME.src.rgba.
    ("rgba-lossless-444-31x17", "plasma", 31, 17, ["-c", "aom", "-l"], {"lossless": 1, "rgba": 1, "exact": 1}),
    ("rgba-420-m1-full-40x24", "plasma", 40, 24, ["-c", "aom", "-y", "420", "--cicp", "1/13/1", "-r", "f"] + NO_FILTERS,
     {"rgba": 1}),
    ("rgba-422-10-m6-limited-34x20", "gradient", 34, 20,
     ["-c", "aom", "-y", "422", "-d", "10", "--cicp", "1/13/6", "-r", "l"] + NO_FILTERS, {"rgba": 1}),
    ("rgba-444-12-m9-full-24x16", "plasma", 24, 16,
     ["-c", "aom", "-y", "444", "-d", "12", "--cicp", "9/16/9", "-r", "f"] + NO_FILTERS, {"rgba": 1}),
    # avifdec passes 4:0:0 luma through unscaled even when the range is limited, so grey is compared at full
    # range (limited grey has its own known answers).
    ("rgba-400-full-20x20", "plasma", 20, 20, ["-c", "aom", "-y", "400", "-r", "f"] + NO_FILTERS, {"rgba": 1}),
    ("rgba-444-m8-full-32x16", "gradient", 32, 16, ["-c", "aom", "-y", "444", "--cicp", "1/13/8", "-r", "f"] + NO_FILTERS,
     {"rgba": 1}),
    ("rgba-420-10-m5-limited-26x18", "plasma", 26, 18,
     ["-c", "aom", "-y", "420", "-d", "10", "--cicp", "1/13/5", "-r", "l"] + NO_FILTERS, {"rgba": 1}),
]


def layout_expectations(layout, depth, w, h):
    ssx = 1 if layout in ("420", "422") else 0
    ssy = 1 if layout == "420" else 0
    out = {"width": w, "height": h, "depth": depth, "mono": 1 if layout == "mono" else 0}
    if layout != "mono":
        out.update({"ssx": ssx, "ssy": ssy})
    return out


def encode_aom(outdir, entry, seed, reference=True):
    name, kind, w, h, layout, depth, args, expect = entry
    y4m = os.path.join(outdir, name + ".y4m")
    with open(y4m, "wb") as f:
        f.write(to_y4m(source_rgb(kind, w, h, seed), w, h, layout, depth))
    frames = expect.get("frames", 1)
    if frames > 1:
        # Two frames of the same picture, both intra.
        with open(y4m, "rb") as f:
            data = f.read()
        head, body = data.split(b"\n", 1)
        with open(y4m, "wb") as f:
            f.write(head + b"\n" + body + body)
    obu = os.path.join(outdir, name + ".obu")
    expect = dict(expect)
    allintra = frames == 1 and not expect.pop("good", 0)
    speed = expect.pop("speed", 9 if allintra else 6)
    command = ["aomenc", "--quiet", "--obu", "--limit=%d" % frames, "--threads=1"]
    # The speed range differs: 0..9 in all-intra mode, 0..6 in the good-quality mode.
    command += ["--allintra"] if allintra else ["--kf-max-dist=0", "--lag-in-frames=0"]
    command += ["--cpu-used=%d" % speed]
    command += args + ["-o", obu, y4m]
    run(command)
    os.remove(y4m)
    exp = layout_expectations(layout, depth, w, h)
    exp.update(expect)
    sums = md5s(obu) if reference else ["-"] * 4
    return name + ".obu", "-", exp, sums, " ".join(command[:-3] + ["-o", name + ".obu", name + ".y4m"])


def encode_avif(outdir, entry, seed, reference=True):
    name, kind, w, h, args, expect = entry
    png = os.path.join(outdir, name + ".png")
    run(["convert", "-size", "%dx%d" % (w, h), "-depth", "8", "rgb:-", png], input=source_rgb(kind, w, h, seed))
    if "alpha" in name:
        run(["convert", png, "-alpha", "set", "-channel", "A", "-evaluate", "set", "60%", png])
    avif = os.path.join(outdir, name + ".avif")
    command = ["avifenc", "-j", "1"] + args + [png, avif]
    run(command)
    with open(avif, "rb") as f:
        item, config = avif_item(f.read())
    obu = os.path.join(outdir, name + ".obu")
    with open(obu, "wb") as f:
        f.write(item)
    with open(os.path.join(outdir, name + ".av1c"), "wb") as f:
        f.write(config)
    # The reference decoder reads the item alone when it holds the sequence header, else behind the config.
    md5_input = obu
    if b"\x0a" not in item[:1]:
        md5_input = os.path.join(outdir, name + ".md5in")
        with open(md5_input, "wb") as f:
            f.write(config + item)
    sums = md5s(md5_input) if reference else ["-"] * 4
    if reference and expect.get("rgba"):
        decoded = os.path.join(outdir, name + ".dec.png")
        run(["avifdec", "-j", "1", "-u", "bilinear", "-d", "8", avif, decoded])
        run(["convert", decoded, "-alpha", "on", "-depth", "8", "rgba:" + os.path.join(outdir, name + ".ref.rgba")])
        os.remove(decoded)
        if expect.get("exact"):
            run(["convert", png, "-alpha", "on", "-depth", "8", "rgba:" + os.path.join(outdir, name + ".src.rgba")])
    for path in (png, avif):
        os.remove(path)
    if md5_input != obu:
        os.remove(md5_input)
    layout = "mono" if "-y" in args and args[args.index("-y") + 1] == "400" else \
        {"420": "420", "422": "422", "444": "444"}.get(args[args.index("-y") + 1] if "-y" in args else "444", "444")
    depth = int(args[args.index("-d") + 1]) if "-d" in args else 8
    exp = layout_expectations(layout, depth, w, h)
    exp.update(expect)
    return name + ".obu", name + ".av1c", exp, sums, " ".join(["avifenc"] + args + [name + ".png", name + ".avif"])


def tool_version(command):
    try:
        result = subprocess.run(command, capture_output=True)
        text = (result.stdout + result.stderr).decode(errors="replace").strip().splitlines()
        return text[0] if text else "?"
    except OSError:
        return "missing"


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    outdir = sys.argv[1]
    full = "--full" in sys.argv[2:]
    small = "--small" in sys.argv[2:]
    os.makedirs(outdir, exist_ok=True)
    aom = AOM + (FULL_ONLY if full else [])
    jobs = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        seeds = {entry[0]: seed + 1 for seed, entry in enumerate(aom)}
        for entry in aom:
            if small and entry[2] * entry[3] > SMALL_PIXELS:
                continue
            seed = seeds[entry[0][:-len("-plain")] if entry[0].endswith("-plain") else entry[0]]
            jobs.append(pool.submit(encode_aom, outdir, entry, seed, not small))
        for seed, entry in enumerate(AVIF):
            if small and entry[2] * entry[3] > SMALL_PIXELS:
                continue
            jobs.append(pool.submit(encode_avif, outdir, entry, seed + 101, not small))
        rows = []
        for job in jobs:
            rows.append(job.result())
    with open(os.path.join(outdir, "manifest.tsv"), "w") as f:
        aom_line = [line for line in subprocess.run(["aomenc", "--help"], capture_output=True).stdout.decode(
            errors="replace").splitlines() if "AV1 Encoder" in line]
        f.write("# tool aomenc %s\n" % (aom_line[0].split("Encoder")[-1].strip() if aom_line else "?"))
        f.write("# tool dav1d %s\n" % tool_version(["dav1d", "--version"]))
        f.write("# tool avifenc %s\n" % tool_version(["avifenc", "--version"]))
        for file_name, config, exp, sums, command in rows:
            expectations = ";".join("%s=%s" % (k, v) for k, v in sorted(exp.items()))
            f.write("\t".join([file_name, config, expectations] + sums + [command]) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
