#!/usr/bin/python3
"""Writes the EXIF and raw-preview test corpus into a folder, with a manifest the C++ tests read (the layout of
the other image corpora: file, width, height, reference, rule, command; tool versions in comment lines).

Usage: gen_exif_corpus.py OUTDIR

JPEGs come from Pillow; exiftool writes their EXIF (ColorSpace as SHORT, GPS), and Python moves an XMP APP1
in front of the EXIF one. Raw-like TIFF files are written here in both byte orders: a small JPEG thumbnail
through JPEGInterchangeFormat in IFD1, full-size JPEG strips (Compression 7) in SubIFDs (one, or an array of
three), and IFDs that point back at each other.

Expectations come from exiftool alone (`exiftool -j -a -G1 -n -D`): the ColorSpace (tag 40961) of its ExifIFD
group, and the JPEGs its IFD groups describe (513/514 pairs, single strips of Compression 6 or 7 that start
with FF D8); the largest becomes name.preview. exiftool's own -ThumbnailImage extraction is compared with the
bytes its offsets name. In the manifest, width is the expected ColorSpace (0 without one), reference the
preview file ("-" for none), height the number of GPS entries exiftool lists and rule "exif".
"""
import io
import json
import os
import struct
import subprocess
import sys

from PIL import Image

from corpus_common import version


def jpeg(width, height, colour, quality=90):
    out = io.BytesIO()
    image = Image.new("RGB", (width, height), colour)
    for x in range(0, width, 7):
        image.putpixel((x, (x * 3) % height), (x % 256, 255 - x % 256, 90))
    image.save(out, "JPEG", quality=quality)
    return out.getvalue()


def run(command):
    return subprocess.run(command, check=True, capture_output=True).stdout


class TiffWriter:
    def __init__(self, big_endian):
        self.order = ">" if big_endian else "<"
        self.out = bytearray((b"MM\0*" if big_endian else b"II*\0") + b"\0\0\0\0")

    def blob(self, data):
        if len(self.out) % 2:
            self.out += b"\0"
        at = len(self.out)
        self.out += data
        return at

    def ifd(self, fields, following=0):
        """fields: (tag, type, values); LONG/SHORT values over 4 bytes go out of line."""
        entries = []
        for tag, kind, values in fields:
            fmt = {3: "H", 4: "L"}[kind]
            raw = struct.pack(self.order + fmt * len(values), *values)
            if len(raw) > 4:
                entries.append((tag, kind, len(values), struct.pack(self.order + "L", self.blob(raw))))
            else:
                entries.append((tag, kind, len(values), raw.ljust(4, b"\0")))
        if len(self.out) % 2:
            self.out += b"\0"
        at = len(self.out)
        self.out += struct.pack(self.order + "H", len(entries))
        for tag, kind, count, value in entries:
            self.out += struct.pack(self.order + "HHL", tag, kind, count) + value
        self.out += struct.pack(self.order + "L", following)
        return at

    def set_next(self, ifd, following):
        count = struct.unpack_from(self.order + "H", self.out, ifd)[0]
        struct.pack_into(self.order + "L", self.out, ifd + 2 + 12 * count, following)

    def finish(self, first):
        struct.pack_into(self.order + "L", self.out, 4, first)
        return bytes(self.out)


def raw_file(big_endian, layout):
    """A raw-like file: IFD0 (a small uncompressed RGB image), IFD1 with a JPEG thumbnail, and SubIFDs."""
    w = TiffWriter(big_endian)
    thumb = w.blob(jpeg(160, 120, (30, 120, 200)))
    thumb_len = len(w.out) - thumb
    pixels = w.blob(bytes(range(48)))
    subs = []
    for i, (width, height) in enumerate(layout.get("subs", [])):
        data = jpeg(width, height, (200, 40 + 50 * i, 40))
        strip = w.blob(data)
        subs.append(w.ifd([(254, 4, [0]), (256, 4, [width]), (257, 4, [height]), (259, 3, [7]),
                           (262, 3, [6]), (273, 4, [strip]), (277, 3, [3]), (279, 4, [len(data)])]))
    ifd1 = w.ifd([(259, 3, [6]), (513, 4, [thumb]), (514, 4, [thumb_len])])
    fields = [(254, 4, [1]), (256, 4, [4]), (257, 4, [4]), (258, 3, [8, 8, 8]), (259, 3, [1]), (262, 3, [2]),
              (273, 4, [pixels]), (277, 3, [3]), (279, 4, [48])]
    if subs:
        fields.append((330, 4, subs))
    ifd0 = w.ifd(fields, ifd1)
    if layout.get("loop"):
        w.set_next(ifd1, ifd0)
    return w.finish(ifd0)


def exif_jpeg(path, tags, xmp_first=False):
    with open(path, "wb") as f:
        f.write(jpeg(64, 48, (120, 130, 140)))
    if tags:
        run(["exiftool", "-q", "-overwrite_original"] + tags + [path])
    if xmp_first:
        move_xmp_first(path)


def segments(data):
    """The marker segments of a JPEG up to its start of scan, and the rest."""
    pos, parts = 2, []
    while data[pos + 1] != 0xDA:
        length = struct.unpack_from(">H", data, pos + 2)[0]
        parts.append(data[pos:pos + 2 + length])
        pos += 2 + length
    return parts, data[pos:]


def move_xmp_first(path):
    data = open(path, "rb").read()
    parts, rest = segments(data)
    xmp = [p for p in parts if p[1] == 0xE1 and p[4:8] == b"http"]
    others = [p for p in parts if p not in xmp]
    with open(path, "wb") as f:
        f.write(data[:2] + b"".join(xmp + others) + rest)


def expectations(path):
    """ColorSpace and the largest JPEG candidate, from exiftool's listing of the file's IFDs."""
    listing = json.loads(run(["exiftool", "-j", "-a", "-G1", "-n", "-D", path]))[0]
    groups = {}
    for key, item in listing.items():
        if ":" not in key or not isinstance(item, dict) or not isinstance(item.get("id"), int):
            continue
        group = key.split(":")[0]
        groups.setdefault(group, {})[item["id"]] = item["val"]
    colour = groups.get("ExifIFD", {}).get(40961, 0)
    gps = len(groups.get("GPS", {}))
    data = open(path, "rb").read()
    best = b""
    for group, tags in groups.items():
        candidates = []
        if 513 in tags and 514 in tags:
            candidates.append((tags[513], tags[514]))
        if tags.get(259) in (6, 7) and isinstance(tags.get(273), int) and isinstance(tags.get(279), int):
            candidates.append((tags[273], tags[279]))
        for offset, length in candidates:
            chunk = data[offset:offset + length]
            if length > 1 and len(chunk) == length and chunk[:2] == b"\xff\xd8" and length > len(best):
                best = chunk
    thumbnail = run(["exiftool", "-b", "-ThumbnailImage", path])
    if thumbnail and thumbnail not in data:
        raise SystemExit("exiftool's thumbnail of %s is not a run of the file's bytes" % path)
    return colour, gps, best


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    made = []  # (name, command)
    gps = ["-GPSLatitude=48.85", "-GPSLatitudeRef=N", "-GPSLongitude=2.35", "-GPSLongitudeRef=E"]
    for name, tags, xmp_first in [
        ("adobe.jpg", ["-ColorSpace#=2"], False),
        ("srgb_gps.jpg", ["-ColorSpace#=1"] + gps, False),
        ("xmp_first.jpg", ["-ColorSpace#=2", "-XMP-dc:Title=first"], True),
        ("uncalibrated.jpg", ["-ColorSpace#=65535", "-Make=Test"], False),
        ("no_colorspace.jpg", ["-Make=Test"] + gps, False),
        ("no_exif.jpg", [], False),
    ]:
        exif_jpeg(os.path.join(out, name), tags, xmp_first)
        made.append((name, "exiftool %s%s" % (" ".join(tags), " (XMP APP1 moved first)" if xmp_first else "")))
    for order in ("le", "be"):
        for name, layout in [("thumb_only", {}), ("subifd", {"subs": [(640, 480)]}),
                             ("subifd_array", {"subs": [(320, 240), (800, 600), (96, 64)]}),
                             ("loop", {"subs": [(400, 300)], "loop": True})]:
            file = "%s_%s.tif" % (name, order)
            with open(os.path.join(out, file), "wb") as f:
                f.write(raw_file(order == "be", layout))
            made.append((file, "python TIFF writer: %s" % json.dumps(layout)))
    with open(os.path.join(out, "manifest.tsv"), "w") as f:
        f.write("# tool exiftool: %s\n" % version(["exiftool", "-ver"]))
        f.write("# tool pillow: %s\n" % Image.__version__)
        for file, command in made:
            colour, gps, best = expectations(os.path.join(out, file))
            reference = "-"
            if best:
                reference = file + ".preview"
                with open(os.path.join(out, reference), "wb") as p:
                    p.write(best)
            f.write("%s\t%d\t%d\t%s\texif\t%s\n" % (file, colour, gps, reference, command))


if __name__ == "__main__":
    main()
