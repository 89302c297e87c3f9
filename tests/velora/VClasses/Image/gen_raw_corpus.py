#!/usr/bin/python3
"""Writes the camera-raw test corpus into a folder, with a manifest the C++ tests read (the layout of the other
image corpora: file, width, height, reference, rule, command; tool versions in comment lines).

Usage: gen_raw_corpus.py OUTDIR

tifffile writes uncompressed sensor files: colour-filter-array mosaics (Photometric 32803) with and without
CFAPattern (33422) and WhiteLevel (50717), linear raw (34892) with 1 (Photometric rewritten here, as tifffile
refuses it), 3 and 4 samples, 8 and 16 bits, one
strip or several, both byte orders, odd sizes. The reference pixels come from the small numpy model below,
written from the decoder's published rules independently of the C++ code: 16-bit samples are scaled by the
white level (the tag from 255 to 65535, else estimated from every k-th sample), mosaics are demosaiced with
weights 4/2/1 over the 3 x 3 neighbourhood with edge pixels repeated, linear RGB keeps the top bytes. Rule
"exact".
"""
import io
import os
import struct
import sys

import numpy
import tifffile


def white_level(flat, tag):
    if tag is not None and 255 <= tag <= 65535:
        return tag
    step = max(1, len(flat) // 16384)
    m = int(flat[::step].max())
    if 255 <= m <= 4095:
        return 4095
    if 4096 <= m <= 16383:
        return 16383
    if 16384 <= m <= 32767:
        return m
    return 65535


def to8(samples, white):
    v = samples.astype(numpy.int64)
    if white == 65535:
        return (v >> 8).astype(numpy.uint8)
    return numpy.minimum(255, (v * 255 + white // 2) // white).astype(numpy.uint8)


def demosaic(plane, pattern):
    h, w = plane.shape
    y, x = numpy.mgrid[0:h, 0:w]
    colour = numpy.array(pattern)[(y & 1) * 2 + (x & 1)]
    p = numpy.pad(plane.astype(numpy.int64), 1, mode="edge")
    c = numpy.pad(colour, 1, mode="edge")
    sums = numpy.zeros((3, h, w), numpy.int64)
    weights = numpy.zeros((3, h, w), numpy.int64)
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            k = (2 - abs(dy)) * (2 - abs(dx))
            values = p[1 + dy:1 + dy + h, 1 + dx:1 + dx + w]
            codes = c[1 + dy:1 + dy + h, 1 + dx:1 + dx + w]
            for ch in range(3):
                sums[ch] += numpy.where(codes == ch, k * values, 0)
                weights[ch] += numpy.where(codes == ch, k, 0)
    out = numpy.zeros((h, w, 4), numpy.uint8)
    for ch in range(3):
        out[..., ch] = numpy.where(weights[ch] > 0, sums[ch] // numpy.maximum(weights[ch], 1), 0)
    out[..., 3] = 255
    return out


def model(samples, photometric, pattern, white_tag):
    if samples.ndim == 2:
        samples = samples[..., None]
    h, w, spp = samples.shape
    if photometric == 34892 and spp >= 3:
        rgb = samples[..., :3]
        if rgb.dtype == numpy.uint16:
            rgb = (rgb >> 8).astype(numpy.uint8)
        out = numpy.full((h, w, 4), 255, numpy.uint8)
        out[..., :3] = rgb
        return out
    plane = samples[..., 0]
    if plane.dtype == numpy.uint16:
        plane = to8(plane, white_level(samples.reshape(-1), white_tag))
    return demosaic(plane, pattern)


def sensor(h, w, spp, dtype, top, seed):
    rnd = numpy.random.default_rng(seed)
    y, x = numpy.mgrid[0:h, 0:w]
    base = ((x * 131 + y * 71) % (top + 1))[..., None] + numpy.arange(spp) * 17
    noise = rnd.integers(0, top + 1, size=(h, w, spp))
    data = numpy.where(((x + y) % 4 == 0)[..., None], noise, base % (top + 1)).astype(dtype)
    return data[..., 0] if spp == 1 else data


def set_photometric(data, order, value):
    """Rewrites IFD0's Photometric (tifffile refuses linear raw with one sample)."""
    data = bytearray(data)
    ifd = struct.unpack_from(order + "I", data, 4)[0]
    for i in range(struct.unpack_from(order + "H", data, ifd)[0]):
        at = ifd + 2 + 12 * i
        if struct.unpack_from(order + "H", data, at)[0] == 262:
            struct.pack_into(order + "H", data, at + 8, value)
    return bytes(data)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    cases = [
        # name, h, w, spp, bits, top value, photometric, pattern tag, white tag, rows per strip
        ("cfa8_rggb", 23, 37, 1, 8, 255, 32803, None, None, None),
        ("cfa8_grbg_strips", 20, 16, 1, 8, 255, 32803, (1, 0, 2, 1), None, 3),
        ("cfa16_white1023", 17, 30, 1, 16, 1023, 32803, (2, 1, 1, 0), 1023, None),
        ("cfa16_white254", 16, 16, 1, 16, 4000, 32803, None, 254, 5),
        ("cfa16_est12bit", 40, 50, 1, 16, 4000, 32803, None, None, None),
        ("cfa16_est14bit", 30, 30, 1, 16, 16000, 32803, (1, 2, 0, 1), None, 7),
        ("cfa16_est_mid", 12, 14, 1, 16, 30000, 32803, None, None, None),
        ("cfa16_est_top", 12, 14, 1, 16, 65535, 32803, None, None, 4),
        ("cfa16_large", 300, 400, 1, 16, 4000, 32803, None, None, 64),
        ("cfa8_code3", 11, 13, 1, 8, 255, 32803, (0, 3, 1, 2), None, None),
        ("linear1_16", 15, 21, 1, 16, 4095, 34892, None, None, None),
        ("linear3_16", 9, 10, 3, 16, 65535, 34892, None, 1000, 4),
        ("linear4_8", 9, 10, 4, 8, 255, 34892, None, None, None),
    ]
    with open(os.path.join(out, "manifest.tsv"), "w") as manifest:
        manifest.write("# tool tifffile: %s\n" % tifffile.__version__)
        manifest.write("# tool numpy: %s\n" % numpy.__version__)
        for i, (name, h, w, spp, bits, top, photometric, pattern, white, rows) in enumerate(cases):
            dtype = numpy.uint8 if bits == 8 else numpy.uint16
            data = sensor(h, w, spp, dtype, top, i)
            reference = model(data, photometric, pattern or (0, 1, 1, 2), white)
            for order in ("<", ">"):
                extratags = []
                if pattern is not None:
                    extratags.append((33422, 1, 4, bytes(pattern), True))
                if white is not None:
                    extratags.append((50717, 3 if white < 65536 else 4, 1, white, True))
                buffer = io.BytesIO()
                written = 32803 if spp == 1 else photometric
                tifffile.imwrite(buffer, data, byteorder=order, photometric=written, rowsperstrip=rows,
                                 planarconfig="contig" if spp > 1 else None, extratags=extratags)
                file = "%s_%s.tif" % (name, "be" if order == ">" else "le")
                with open(os.path.join(out, file), "wb") as f:
                    f.write(set_photometric(buffer.getvalue(), order, photometric))
                ref = file + ".rgba"
                reference.tofile(os.path.join(out, ref))
                manifest.write("%s\t%d\t%d\t%s\texact\ttifffile.imwrite photometric=%d bits=%d samples=%d "
                               "pattern=%s white=%s rowsperstrip=%s byteorder=%s\n"
                               % (file, w, h, ref, photometric, bits, spp, pattern, white, rows, order))


if __name__ == "__main__":
    main()
