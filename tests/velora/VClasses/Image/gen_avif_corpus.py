#!/usr/bin/python3
"""Writes the AVIF test corpus into a folder, with a manifest in the layout of the other image corpora (file,
width, height, reference, rule, command; tool versions in comment lines).

Usage: gen_avif_corpus.py OUTDIR
       gen_avif_corpus.py OUTDIR --fixtures   (the tiny files committed under tests/data/avif)

Files come from avifenc (libavif-bin): lossless (-l: 4:4:4, identity matrix, full range, lossless alpha) with
grids, alpha, premultiplied alpha, ICC profiles, clean apertures, rotations and mirrors; lossy at 8, 10 and 12
bits in every chroma layout with limited range and explicit CICP values, through each AV1 encoder avifenc
offers. A few are patched here afterwards (a grid output shrunk from 512 to 500, ispe sizes, an nclx matrix) and
a few are assembled here from avifenc's items (no pitm, an alpha item smaller than the image, a grid list too
short, an alpha item that does not decode).

For every file, NAME.meta is the metadata record as heif-info -d (libheif-examples) dumps it, written in the
form the C++ test renders the reader's record in, and NAME.info holds the summary "width height depth
monochrome alpha" from heif-info (size after the transforms) and avifdec --info (depth, YUV400, alpha).

Rules: "exact" - the reference is the source picture after the transforms the file's properties ask for
(numpy: clean aperture, rotation by angle x 90 degrees anticlockwise, mirror axis 0 top-bottom / 1 left-right),
for premultiplied files the colour planes dav1d decodes with the reader's un-premultiplication; "fail" - the
decode must fail; "meta" - metadata only (no decoded pixels checked); "lossy" - within 3 levels and at least 45
dB PSNR of avifdec -u bilinear -d 8; "premultiplied" - lossy premultiplied files, within 4 levels of avifdec -u
bilinear -d 8 where alpha is 32 or more, and within 4 + 255 / alpha below; "lcms" - the source converted by lcms2 (Pillow's ImageCms, relative
colorimetric) from the embedded profile, within the colour engine's tolerance.
"""
import os
import struct
import subprocess
import sys

import io

import numpy as np
from PIL import Image, ImageCms

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "Av1"))
import corpus_common  # noqa: E402
from gen_av1_corpus import boxes  # noqa: E402  (kind, payload start, end) of each box

OUT = sys.argv[1]
MANIFEST = []


def run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, **kwargs)


def path(name):
    return os.path.join(OUT, name)


# ---- Sources ---------------------------------------------------------------------------------------------------

def picture(width, height, seed, alpha=False):
    """RGBA uint8 array (height, width, 4): the shared corpus picture (flat areas, gradients, noise)."""
    raw = corpus_common.picture(width, height, seed, alpha)
    return np.frombuffer(raw, dtype=np.uint8).reshape(height, width, 4).copy()


def write_png(name, rgba, alpha):
    Image.fromarray(rgba if alpha else rgba[:, :, :3]).save(path(name))
    return path(name)


# ---- Boxes -----------------------------------------------------------------------------------------------------

def find_box(data, names, start=0, end=None, full=False):
    """Payload position and end of the box at the path |names| (the first of each), or None."""
    end = len(data) if end is None else end
    for kind, payload, box_end in boxes(data, start, end):
        if kind != names[0]:
            continue
        if len(names) == 1:
            return payload, box_end
        return find_box(data, names[1:], payload + (4 if kind == "meta" else 0), box_end)
    return None


def iloc_items(data):
    """{item id: [(file offset, length), ...]} for construction method 0 (what avifenc writes)."""
    start, end = find_box(data, ["meta", "iloc"])
    version = data[start]
    offset_size, length_size = data[start + 4] >> 4, data[start + 4] & 15
    base_size, index_size = data[start + 5] >> 4, (data[start + 5] & 15 if version else 0)

    def read(pos, n):
        return int.from_bytes(data[pos:pos + n], "big"), pos + n

    count, pos = read(start + 6, 4 if version == 2 else 2)
    items = {}
    for _ in range(count):
        item, pos = read(pos, 4 if version == 2 else 2)
        if version:
            pos += 2
        pos += 2
        base, pos = read(pos, base_size)
        extents, pos = read(pos, 2)
        spans = []
        for _ in range(extents):
            pos += index_size
            off, pos = read(pos, offset_size)
            length, pos = read(pos, length_size)
            spans.append((base + off, length))
        items[item] = spans
    return items


def item_data(data, item):
    return b"".join(data[o:o + n] for o, n in iloc_items(data)[item])


def ipco_children(data):
    start, end = find_box(data, ["meta", "iprp", "ipco"])
    return list(boxes(data, start, end))


def patch_ispe(data, width, height, which=0):
    """Rewrites the |which|-th ispe property in place."""
    at = [payload for kind, payload, _ in ipco_children(data) if kind == "ispe"][which] + 4
    return data[:at] + struct.pack(">II", width, height) + data[at + 8:]


def patch_nclx(data, matrix, full):
    for kind, payload, _ in ipco_children(data):
        if kind == "colr" and data[payload:payload + 4] == b"nclx":
            at = payload + 8
            flag = (data[at + 2] & 0x7F) | (0x80 if full else 0)
            return data[:at] + struct.pack(">H", matrix) + bytes([flag]) + data[at + 3:]
    raise ValueError("no nclx")


def patch_grid_output(data, grid_item, width, height):
    (offset, _), = iloc_items(data)[grid_item]
    if data[offset + 1] & 1:
        return data[:offset + 4] + struct.pack(">II", width, height) + data[offset + 12:]
    return data[:offset + 4] + struct.pack(">HH", width, height) + data[offset + 8:]


def box(kind, payload):
    return struct.pack(">I", len(payload) + 8) + kind.encode() + payload


def full_box(kind, version, flags, payload):
    return box(kind, struct.pack(">I", version << 24 | flags) + payload)


def assemble(items, properties, associations, references, primary, share=False):
    """An AVIF file of |items| [(id, type, data)], ipco |properties| (box bytes), ipma |associations|
    {id: [index]}, iref |references| [(type, from, [to])] and the primary id (None: no pitm). With |share|, items
    of equal data point at one copy of it."""
    stored = []  # (payload, its offset from the start of the mdat payload)

    def place(payload):
        for data, offset in stored:
            if share and data == payload:
                return offset
        offset = sum(len(data) for data, _ in stored)
        stored.append((payload, offset))
        return offset

    offsets = [place(payload) for _, _, payload in items]

    def meta(mdat_at):
        children = [full_box("hdlr", 0, 0, b"\0" * 4 + b"pict" + b"\0" * 13)]
        if primary is not None:
            children.append(full_box("pitm", 0, 0, struct.pack(">H", primary)))
        iloc = bytes([0x44, 0]) + struct.pack(">H", len(items))
        for (item, _, payload), offset in zip(items, offsets):
            iloc += struct.pack(">HHHII", item, 0, 1, mdat_at + offset, len(payload))
        children.append(full_box("iloc", 0, 0, iloc))
        infe = b"".join(full_box("infe", 2, 0, struct.pack(">HH", item, 0) + kind.encode() + b"\0")
                        for item, kind, _ in items)
        children.append(full_box("iinf", 0, 0, struct.pack(">H", len(items)) + infe))
        if references:
            refs = b"".join(box(kind, struct.pack(">HH", src, len(dst)) + b"".join(struct.pack(">H", d) for d in dst))
                            for kind, src, dst in references)
            children.append(full_box("iref", 0, 0, refs))
        ipma = struct.pack(">I", len(associations))
        for item, indices in associations.items():
            ipma += struct.pack(">HB", item, len(indices)) + bytes(indices)
        children.append(box("iprp", box("ipco", b"".join(properties)) + full_box("ipma", 0, 0, ipma)))
        return full_box("meta", 0, 0, b"".join(children))

    ftyp = box("ftyp", b"avif" + b"\0" * 4 + b"avifmif1miaf")
    mdat_at = len(ftyp) + len(meta(0)) + 8
    return ftyp + meta(mdat_at) + box("mdat", b"".join(data for data, _ in stored))


def property_box(data, index):
    """The raw bytes of ipco property |index| (1-based; avifenc writes 8-byte box headers)."""
    _, payload, end = ipco_children(data)[index - 1]
    return data[payload - 8:end]


# ---- Oracles ---------------------------------------------------------------------------------------------------

def dump_fields(name):
    """heif-info -d as a list of (box path, key, value) lines in order, and the box order."""
    text = run(["heif-info", "-d", path(name)], text=True).stdout
    stack, lines = [], []
    for raw in text.splitlines():
        depth = 0
        while raw.startswith("| ", depth * 2) or raw[depth * 2:depth * 2 + 1] == "|":
            depth += 1
        line = raw[depth * 2:].strip()
        if line.startswith("Box: "):
            del stack[depth:]
            stack.append(line[5:9])
            lines.append((tuple(stack), "box", line[5:9]))
        elif ":" in line:
            key, value = line.split(":", 1)
            lines.append((tuple(stack[:depth + 1]), key.strip(), value.strip()))
    return lines


def describe(name, data):
    """The metadata record as heif-info -d shows it, in the C++ test's rendering."""
    lines = dump_fields(name)
    primary = None
    items = {}       # id -> dict
    properties = []  # rendered
    associations = {}
    refs = []
    current = None
    prop = None
    assoc_item = None
    for where, key, value in lines:
        box_type = where[-1] if where else ""
        in_ipco = len(where) >= 3 and where[-2] == "ipco"
        if key == "box":
            prop = {"type": value} if in_ipco else None
            if prop is not None:
                properties.append(prop)
            continue
        if prop is not None and in_ipco:
            prop[key] = value
        elif box_type == "pitm" and key == "item_ID":
            primary = int(value)
        elif box_type == "iloc":
            if key == "item ID":
                current = items.setdefault(int(value), {})
                current["located"] = 1
            elif key == "construction method":
                current["method"] = int(value)
            elif key == "base_offset":
                current["base"] = int(value)
            elif key == "extents":
                current["extents"] = [tuple(int(v) for v in e.split(",")) for e in value.split()]
        elif box_type == "infe":
            if key == "item_ID":
                current = items.setdefault(int(value), {})
            elif key == "item_type":
                current["type"] = value
        elif box_type == "iref" and key.startswith("reference with type"):
            src, dst = value.split("to IDs")
            refs.append((key.split("'")[1], int(src.split()[0]), [int(v) for v in dst.strip(": ").split()]))
        elif box_type == "ipma":
            if key == "associations for item ID":
                assoc_item = int(value)
                items.setdefault(assoc_item, {})
                associations[assoc_item] = []
            elif key == "property index":
                associations[assoc_item].append(int(value.split()[0]))
    # Box sizes of the properties (av1C configuration length) come from the file itself.
    for prop, (_, payload, end) in zip(properties, ipco_children(data)):
        prop["payload"] = end - payload

    out = ["primary %s" % (primary if primary is not None else "none")]
    for item in sorted(items):
        it = items[item]
        extents = ",".join("%d+%d" % e for e in it.get("extents", []))
        out.append("item %d %s located %d method %d base %d extents %s" % (
            item, it.get("type", "-"), it.get("located", 0), it.get("method", 0), it.get("base", 0),
            extents or "-"))
    for index, prop in enumerate(properties, 1):
        out.append("prop %d %s" % (index, render_property(prop)))
    for item in sorted(associations):
        if associations[item]:
            out.append("assoc %d %s" % (item, " ".join(str(i) for i in associations[item])))
    alpha, premultiplied, grid, other = None, 0, None, None
    for kind, src, dst in refs:
        if kind == "auxl" and primary in dst and alpha is None:
            alpha = src
        elif kind == "prem" and (primary is None or src == primary or primary in dst):
            premultiplied = 1
        elif kind == "dimg" and src == primary:
            grid = (src, dst)
        elif kind == "dimg" and other is None:
            other = (src, dst)
    out.append("alpha %s premultiplied %d" % (alpha if alpha is not None else "none", premultiplied))
    for label, lst in (("grid", grid), ("othergrid", other)):
        if lst is not None:
            out.append("%s %d: %s" % (label, lst[0], " ".join(str(v) for v in lst[1])))
    return "\n".join(out) + "\n"


def fraction(text):
    n, d = text.split("/")
    return int(n), int(d)


def render_property(p):
    kind = p["type"]
    if kind == "ispe":
        return "ispe %s %s" % (p["image width"], p["image height"])
    if kind == "pixi":
        bits = p["bits_per_channel"].split(",")
        return "pixi %s %d" % (bits[0], 1 if len(bits) == 1 else 0)
    if kind == "av1C":
        depth = 8 if p["high_bitdepth"] == "0" else (12 if p["twelve_bit"] == "1" else 10)
        return "av1C %d config %d" % (depth, p["payload"] - 4)
    if kind == "auxC":
        alpha = p["aux type"].startswith("urn:mpeg:mpegB:cicp:systems:auxiliary:alpha")
        return "auxC alpha %d" % alpha
    if kind == "colr" and p["colour_type"] == "nclx":
        return "nclx %s %s %s %s" % (p["colour_primaries"], p["transfer_characteristics"],
                                     p["matrix_coefficients"], p["full_range_flag"])
    if kind == "colr" and p["colour_type"] in ("prof", "rICC"):
        return "icc %s" % p["profile size"]
    if kind == "clap":
        w, h = (fraction(v.strip()) for v in p["clean_aperture"].split("x"))
        ho, vo = (fraction(v.strip()) for v in p["offset"].split(";"))
        return "clap %d/%d %d/%d %d/%d %d/%d" % (w + h + ho + vo)
    if kind == "irot":
        return "irot %d" % (int(p["rotation"].split()[0]) // 90)
    if kind == "imir":
        return "imir %d" % (0 if p["mirror direction"] == "vertical" else 1)
    return "other"


def summary(name):
    """width height depth monochrome alpha, from heif-info and avifdec --info."""
    info = run(["heif-info", path(name)], text=True).stdout
    size = [line for line in info.splitlines() if line.startswith("image:") and "primary" in line][0]
    width, height = size.split()[1].split("x")
    fields = {}
    for line in run(["avifdec", "--info", path(name)], text=True).stdout.splitlines():
        if line.startswith(" * ") and ":" in line:
            key, value = line[3:].split(":", 1)
            fields[key.strip()] = value.strip()
    mono = 1 if fields["Format"] == "YUV400" else 0
    alpha = 0 if fields["Alpha"] == "Absent" else 1
    return "%s %s %s %d %d\n" % (width, height, fields["Bit Depth"], mono, alpha)


# ---- References ------------------------------------------------------------------------------------------------

def clap_crop(rgba, wn, wd, hn, hd, hon, hod, von, vod):
    """The reader's centred clean aperture, rounding half away from zero (the ISO-BMFF definition)."""
    h, w = rgba.shape[:2]
    cw, ch = wn // wd, hn // hd

    def origin(size, crop, num, den):
        numerator = (size - crop) * den + 2 * num
        denominator = 2 * den
        q = (numerator + den) // denominator if numerator >= 0 else -((-numerator + den) // denominator)
        return min(max(q, 0), size - crop)

    x0, y0 = origin(w, cw, hon, hod), origin(h, ch, von, vod)
    return rgba[y0:y0 + ch, x0:x0 + cw]


def clap_of(data):
    """The eight clean-aperture numbers of the file's first clap property (numerators of offsets signed)."""
    for kind, payload, _ in ipco_children(data):
        if kind == "clap":
            return struct.unpack(">IIIIiIiI", data[payload:payload + 32])
    raise ValueError("no clap")


def transform(rgba, clap=None, irot=0, imir=None):
    if clap is not None:
        rgba = clap_crop(rgba, *clap)
    rgba = np.rot90(rgba, irot)  # anticlockwise
    if imir == 0:
        rgba = rgba[::-1]
    elif imir == 1:
        rgba = rgba[:, ::-1]
    return np.ascontiguousarray(rgba)


def lcms(rgba, icc):
    """lcms2's conversion (through Pillow's ImageCms, relative colorimetric) of |rgba| from |icc| to sRGB."""
    image = Image.fromarray(rgba, "RGBA")
    out = ImageCms.profileToProfile(image, ImageCms.ImageCmsProfile(io.BytesIO(icc)), ImageCms.createProfile("sRGB"),
                                    renderingIntent=ImageCms.Intent.RELATIVE_COLORIMETRIC, outputMode="RGBA")
    return np.asarray(out)


def dav1d_planes(obu_bytes, tag):
    """The planes of one AV1 item (Y, U, V as uint8 arrays) decoded by dav1d."""
    obu, y4m = path(tag + ".obu"), path(tag + ".y4m")
    with open(obu, "wb") as f:
        f.write(obu_bytes)
    run(["dav1d", "-q", "-i", obu, "--demuxer", "section5", "-o", y4m])
    data = open(y4m, "rb").read()
    header, rest = data.split(b"\n", 1)
    fields = {t[0:1]: t[1:] for t in header.split()[1:]}
    w, h = int(fields[b"W"]), int(fields[b"H"])
    frame = rest.split(b"\n", 1)[1]
    os.remove(obu)
    os.remove(y4m)
    plane = w * h
    return [np.frombuffer(frame[i * plane:(i + 1) * plane], dtype=np.uint8).reshape(h, w) for i in range(3)]


def unpremultiply(rgba):
    out = rgba.astype(np.int64)
    a = out[:, :, 3:4]
    partial = (a >= 1) & (a <= 254)
    restored = np.minimum(255, (out[:, :, :3] * 255 + a // 2) // np.maximum(a, 1))
    out[:, :, :3] = np.where(partial, restored, out[:, :, :3])
    return out.astype(np.uint8)


# ---- The corpus ------------------------------------------------------------------------------------------------

def record(name, data, reference, rule, command, oracle=True):
    """Writes NAME, its metadata description and summary, the reference pixels, and the manifest line."""
    with open(path(name), "wb") as f:
        f.write(data)
    with open(path(name + ".meta"), "w") as f:
        f.write(describe(name, data))
    if oracle:
        with open(path(name + ".info"), "w") as f:
            f.write(summary(name))
    width = height = 0
    ref = "-"
    if reference is not None:
        height, width = reference.shape[:2]
        ref = name + ".rgba"
        with open(path(ref), "wb") as f:
            f.write(np.ascontiguousarray(reference).tobytes())
    MANIFEST.append("%s\t%d\t%d\t%s\t%s\t%s" % (name, width, height, ref, rule, command))


def encode(name, source, options):
    run(["avifenc"] + options + [source, path(name)])
    return open(path(name), "rb").read()


def lossless_files():
    rgb = picture(64, 48, 1)
    rgba = picture(64, 48, 2, alpha=True)
    src = write_png("src.png", rgb, False)
    srca = write_png("srca.png", rgba, True)
    cases = [
        ("lossless.avif", src, [], rgb, {}),
        ("alpha.avif", srca, [], rgba, {}),
        ("irot1.avif", src, ["--irot", "1"], rgb, {"irot": 1}),
        ("irot2.avif", src, ["--irot", "2"], rgb, {"irot": 2}),
        ("irot3-imir1.avif", srca, ["--irot", "3", "--imir", "1"], rgba, {"irot": 3, "imir": 1}),
        ("imir0.avif", src, ["--imir", "0"], rgb, {"imir": 0}),
        ("crop.avif", src, ["--crop", "5,7,41,30"], rgb, {"clap": True}),
        ("clap-irot-imir.avif", srca, ["--clap", "40,1,30,1,-8,1,-3,1", "--irot", "1", "--imir", "0"], rgba,
         {"clap": True, "irot": 1, "imir": 0}),
    ]
    for name, source, options, pixels, transforms in cases:
        data = encode(name, source, ["-l", "-s", "9"] + options)
        if transforms.get("clap"):
            transforms = dict(transforms, clap=clap_of(data))
        record(name, data, transform(pixels, **transforms), "exact", "avifenc -l " + " ".join(options))

    # Premultiplied: the colour planes hold premultiplied values; the reader divides them back out.
    data = encode("prem.avif", srca, ["-l", "-s", "9", "-p"])
    planes = dav1d_planes(item_data(data, 1), "prem")
    stored = np.dstack([planes[2], planes[0], planes[1], rgba[:, :, 3]])  # identity matrix: G, B, R planes
    record("prem.avif", data, unpremultiply(stored), "exact", "avifenc -l -p")

    # An embedded matrix/TRC profile: the colours as lcms2 converts the source to sRGB.
    icc = "/usr/share/color/icc/colord/NTSC-RGB.icc"
    data = encode("icc.avif", src, ["-l", "-s", "9", "--icc", icc])
    record("icc.avif", data, lcms(rgb, open(icc, "rb").read()), "lcms", "avifenc -l --icc NTSC-RGB.icc")

    # A 2x2 grid of 256x256 tiles whose output is shrunk to 500x500: the right and bottom tiles clip to 244.
    big = picture(512, 512, 3)
    bigsrc = write_png("big.png", big, False)
    data = encode("grid.avif", bigsrc, ["-l", "-s", "9", "-g", "2x2"])
    record("grid.avif", data, big, "exact", "avifenc -l -g 2x2")
    shrunk = patch_grid_output(data, 1, 500, 500)
    shrunk = patch_ispe(shrunk, 500, 500, 0)
    record("grid500.avif", shrunk, big[:500, :500], "exact", "avifenc -l -g 2x2, grid output patched to 500x500")
    return data, rgb, rgba


def patched_files(rgb, rgba):
    base = open(path("lossless.avif"), "rb").read()
    record("ispe-crop.avif", patch_ispe(base, 60, 44), rgb[:44, :60], "exact",
           "lossless.avif with ispe patched to 60x44 (the 64x48 frame is its padding to 8x8 blocks)", oracle=False)
    record("ispe-beyond-padding.avif", patch_ispe(base, 60, 40), None, "fail",
           "lossless.avif with ispe patched to 60x40 (the frame is a block row taller)", oracle=False)
    record("ispe-larger.avif", patch_ispe(base, 80, 48), rgb, "exact",
           "lossless.avif with ispe patched to 80x48 (ignored)", oracle=False)
    record("nclx-ignored.avif", patch_nclx(base, 1, False), rgb, "exact",
           "lossless.avif with nclx matrix 1, limited range (the identity stream wins)", oracle=False)


def assembled_files(rgb, rgba):
    colour = open(path("lossless.avif"), "rb").read()
    alpha_file = open(path("alpha.avif"), "rb").read()
    small_alpha = picture(32, 24, 4, alpha=True)
    small = encode("small-alpha-src.avif", write_png("small.png", small_alpha, True), ["-l", "-s", "9"])
    colour_props = [property_box(colour, i) for i in range(1, 5)]  # ispe, pixi, av1C, colr
    # alpha.avif: 1 ispe, 2 pixi, 3 av1C, 4 colr, 5 pixi (alpha), 6 av1C (alpha), 7 auxC.
    alpha_props = [property_box(small, 1), property_box(small, 5), property_box(small, 6), property_box(small, 7)]
    props = colour_props + alpha_props
    assoc = {1: [1, 2, 0x83, 4], 2: [5, 6, 0x87, 8]}
    item = item_data(colour, 1)
    small_alpha_item = item_data(small, 2)

    data = assemble([(1, "av01", item)], colour_props, {1: [1, 2, 0x83, 4]}, [], None)
    record("no-pitm.avif", data, rgb, "exact", "lossless.avif's item without pitm", oracle=False)

    data = assemble([(1, "av01", item), (2, "av01", small_alpha_item)], props, assoc, [("auxl", 2, [1])], 1)
    expected = np.dstack([rgb[:, :, :3], np.full((48, 64), 255, np.uint8)])
    expected[:24, :32, 3] = small_alpha[:, :, 3]
    record("small-alpha.avif", data, expected, "exact", "a 64x48 image with a 32x24 alpha item", oracle=False)

    data = assemble([(1, "av01", item), (2, "av01", small_alpha_item[:12])], props, assoc, [("auxl", 2, [1])], 1)
    record("bad-alpha.avif", data, None, "fail", "an alpha item cut to 12 bytes", oracle=False)

    grid = open(path("grid.avif"), "rb").read()
    tiles = [(i, "av01", item_data(grid, i)) for i in range(2, 6)]
    grid_props = [property_box(grid, i) for i in range(1, 6)]
    grid_assoc = {1: [1, 2, 3], 2: [4, 2, 0x85, 3], 3: [4, 2, 0x85, 3], 4: [4, 2, 0x85, 3], 5: [4, 2, 0x85, 3]}
    grid_item = (1, "grid", item_data(grid, 1))
    data = assemble([grid_item] + tiles, grid_props, grid_assoc, [("dimg", 1, [2, 3, 4])], 1)
    record("grid-short.avif", data, None, "fail", "a 2x2 grid listing three tiles", oracle=False)
    big = picture(512, 512, 3)
    data = assemble([grid_item] + tiles, grid_props, grid_assoc, [("dimg", 1, [2, 3, 4, 5, 2])], 1)
    record("grid-extra.avif", data, big, "exact", "a 2x2 grid listing five tiles (the fifth ignored)",
           oracle=False)


def lossy_files():
    """Lossy files of every depth and layout and of each encoder; the reference is avifdec's own RGB."""
    rgb = picture(64, 64, 5)
    rgba = picture(64, 64, 6, alpha=True)
    src = write_png("lossy.png", rgb, False)
    srca = write_png("lossya.png", rgba, True)
    cases = [
        ("aom-8-420.avif", src, ["-c", "aom", "-d", "8", "-y", "420"]),
        ("aom-10-444.avif", src, ["-c", "aom", "-d", "10", "-y", "444"]),
        ("aom-12-422.avif", src, ["-c", "aom", "-d", "12", "-y", "422"]),
        ("aom-10-400.avif", src, ["-c", "aom", "-d", "10", "-y", "400"]),
        ("aom-8-420-limited.avif", src, ["-c", "aom", "-y", "420", "-r", "limited"]),
        ("aom-8-420-alpha.avif", srca, ["-c", "aom", "-y", "420"]),
        ("rav1e-8-420.avif", src, ["-c", "rav1e", "-y", "420"]),
        ("svt-8-420.avif", src, ["-c", "svt", "-y", "420"]),
    ]
    for name, source, options in cases:
        data = encode(name, source, ["-s", "9"] + options)
        png = path(name + ".png")
        run(["avifdec", "-u", "bilinear", "-d", "8", path(name), png])
        reference = np.asarray(Image.open(png).convert("RGBA"))
        os.remove(png)
        record(name, data, reference, "lossy", "avifenc " + " ".join(options))

    # Premultiplied colour, lossy: the division by alpha magnifies every difference of the colour planes where
    # alpha is small. 8-bit files only: at 10 and 12 bits the published matrices the reader applies and
    # avifdec's conversion already differ by up to 3 levels before any division.
    for name, options in (("aom-8-420-prem.avif", ["-c", "aom", "-y", "420", "-p"]),
                          ("aom-8-444-prem.avif", ["-c", "aom", "-y", "444", "-p"])):
        data = encode(name, srca, ["-s", "9"] + options)
        png = path(name + ".png")
        run(["avifdec", "-u", "bilinear", "-d", "8", path(name), png])
        reference = np.asarray(Image.open(png).convert("RGBA"))
        os.remove(png)
        record(name, data, reference, "premultiplied", "avifenc " + " ".join(options))

    # Explicit CICP values: the metadata only. avifdec's BT.2020 conversion (through libyuv) lands up to 8 levels
    # away from the published matrix the reader applies, so it is no reference for these pixels.
    name = "aom-8-420-limited-cicp.avif"
    options = ["-c", "aom", "-y", "420", "-r", "limited", "--cicp", "9/16/9"]
    record(name, encode(name, src, ["-s", "9"] + options), None, "meta", "avifenc " + " ".join(options))


def fixtures():
    """Tiny lossless files for the unit and sanitizer runs, each with its decoded pixels (NAME.rgba)."""
    rgba = picture(16, 12, 7, alpha=True)
    solid = np.zeros((8, 8, 4), np.uint8)
    solid[:, :] = (100, 50, 200, 128)
    # Grid cells are at least 64 pixels a side; a smooth picture keeps the lossless file small.
    ys, xs = np.mgrid[0:128, 0:128]
    grid = np.dstack([xs * 2, ys * 2, (xs + ys) // 2 + (xs // 64) * 40, np.full_like(xs, 255)]).astype(np.uint8)
    for name, pixels, alpha, options in (("rgba-16x12.avif", rgba, True, []),
                                         ("solid-8x8.avif", solid, True, []),
                                         ("grid-128x128.avif", grid, False, ["-g", "2x2"])):
        encode(name, write_png(name + ".png", pixels, alpha), ["-l", "-s", "9"] + options)
        os.remove(path(name + ".png"))
    # The other two are described by formulas in the test.
    with open(path("rgba-16x12.avif.rgba"), "wb") as f:
        f.write(rgba.tobytes())
    forged_grid()


def forged_grid():
    """grid-forged-cells.avif: an 8x8 grid of 16x16 cells (a 128x128 picture) whose 64 items all point at one
    1024x1024 frame while each one's ispe says 16x16. Decoding each cell's frame and cropping it afterwards costs
    4096 times the picture; a sound reader refuses the cells from their frame headers. It stays within the 2^22
    pixel bound of the fuzz targets, whose seeds it joins."""
    flat = np.zeros((1024, 1024, 4), np.uint8)
    flat[:, :] = (90, 140, 200, 255)
    frame_file = encode("forged-frame.avif", write_png("forged-frame.png", flat, False), ["-s", "9"])
    os.remove(path("forged-frame.png"))
    os.remove(path("forged-frame.avif"))
    frame = item_data(frame_file, 1)
    av1c = next(property_box(frame_file, i + 1) for i, (kind, _, _) in enumerate(ipco_children(frame_file))
                if kind == "av1C")
    cells = list(range(2, 66))
    grid = bytes([0, 0, 7, 7]) + struct.pack(">HH", 128, 128)
    items = [(1, "grid", grid)] + [(cell, "av01", frame) for cell in cells]
    properties = [full_box("ispe", 0, 0, struct.pack(">II", 128, 128)), full_box("ispe", 0, 0, struct.pack(">II", 16, 16)),
                  av1c]
    associations = {1: [1]}
    associations.update({cell: [2, 0x83] for cell in cells})
    data = assemble(items, properties, associations, [("dimg", 1, cells)], 1, share=True)
    with open(path("grid-forged-cells.avif"), "wb") as f:
        f.write(data)


def main():
    os.makedirs(OUT, exist_ok=True)
    if sys.argv[2:] == ["--fixtures"]:
        fixtures()
        return
    lossy_files()
    _, rgb, rgba = lossless_files()
    patched_files(rgb, rgba)
    assembled_files(rgb, rgba)
    with open(path("manifest.tsv"), "w") as f:
        f.write("# tool %s\n" % corpus_common.version(["avifenc", "--version"]))
        f.write("# tool %s\n" % corpus_common.version(["heif-info", "--help"]))
        f.write("\n".join(MANIFEST) + "\n")


main()
