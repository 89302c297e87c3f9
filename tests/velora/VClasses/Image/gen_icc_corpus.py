#!/usr/bin/python3
"""Writes the colour-management test corpus into a folder, with a manifest the C++ tests read (the layout of
the other image corpora: file, width, height, reference, rule, command; tool versions in comment lines).

Usage: gen_icc_corpus.py OUTDIR

One fixed RGBA picture (picture.rgba, 48 x 48: ramps of every channel, greys, saturated and random colours,
varied alpha) is converted from:
- matrix/TRC profiles installed by colord-data, icc-profiles-free and Ghostscript (wide-gamut, channel-swapped
  and others) and profiles built here: v2 "curv" curves of 0, 1 and many entries, v4 "para" curves of types 0
  to 4, and one over 64 KiB;
- those profiles embedded in PNG (iCCP, by Pillow), JPEG (APP2, by jpegtran -icc and by Pillow; one split
  profile with its segments reordered here), PSD (image resource 0x040F, written here) and TIFF (tag 34675,
  by tifffile);
- PNG colour chunks (cICP, cHRM with and without gAMA) and the two presets.

Rules: "lcms" - reference from lcms2 through Pillow's ImageCms.profileToProfile (relative colorimetric, RGBA,
built-in sRGB output); at most 2 levels apart, 3 where the reference clips a channel to 0 or 255. "model" -
reference from the numpy model below of the chromaticity conversion with the published constants; at most 1
level. "unchanged" - the pixels must come back as they went in. For .png/.jpg/.psd/.tif files the test runs
the container's hook; for .icc files the bare engine; for .preset files (text: the preset's name) the preset.
transicc.tsv holds single colours through lcms2's transicc without precalculation (-c0, -t1): profile, input
R G B, output R G B as floats.
"""
import io
import os
import struct
import subprocess
import sys
import zlib

import numpy
import tifffile
from PIL import Image, ImageCms

from corpus_common import version

W = H = 48
ICC_DIRS = ["/usr/share/color/icc/colord", "/usr/share/color/icc", "/usr/share/color/icc/ghostscript"]


def picture():
    rnd = numpy.random.default_rng(7)
    px = rnd.integers(0, 256, size=(H, W, 4), dtype=numpy.uint8)
    ramp = numpy.arange(W * 4, dtype=numpy.int32).reshape(4, W) * 256 // (W * 4)
    for c in range(3):  # ramps of each channel alone, then greys
        px[c * 4:c * 4 + 4, :, :3] = 0
        px[c * 4:c * 4 + 4, :, c] = ramp
    px[12:16, :, :3] = ramp[..., None]
    corners = [(0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0), (0, 255, 255),
               (255, 0, 255), (128, 128, 128), (1, 1, 1), (254, 254, 254)]
    for i, colour in enumerate(corners):
        px[16, i, :3] = colour
    px[..., 3] = (numpy.arange(W * H).reshape(H, W) * 7) % 256
    px[17, :, 3] = 0  # fully transparent pixels are converted like any other
    return px


def run(command, data=None):
    return subprocess.run(command, input=data, check=True, capture_output=True).stdout


# ---- profiles built here ------------------------------------------------------------------------------------

def s15(v):
    return struct.pack(">i", int(round(v * 65536)))


def xyz_tag(x, y, z):
    return b"XYZ \0\0\0\0" + s15(x) + s15(y) + s15(z)


def curv(entries):
    return b"curv\0\0\0\0" + struct.pack(">I", len(entries)) + b"".join(struct.pack(">H", e) for e in entries)


def para(kind, params):
    return b"para\0\0\0\0" + struct.pack(">HH", kind, 0) + b"".join(s15(p) for p in params)


def profile(tags, space=b"RGB ", version=0x02100000):
    """A profile of (signature, data) tags, each data padded to 4 bytes."""
    table, body = [], b""
    offset = 128 + 4 + 12 * len(tags)
    for sig, data in tags:
        table.append((sig, offset + len(body), len(data)))
        body += data + b"\0" * (-len(data) % 4)
    size = offset + len(body)
    header = struct.pack(">I4sI4s4s4s", size, b"lcms", version, b"mntr", space, b"XYZ ") + b"\0" * 12
    header += b"acsp" + b"\0" * (68 - 40) + s15(0.9642) + s15(1.0) + s15(0.8249) + b"\0" * (128 - 80)
    out = header + struct.pack(">I", len(tags))
    for sig, off, length in table:
        out += sig + struct.pack(">II", off, length)
    return out + body


# D50-adapted colorants of a wide space (Display P3 adapted by Bradford) and a channel swap of it.
P3_D50 = [(0.5151, 0.2412, -0.0011), (0.2920, 0.6922, 0.0419), (0.1571, 0.0666, 0.7841)]


def matrix_profile(curves, colorants=P3_D50, version=0x02100000, drop=()):
    tags = [(b"desc", b"desc" + b"\0" * 8), (b"wtpt", xyz_tag(0.9642, 1.0, 0.8249))]
    for sig, c in zip((b"rXYZ", b"gXYZ", b"bXYZ"), colorants):
        tags.append((sig, xyz_tag(*c)))
    for sig, c in zip((b"rTRC", b"gTRC", b"bTRC"), curves):
        if c is not None:
            tags.append((sig, c))
    return profile([t for t in tags if t[0] not in drop], version=version)


def _parse_tags(icc):
    count = struct.unpack_from(">I", icc, 128)[0]
    for i in range(count):
        sig, off, size = struct.unpack_from(">4sII", icc, 132 + 12 * i)
        yield sig, icc[off:off + size]


def built_profiles():
    g22 = curv([0x0233])
    many = curv([int(round(65535 * (i / 1023) ** 1.8)) for i in range(1024)])
    out = {
        "curv0.icc": matrix_profile([curv([])] * 3),
        "curv1.icc": matrix_profile([g22] * 3),
        "curv_many.icc": matrix_profile([many, g22, curv([0x01CD])]),
        "red_only.icc": matrix_profile([many, None, None]),
        "red_only_reference.icc": matrix_profile([many, many, many]),
        "swapped.icc": matrix_profile([g22] * 3, colorants=[P3_D50[1], P3_D50[0], P3_D50[2]]),
    }
    # Over 64 KiB through a private tag, so that a JPEG must split it across APP2 segments.
    out["huge.icc"] = profile(list(_parse_tags(out["curv_many.icc"])) + [(b"zzzz", bytes(70000))])
    paras = {0: [2.2], 1: [2.4, 1 / 1.055, 0.055 / 1.055], 2: [2.4, 1 / 1.055, 0.055 / 1.055, 0.01],
             3: [2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045],
             4: [2.2, 0.95, 0.05, 1 / 10.0, 0.05, 0.01, 0.002]}
    for kind, params in paras.items():
        out["para%d.icc" % kind] = matrix_profile([para(kind, params)] * 3, version=0x04300000)
    return out


def unchanged_profiles():
    grey = profile([(b"wtpt", xyz_tag(0.9642, 1.0, 0.8249)), (b"kTRC", curv([0x0233]))], space=b"GRAY")
    return {"gray.icc": grey, "no_bxyz.icc": matrix_profile([curv([0x0233])] * 3, drop=(b"bXYZ",))}


def installed_profiles():
    """Installed RGB matrix/TRC profiles without LUT tags, by file name."""
    found = {}
    for folder in ICC_DIRS:
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if not name.endswith(".icc") or not os.path.isfile(path):
                continue
            data = open(path, "rb").read()
            if len(data) < 132 or data[16:20] != b"RGB " or data[36:40] != b"acsp":
                continue
            count = struct.unpack_from(">I", data, 128)[0]
            sigs = {data[132 + 12 * i:136 + 12 * i] for i in range(count)}
            if {b"rXYZ", b"gXYZ", b"bXYZ"} <= sigs and not sigs & {b"A2B0", b"A2B1", b"B2A0", b"B2A1"}:
                found[os.path.basename(folder) + "_" + name] = data
    return found


# ---- references ---------------------------------------------------------------------------------------------

def lcms(pixels, icc):
    image = Image.frombytes("RGBA", (W, H), pixels.tobytes())
    src = ImageCms.ImageCmsProfile(io.BytesIO(icc))
    dst = ImageCms.createProfile("sRGB")
    out = ImageCms.profileToProfile(image, src, dst, renderingIntent=ImageCms.Intent.RELATIVE_COLORIMETRIC,
                                    outputMode="RGBA")
    return numpy.frombuffer(out.tobytes(), numpy.uint8).reshape(H, W, 4)


BRADFORD = numpy.array([[0.8951, 0.2664, -0.1614], [-0.7502, 1.7135, 0.0367], [0.0389, -0.0685, 1.0296]])
D65 = numpy.array([0.95047, 1.0, 1.08883])
XYZ_TO_SRGB = numpy.array([[3.2404542, -1.5371385, -0.4985314], [-0.969266, 1.8760108, 0.041556],
                           [0.0556434, -0.2040259, 1.0572252]])


def srgb_decode(v):
    return numpy.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)


def srgb_encode(l):
    l = numpy.clip(l, 0, 1)
    e = numpy.where(l <= 0.0031308, 12.92 * l, 1.055 * numpy.power(l, 1 / 2.4) - 0.055)
    return numpy.clip(numpy.floor(e * 255 + 0.5), 0, 255).astype(numpy.uint8)


def model(pixels, chroma, exponent):
    """Chromaticities (wx, wy, rx, ry, gx, gy, bx, by) and a power exponent (0: sRGB curve) to sRGB."""
    wx, wy, rx, ry, gx, gy, bx, by = chroma
    xyz = lambda x, y: numpy.array([x / y, 1.0, (1 - x - y) / y])
    p = numpy.stack([xyz(rx, ry), xyz(gx, gy), xyz(bx, by)], axis=1)
    white = xyz(wx, wy)
    rgb_to_xyz = p * numpy.linalg.solve(p, white)
    adapt = numpy.linalg.inv(BRADFORD) @ numpy.diag((BRADFORD @ D65) / (BRADFORD @ white)) @ BRADFORD
    m = XYZ_TO_SRGB @ adapt @ rgb_to_xyz
    v = pixels[..., :3].astype(numpy.float64) / 255
    lin = v ** exponent if 0.01 < exponent <= 32 else srgb_decode(v)
    out = pixels.copy()
    out[..., :3] = srgb_encode(lin @ m.T)
    return out


P3 = (0.3127, 0.329, 0.68, 0.32, 0.265, 0.69, 0.15, 0.06)
ADOBE = (0.3127, 0.329, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06)
SRGB_CHRM = (0.3127, 0.329, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06)
WIDE_D50 = (0.3457, 0.3585, 0.7347, 0.2653, 0.1152, 0.8264, 0.1566, 0.0177)


# ---- containers ---------------------------------------------------------------------------------------------

def png_bytes(pixels, icc=None, chunks=()):
    image = Image.frombytes("RGBA", (W, H), pixels.tobytes())
    out = io.BytesIO()
    image.save(out, "PNG", icc_profile=icc) if icc else image.save(out, "PNG")
    data = out.getvalue()
    extra = b""
    for kind, payload in chunks:
        extra += struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", zlib.crc32(kind + payload))
    return data[:33] + extra + data[33:]  # after IHDR


def jpeg_bytes(pixels):
    out = io.BytesIO()
    Image.frombytes("RGBA", (W, H), pixels.tobytes()).convert("RGB").save(out, "JPEG", quality=95)
    return out.getvalue()


def jpegtran_icc(folder, jpeg, icc):
    path = os.path.join(folder, "tmp.icc")
    open(path, "wb").write(icc)
    return run(["jpegtran", "-copy", "none", "-icc", path], jpeg)


def app2_segments(icc, parts):
    """The APP2 ICC segments of a profile cut into |parts| pieces, numbered from 1."""
    size = -(-len(icc) // parts)
    pieces = [icc[i * size:(i + 1) * size] for i in range(parts)]
    return [b"\xff\xe2" + struct.pack(">H", 2 + 14 + len(p)) + b"ICC_PROFILE\0" + bytes([i + 1, parts]) + p
            for i, p in enumerate(pieces)]


def jpeg_with_segments(jpeg, segments):
    return jpeg[:2] + b"".join(segments) + jpeg[2:]


def jpeg_with_exif_colorspace(folder, jpeg, value):
    path = os.path.join(folder, "tmp.jpg")
    open(path, "wb").write(jpeg)
    run(["exiftool", "-q", "-overwrite_original", "-ColorSpace#=%d" % value, path])
    return open(path, "rb").read()


def psd_bytes(pixels, icc):
    header = b"8BPS" + struct.pack(">H6xHIIHH", 1, 3, H, W, 8, 3)
    other = b"8BIM" + struct.pack(">HH", 0x0400, 0) + struct.pack(">I", 2) + b"\0\0"
    resource = b"8BIM" + struct.pack(">H", 0x040F) + b"\x03abc" + struct.pack(">I", len(icc)) + icc
    resource += b"\0" * (len(icc) % 2)
    resources = other + resource
    planes = b"".join(pixels[..., c].tobytes() for c in range(3))
    return header + struct.pack(">I", 0) + struct.pack(">I", len(resources)) + resources + struct.pack(">I", 0) + \
        struct.pack(">H", 0) + planes


def tiff_bytes(pixels, icc, byteorder):
    out = io.BytesIO()
    tifffile.imwrite(out, pixels[..., :3], byteorder=byteorder, photometric="rgb",
                     extratags=[(34675, 7, len(icc), icc, True)])
    return out.getvalue()


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    px = picture()
    px.tofile(os.path.join(out, "picture.rgba"))
    rows = []  # (file, reference or "-", rule, command)

    def save(name, data, reference, rule, command):
        open(os.path.join(out, name), "wb").write(data)
        ref = "-"
        if reference is not None:
            ref = name + ".ref"
            reference.tofile(os.path.join(out, ref))
        rows.append((name, ref, rule, command))

    profiles = dict(built_profiles())
    profiles.update(installed_profiles())
    reference_of = {"red_only.icc": profiles.pop("red_only_reference.icc")}
    for name, icc in sorted(profiles.items()):
        if name.split("_", 1)[-1] in ("sRGB.icc", "srgb.icc"):
            save(name, icc, None, "unchanged", "installed sRGB profile (the near-sRGB skip)")
            continue
        save(name, icc, lcms(px, reference_of.get(name, icc)), "lcms", "ImageCms.profileToProfile relative colorimetric RGBA")
    for name, icc in unchanged_profiles().items():
        save(name, icc, None, "unchanged", "profile the engine leaves alone")

    wide = profiles["colord_WideGamutRGB.icc"]
    adobe = profiles["colord_AdobeRGB1998.icc"]
    swapped = profiles["colord_SwappedRedAndGreen.icc"]
    para3 = profiles["para3.icc"]
    jpeg = jpeg_bytes(px)
    save("iccp.png", png_bytes(px, wide), lcms(px, wide), "lcms", "Pillow PNG with iCCP")
    save("iccp_and_srgb.png", png_bytes(px, para3, [(b"sRGB", b"\0")]), lcms(px, para3), "lcms",
         "Pillow PNG with iCCP and sRGB")
    save("jpegtran.jpg", jpegtran_icc(out, jpeg, wide), lcms(px, wide), "lcms", "jpegtran -icc")
    save("jpegtran_huge.jpg", jpegtran_icc(out, jpeg, profiles["huge.icc"]), lcms(px, profiles["huge.icc"]),
         "lcms", "jpegtran -icc (profile over 64 KiB, several APP2 segments)")
    three = app2_segments(swapped, 3)
    save("reordered.jpg", jpeg_with_segments(jpeg, [three[1], three[0], three[2]]), lcms(px, swapped), "lcms",
         "APP2 segments 2, 1, 3")
    save("missing_part.jpg", jpeg_with_segments(jpeg_with_exif_colorspace(out, jpeg, 2), [three[0], three[2]]),
         model(px, ADOBE, 2.19921875), "model", "APP2 segments 1, 3 of 3 and EXIF ColorSpace 2")
    save("exif_adobe.jpg", jpeg_with_exif_colorspace(out, jpeg, 2), model(px, ADOBE, 2.19921875), "model",
         "exiftool -ColorSpace#=2")
    save("exif_srgb.jpg", jpeg_with_exif_colorspace(out, jpeg, 1), None, "unchanged", "exiftool -ColorSpace#=1")
    save("resource.psd", psd_bytes(px, adobe), lcms(px, adobe), "lcms", "PSD image resource 0x040F")
    save("tag_le.tif", tiff_bytes(px, swapped, "<"), lcms(px, swapped), "lcms", "tifffile tag 34675, II")
    save("tag_be.tif", tiff_bytes(px, wide, ">"), lcms(px, wide), "lcms", "tifffile tag 34675, MM")

    cicp = lambda transfer: (b"cICP", bytes([12, transfer, 0, 1]))
    chrm = lambda c: (b"cHRM", b"".join(struct.pack(">I", int(round(v * 100000))) for v in c))
    gama = lambda g: (b"gAMA", struct.pack(">I", g))
    for name, chunks, chroma, exponent in [
        ("cicp13.png", [cicp(13), chrm(WIDE_D50)], P3, 0),
        ("cicp1.png", [cicp(1)], P3, 0),
        ("chrm_wide.png", [chrm(WIDE_D50)], WIDE_D50, 0),
        ("chrm_gama.png", [chrm(WIDE_D50), gama(55556)], WIDE_D50, 1.8),
        ("chrm_adobe.png", [chrm(ADOBE), gama(45470)], ADOBE, 0),
    ]:
        save(name, png_bytes(px, None, chunks), model(px, chroma, exponent), "model", "PNG colour chunks")
    for name, chunks in [("cicp_other.png", [cicp(9)]), ("gama_only.png", [gama(55556)]),
                         ("srgb_gama.png", [chrm(SRGB_CHRM), gama(45455)]),
                         ("small_iccp.png", [(b"iCCP", b"tiny\0\0" + zlib.compress(b"x" * 100))])]:
        save(name, png_bytes(px, None, chunks), None, "unchanged", "PNG colour chunks the hook leaves alone")
    save("p3.preset", b"p3", model(px, P3, 0), "model", "Display P3 preset")
    save("adobe.preset", b"adobe", model(px, ADOBE, 2.19921875), "model", "Adobe RGB (1998) preset")

    with open(os.path.join(out, "transicc.tsv"), "w") as f:
        colours = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (128, 128, 128), (200, 150, 100), (10, 20, 30),
                   (250, 250, 5), (64, 200, 220), (1, 2, 3), (255, 255, 255), (30, 255, 80), (180, 40, 250)]
        for name in ("colord_WideGamutRGB.icc", "colord_ProPhotoRGB.icc", "para4.icc", "curv_many.icc"):
            path = os.path.join(out, name)
            text = "".join("%d %d %d\n" % c for c in colours)
            result = run(["transicc", "-i" + path, "-o*sRGB", "-t1", "-c0", "-n"], text.encode()).decode()
            values = [line.split() for line in result.splitlines() if line.strip()]
            for c, v in zip(colours, values):
                f.write("%s\t%d %d %d\t%s\n" % (name, c[0], c[1], c[2], " ".join(v)))

    with open(os.path.join(out, "manifest.tsv"), "w") as f:
        f.write("# tool lcms2 (Pillow %s ImageCms)\n" % Image.__version__)
        f.write("# tool transicc: %s\n" % version(["transicc", "-h"]))
        for name, ref, rule, command in rows:
            f.write("%s\t%d\t%d\t%s\t%s\t%s\n" % (name, W, H, ref, rule, command))


if __name__ == "__main__":
    main()
