#!/usr/bin/env python3
"""Re-measures every speed aim of the image readers in one run and prints one table.

Usage: bench/image_aims.py BUILD_DIR [--core N] [--clock cpu|real]   (BUILD_DIR: e.g. build/release)

Runs the codec benchmark programs of BUILD_DIR (VPngBench, VRasterBench, VTiffColorBench, VJpegBench,
VVp8Bench, VWebpBench, VImageDecodeBench) as they are, each side of a comparison in a process of its own
(--benchmark_filter), pinned to one core, and reads their medians from Google Benchmark's JSON output. Each
row gives our median, the peer's, the ratio, the aim and the peak resident size of each side's process (the
program's own set-up, such as encoding the test pictures, counts on both sides). The medians are CPU time by
default: each side is single-threaded, and on a loaded machine wall time adds the time a process waited for
its core (--clock real compares wall time). The JPEG peer runs three
times, with libjpeg-turbo's SIMD forced off, forced to SSE2 and left to its default, as its aims are stated
per mode. Rows without a peer are reported only.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

# One aim: label, program, our benchmark, the peer's (None: report only), the peer's environment, the most
# our time may be as a multiple of the peer's.
AIMS = [
    ("PNG 12 MP RGB8", "VPngBench", "BM_Velora/image:0", "BM_Libpng/image:0", None, 1.0),
    ("PNG 4K RGBA8", "VPngBench", "BM_Velora/image:1", "BM_Libpng/image:1", None, 1.0),
    ("PNG 12 MP RGB8 Adam7", "VPngBench", "BM_Velora/image:2", "BM_Libpng/image:2", None, 1.3),
    ("PNG 4K RGBA8 Adam7", "VPngBench", "BM_Velora/image:3", "BM_Libpng/image:3", None, 1.3),
    ("PNG 12 MP RGB16", "VPngBench", "BM_Velora/image:4", "BM_Libpng/image:4", None, 1.3),
    ("PNG 1,000 glyphs", "VPngBench", "BM_GlyphsVelora", "BM_GlyphsLibpng", None, 1.5),
    ("GIF 1000x1000", "VRasterBench", "BM_GifVelora/interlaced:0", "BM_GifGiflib/interlaced:0", None, 1.2),
    ("GIF 1000x1000 interlaced", "VRasterBench", "BM_GifVelora/interlaced:1", "BM_GifGiflib/interlaced:1", None,
     1.2),
    ("QOI decode 12 MP photo", "VRasterBench", "BM_QoiDecodeVelora/screen:0", "BM_QoiDecodeReference/screen:0",
     None, 1.2),
    ("QOI decode 12 MP screen", "VRasterBench", "BM_QoiDecodeVelora/screen:1", "BM_QoiDecodeReference/screen:1",
     None, 1.2),
    ("QOI encode 12 MP photo", "VRasterBench", "BM_QoiEncodeVelora/screen:0", "BM_QoiEncodeReference/screen:0",
     None, 1.3),
    ("QOI encode 12 MP screen", "VRasterBench", "BM_QoiEncodeVelora/screen:1", "BM_QoiEncodeReference/screen:1",
     None, 1.3),
    ("BMP 12 MP 24-bit", "VRasterBench", "BM_BmpVelora/bits:24", None, None, None),
    ("BMP 12 MP 32-bit", "VRasterBench", "BM_BmpVelora/bits:32", None, None, None),
    ("TGA 12 MP run-length", "VRasterBench", "BM_TgaRleVelora", None, None, None),
    ("TIFF 4K LZW predictor", "VTiffColorBench", "BM_Velora/layout:0", "BM_Libtiff/layout:0", None, 1.5),
    ("TIFF 4K Deflate", "VTiffColorBench", "BM_Velora/layout:1", "BM_Libtiff/layout:1", None, 1.5),
    ("TIFF 4K Deflate tiles", "VTiffColorBench", "BM_Velora/layout:2", "BM_Libtiff/layout:2", None, 1.5),
    ("ICC 12 MP wide gamut", "VTiffColorBench", "BM_VeloraIcc", "BM_LcmsTransform", None, 1.5),
    ("JPEG baseline 4:2:0, SIMD off", "VJpegBench", "BM_Velora/0", "BM_LibjpegTurbo/0", "JSIMD_FORCENONE", 1.0),
    ("JPEG baseline 4:4:4, SIMD off", "VJpegBench", "BM_Velora/1", "BM_LibjpegTurbo/1", "JSIMD_FORCENONE", 1.0),
    ("JPEG baseline 4:2:0, SSE2", "VJpegBench", "BM_Velora/0", "BM_LibjpegTurbo/0", "JSIMD_FORCESSE2", 1.8),
    ("JPEG baseline 4:4:4, SSE2", "VJpegBench", "BM_Velora/1", "BM_LibjpegTurbo/1", "JSIMD_FORCESSE2", 1.8),
    ("JPEG progressive 4:2:0, SSE2", "VJpegBench", "BM_Velora/2", "BM_LibjpegTurbo/2", "JSIMD_FORCESSE2", 3.0),
    ("JPEG baseline 4:2:0, default", "VJpegBench", "BM_Velora/0", "BM_LibjpegTurbo/0", "", 2.5),
    ("JPEG baseline 4:4:4, default", "VJpegBench", "BM_Velora/1", "BM_LibjpegTurbo/1", "", 2.5),
    ("VP8 12 MP photo q80", "VVp8Bench", "BM_Velora/image:0", "BM_Libwebp/image:0", None, 2.0),
    ("VP8 4K screen q50", "VVp8Bench", "BM_Velora/image:1", "BM_Libwebp/image:1", None, 2.0),
    ("WebP lossless 4K screen", "VWebpBench", "BM_WebpVelora/kind:0", "BM_WebpLibwebp/kind:0", None, 1.5),
    ("WebP lossless 12 MP photo", "VWebpBench", "BM_WebpVelora/kind:1", "BM_WebpLibwebp/kind:1", None, 1.5),
    ("WebP lossy+alpha 12 MP", "VWebpBench", "BM_WebpVelora/kind:2", "BM_WebpLibwebp/kind:2", None, 2.0),
    ("Entry: 1,000 glyphs vs VPngFile", "VImageDecodeBench", "BM_GlyphsEntry", "BM_GlyphsPngFile", None, 1.1),
    ("Entry: 1,000 glyphs vs libpng", "VImageDecodeBench", "BM_GlyphsEntry", "BM_GlyphsLibpng", None, 1.5),
]

UNIT_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
SIMD_ENVIRONMENT = ("JSIMD_FORCENONE", "JSIMD_FORCESSE2")


def run(program, names, environment, core, folder, clock):
    """Runs |program| for the benchmarks |names|; returns ({name: median ms}, peak resident size in MiB)."""
    out = os.path.join(folder, f"{os.path.basename(program)}-{len(os.listdir(folder))}.json")
    pattern = "^(" + "|".join(re.escape(name) for name in sorted(names)) + ")(/repeats:[0-9]+)?$"
    env = {k: v for k, v in os.environ.items() if k not in SIMD_ENVIRONMENT}
    if environment:
        env[environment] = "1"
    argv = ["taskset", "-c", str(core), program, f"--benchmark_filter={pattern}", f"--benchmark_out={out}",
            "--benchmark_out_format=json"]
    errors = out + ".stderr"
    with open(errors, "wb") as sink:
        child = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=sink)
        # wait4 gives this child's own peak resident size (ru_maxrss, KiB).
        _, status, usage = os.wait4(child.pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        with open(errors, encoding="utf-8", errors="replace") as text:
            sys.stderr.write(text.read()[-4000:])
        raise RuntimeError(f"{program} failed ({code})")
    medians = {}
    with open(out, encoding="utf-8") as results:
        for entry in json.load(results)["benchmarks"]:
            if entry.get("aggregate_name", "median") != "median" or entry.get("error_occurred"):
                continue
            name = re.sub(r"/repeats:[0-9]+$", "", entry.get("run_name", entry["name"]))
            medians[name] = entry[clock + "_time"] * UNIT_MS[entry["time_unit"]]
    return medians, usage.ru_maxrss / 1024


def measure(build, core, folder, clock):
    """Runs every program once per side (and per peer environment); returns the figures per aim."""
    sides = {}
    for _, program, ours, peer, environment, _ in AIMS:
        sides.setdefault((program, "ours", None), set()).add(ours)
        if peer:
            sides.setdefault((program, "peer", environment), set()).add(peer)
    results = {}
    for (program, side, environment), names in sides.items():
        # The benchmark programs stand in the build folder's bench/ (or in the folder given, when it is that).
        path = os.path.join(build, "bench", program)
        if not os.path.exists(path):
            path = os.path.join(build, program)
        print(f"running {program} ({side}{', ' + environment if environment else ''})", file=sys.stderr)
        results[(program, side, environment)] = run(path, names, environment, core, folder, clock)
    return results


def table(results):
    rows = [("aim", "ours ms", "peer ms", "ratio", "aim x", "met", "ours MiB", "peer MiB")]
    for label, program, ours, peer, environment, aim in AIMS:
        our_times, our_rss = results[(program, "ours", None)]
        ours_ms = our_times.get(ours)
        if not peer:
            rows.append((label, fmt(ours_ms), "-", "-", "-", "report", f"{our_rss:.0f}", "-"))
            continue
        peer_times, peer_rss = results[(program, "peer", environment)]
        peer_ms = peer_times.get(peer)
        ratio = ours_ms / peer_ms if ours_ms and peer_ms else None
        met = "?" if ratio is None else ("yes" if ratio <= aim else "NO")
        rows.append((label, fmt(ours_ms), fmt(peer_ms), fmt(ratio, 2), f"{aim:.1f}", met, f"{our_rss:.0f}",
                     f"{peer_rss:.0f}"))
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    for row in rows:
        print("  ".join(cell.ljust(widths[0]) if i == 0 else cell.rjust(widths[i]) for i, cell in enumerate(row)))


def fmt(value, digits=1):
    return "?" if value is None else f"{value:.{digits}f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", help="the build folder holding the benchmark programs")
    parser.add_argument("--core", type=int, default=os.sched_getaffinity(0).pop(), help="the core to run on")
    parser.add_argument("--clock", choices=("cpu", "real"), default="cpu", help="the time compared")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="image-aims-") as folder:
        results = measure(args.build, args.core, folder, args.clock)
    table(results)


if __name__ == "__main__":
    main()
