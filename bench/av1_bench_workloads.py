#!/usr/bin/env python3
"""Makes the AV1 decoding benchmark's workloads: source pictures drawn here (numpy), encoded with aomenc.

Usage: av1_bench_workloads.py OUTDIR [NAME ...]

Writes OUTDIR/<name>.obu (low-overhead OBUs, the form both decoders read) for each workload, or only for the
NAMEs given, and OUTDIR/workloads.tsv: name, width, height, frames, bits per pixel, encoder command.

- photo8-lo, photo8-hi: a 4000x3000 8-bit 4:2:0 photo-like picture (smooth shading, soft detail, edges and
  fine noise), all-intra at speed 6 with CDEF and loop restoration on, at about 0.5 and 2 bits per pixel;
  photo10-lo, photo10-hi: the same at 10 bits; photo12-444: 2000x1500 at 12 bits, 4:4:4.
- screen-lossy, screen-lossless: a 3840x2160 4:4:4 screen-like picture (glyph rows in a few colours on flat
  panels) with palette and IntraBC allowed.
- items128: 1,000 different 128x128 8-bit 4:2:0 pictures as one stream of 1,000 key frames.
- flat16384: a flat 16384x16384 8-bit 4:2:0 picture, the largest the decoder accepts (slow to encode: only
  when named).
"""

import os
import subprocess
import sys

import numpy as np

PHOTO_W, PHOTO_H = 4000, 3000


def photo_rgb(w, h, seed):
    """A photo-like picture as float RGB in 0..1: shading, soft detail, a few hard edges and fine noise."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    rgb = np.empty((h, w, 3), np.float32)
    for c in range(3):
        shade = 0.5 + 0.22 * np.sin(x * (0.0021 + 0.0004 * c) + c) * np.cos(y * 0.0017 - c)
        detail = 0.07 * np.sin(x * 0.043 + y * 0.029 + c) * np.sin(y * 0.061 - x * 0.007)
        rgb[:, :, c] = shade + detail
    # Objects with hard edges: discs and bars of their own colour.
    for _ in range(40):
        cx, cy, r = rng.uniform(0, w), rng.uniform(0, h), rng.uniform(0.01, 0.08) * w
        mask = (x - cx) ** 2 + (y - cy) ** 2 < r * r
        rgb[mask] = rng.uniform(0.1, 0.9, 3).astype(np.float32) + 0.05 * np.sin(x[mask] * 0.2)[:, None]
    # Texture at a few scales (foliage, fabric): random fields enlarged, then fine sensor noise.
    for cell, amount in ((16, 0.06), (4, 0.05)):
        field = rng.normal(0, amount, (h // cell + 2, w // cell + 2, 1)).astype(np.float32)
        rgb += np.repeat(np.repeat(field, cell, axis=0), cell, axis=1)[:h, :w]
    rgb += rng.normal(0, 0.02, rgb.shape).astype(np.float32)
    return np.clip(rgb, 0, 1)


def screen_rgb(w, h, seed):
    """Screen content: rows of glyph-like strokes in five colours, repeated with variations, on flat panels."""
    rng = np.random.default_rng(seed)
    rgb = np.ones((h, w, 3), np.float32) * 0.96
    glyphs = (rng.random((64, 16, 10)) < 0.28).astype(np.float32)
    colours = np.array([[0.1, 0.1, 0.1], [0.75, 0.12, 0.12], [0.12, 0.25, 0.75], [0.1, 0.5, 0.1],
                        [0.5, 0.0, 0.5]], np.float32)
    panel_x = w * 2 // 3
    rgb[:, panel_x:] = [0.2, 0.22, 0.26]
    for row in range(0, h - 20, 20):
        line = rng.integers(0, 64, (panel_x - 40) // 10)
        colour = colours[rng.integers(0, 5)]
        for i, g in enumerate(line[: rng.integers(20, len(line))]):
            x0 = 20 + i * 10
            block = rgb[row + 2:row + 18, x0:x0 + 10]
            block[glyphs[g] > 0] = colour
    rgb[h // 10:h // 10 + 300, panel_x + 100:panel_x + 700] = [0.3, 0.6, 0.9]
    return rgb


def to_planes(rgb, depth, ssx, ssy):
    """BT.601 full-range Y, U, V planes of |rgb| at |depth| bits, chroma averaged over the subsampled area."""
    maxv = (1 << depth) - 1
    r, g, b = rgb[:, :, 0], rgb[:, :, 1], rgb[:, :, 2]
    yp = 0.299 * r + 0.587 * g + 0.114 * b
    u = 0.5 - 0.168736 * r - 0.331264 * g + 0.5 * b
    v = 0.5 + 0.5 * r - 0.418688 * g - 0.081312 * b
    h, w = yp.shape

    def sub(p):
        if ssy:
            p = p[: h & ~1].reshape(h // 2, 2, -1).mean(axis=1)
        if ssx:
            p = p[:, : w & ~1].reshape(p.shape[0], w // 2, 2).mean(axis=2)
        return p

    return [np.clip(np.rint(p * maxv), 0, maxv).astype(np.uint16 if depth > 8 else np.uint8)
            for p in (yp, sub(u), sub(v))]


def write_y4m(path, frames, w, h, depth, layout):
    tag = {"420": "420jpeg", "444": "444"}[layout] if depth == 8 else {"420": "420p", "444": "444p"}[layout] + str(depth)
    with open(path, "wb") as f:
        f.write(b"YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C%s\n" % (w, h, tag.encode()))
        for planes in frames:
            f.write(b"FRAME\n")
            for p in planes:
                f.write(p.astype("<u2").tobytes() if depth > 8 else p.tobytes())


def aomenc(outdir, name, y4m, frames, args):
    obu = os.path.join(outdir, name + ".obu")
    command = ["aomenc", "--quiet", "--obu", "--limit=%d" % frames, "--threads=1", "--allintra"] + args
    subprocess.run(command + ["-o", obu, y4m], check=True, capture_output=True)
    return obu, " ".join(command)


PHOTO_ARGS = ["--cpu-used=6", "--enable-cdef=1", "--enable-restoration=1", "--end-usage=q"]
SCREEN_ARGS = ["--cpu-used=6", "--profile=1", "--i444", "--tune-content=screen", "--enable-palette=1",
               "--enable-intrabc=1"]

# name: (source, width, height, depth, layout, frames, aomenc arguments)
WORKLOADS = {
    "photo8-lo": ("photo", PHOTO_W, PHOTO_H, 8, "420", 1, PHOTO_ARGS + ["--cq-level=32"]),
    "photo8-hi": ("photo", PHOTO_W, PHOTO_H, 8, "420", 1, PHOTO_ARGS + ["--cq-level=12"]),
    "photo10-lo": ("photo", PHOTO_W, PHOTO_H, 10, "420", 1, PHOTO_ARGS + ["--bit-depth=10", "--cq-level=32"]),
    "photo10-hi": ("photo", PHOTO_W, PHOTO_H, 10, "420", 1, PHOTO_ARGS + ["--bit-depth=10", "--cq-level=12"]),
    "photo12-444": ("photo", 2000, 1500, 12, "444", 1,
                    PHOTO_ARGS + ["--profile=2", "--i444", "--bit-depth=12", "--cq-level=20"]),
    "screen-lossy": ("screen", 3840, 2160, 8, "444", 1, SCREEN_ARGS + ["--end-usage=q", "--cq-level=20"]),
    "screen-lossless": ("screen", 3840, 2160, 8, "444", 1, SCREEN_ARGS + ["--lossless=1"]),
    "items128": ("items", 128, 128, 8, "420", 1000, ["--cpu-used=6", "--end-usage=q", "--cq-level=24"]),
    "flat16384": ("flat", 16384, 16384, 8, "420", 1, ["--cpu-used=9", "--end-usage=q", "--cq-level=30"]),
}
DEFAULT = [name for name in WORKLOADS if name != "flat16384"]


def source_frames(kind, w, h, depth, layout, photo_cache):
    ss = 1 if layout == "420" else 0
    if kind == "photo":
        key = (w, h)
        if key not in photo_cache:
            photo_cache[key] = photo_rgb(w, h, 7)
        return [to_planes(photo_cache[key], depth, ss, ss)]
    if kind == "screen":
        return [to_planes(screen_rgb(w, h, 11), depth, ss, ss)]
    if kind == "flat":
        return [[np.full((h, w), 120, np.uint8), np.full((h // 2, w // 2), 128, np.uint8),
                 np.full((h // 2, w // 2), 128, np.uint8)]]
    # items: 1,000 crops of a photo-like picture at different places and scales.
    big = photo_rgb(1024, 1024, 3)
    frames = []
    for i in range(1000):
        step = 1 + i % 4
        x0 = (i * 37) % (1024 - 128 * step + 1)
        y0 = (i * 53) % (1024 - 128 * step + 1)
        frames.append(to_planes(big[y0:y0 + 128 * step:step, x0:x0 + 128 * step:step], depth, ss, ss))
    return frames


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    outdir = sys.argv[1]
    names = sys.argv[2:] or DEFAULT
    os.makedirs(outdir, exist_ok=True)
    photo_cache = {}
    rows = []
    for name in names:
        kind, w, h, depth, layout, count, args = WORKLOADS[name]
        y4m = os.path.join(outdir, name + ".y4m")
        write_y4m(y4m, source_frames(kind, w, h, depth, layout, photo_cache), w, h, depth, layout)
        obu, command = aomenc(outdir, name, y4m, count, args)
        os.remove(y4m)
        bpp = os.path.getsize(obu) * 8.0 / (w * h * count)
        rows.append("%s\t%d\t%d\t%d\t%.3f\t%s" % (name, w, h, count, bpp, command))
    with open(os.path.join(outdir, "workloads.tsv"), "a") as f:
        f.write("".join(row + "\n" for row in rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
