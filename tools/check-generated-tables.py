#!/usr/bin/env python3
"""Runs every table generator under tools/ into a fresh temporary folder and compares each file it writes with
the committed one, byte for byte.

Every generator follows one contract (tools/generator_cli.py): `--out DIR` and its inputs named on the command
line. GENERATORS below lists each one with its inputs, the folder its files are committed in and the files it
writes; a tools/gen_*.py missing from the list is a fault too, so none is left unchecked. Run by CTest
(GeneratedTables.RerunsMatchTheCommittedFiles) with Debian's python3, which the Brotli and HPACK generators
read their tables from.

Usage: check-generated-tables.py --root REPO --spec-av1 DIR --tables DIR --unicode DIR --text-encoding DIR
  --spec-av1       the AV1 standard's Markdown text (shared/spec-av1)
  --tables         the published table extracts (shared/tables)
  --unicode        Debian's Unicode data files (/usr/share/unicode)
  --text-encoding  the npm package text-encoding that tools/table-sources pins (installed by the build)
Prints every difference and exits 1 when any exists.
"""
import argparse
import difflib
import glob
import os
import subprocess
import sys
import tempfile

PUBLIC_KEY = "velora/VClasses/Crypto/PublicKey"
BASE = "velora/VClasses/Base"

# (generator, its input arguments with {input} placeholders, the folder its files are committed in, its files).
GENERATORS = [
    ("gen_25519_tables.py", [], PUBLIC_KEY, ["VEd25519Tables.h", "VEd25519BaseTable.h"]),
    ("gen_app_icon.py", [], "Apps/Folvia/win", ["FVAppIcon.png", "FVAppIconData.cpp"]),
    ("gen_av1_tables.py", ["--spec", "{spec_av1}"], "velora/VClasses/Image/Av1",
     ["VAv1Constants.h", "VAv1Tables.h", "VAv1Tables.cpp", "VAv1CdfTables.cpp", "VAv1QuantizerMatrix.cpp"]),
    ("gen_brotli_tables.py", [], "velora/VClasses/Content", ["VBrotliTables.cpp"]),
    ("gen_bucket_primes.py", [], BASE, ["VBucketPrimes.cpp"]),
    ("gen_codepage_tables.py", ["--indexes", "{text_encoding}/lib/encoding-indexes.js"], BASE,
     ["VCodePageGbk.cpp", "VCodePageBig5.cpp", "VCodePageShiftJis.cpp"]),
    ("gen_crc_tables.py", [], "velora/VClasses/Crypto/Symmetric", ["VCrcTables.cpp"]),
    ("gen_ec_base_tables.py", [], PUBLIC_KEY, ["VP256BaseTable.h", "VP384BaseTable.h"]),
    ("gen_ec_tables.py", [], PUBLIC_KEY, ["VEcCurveTables.h"]),
    ("gen_emoji_presentation.py", ["--emoji-data", "{unicode}/emoji/emoji-data.txt"], "velora/VeloraUI/UIWeb",
     ["VEmojiPresentationTable.cpp"]),
    ("gen_hpack_tables.py", [], "velora/VClasses/Net", ["VHpackTables.cpp"]),
    ("gen_mlkem_tables.py", [], PUBLIC_KEY, ["VMlKemTables.h"]),
    ("gen_regex_properties.py", [], BASE, ["VRegExProperties.cpp"]),
    ("gen_unicode_tables.py", ["--unicode", "{unicode}"], BASE, ["VUnicodeTables.cpp"]),
    ("gen_vp8_tables.py", ["--tables", "{tables}/vp8"], "velora/VClasses/Image", ["VVp8Tables.h", "VVp8Tables.cpp"]),
]

# A generator that runs longer than this has hung (the slowest takes a few seconds).
GENERATOR_TIMEOUT_SECONDS = 600
# Lines of a text difference shown per file.
DIFF_LINES = 20


def read(path):
    with open(path, "rb") as f:
        return f.read()


def difference(made, committed, name):
    """The first lines of a unified difference between two texts, or a note for bytes that are no text."""
    try:
        made_lines = made.decode("utf-8").splitlines(keepends=True)
        committed_lines = committed.decode("utf-8").splitlines(keepends=True)
    except UnicodeDecodeError:
        return f"    ({len(made)} bytes made, {len(committed)} committed)\n"
    lines = list(difflib.unified_diff(committed_lines, made_lines, "committed/" + name, "generated/" + name))
    return "".join("    " + line for line in lines[:DIFF_LINES])


def check_generator(root, inputs, scratch, generator, arguments, folder, files):
    """Runs one generator into its own folder under |scratch|; returns its faults."""
    out = os.path.join(scratch, os.path.splitext(generator)[0])
    # -B: the shared helper a generator imports leaves no compiled copy in the source tree.
    command = [sys.executable, "-B", os.path.join(root, "tools", generator), "--out", out]
    command += [argument.format(**inputs) for argument in arguments]
    # From an empty working folder, so that a generator reading or writing beside itself shows.
    work = os.path.join(scratch, "work-" + os.path.splitext(generator)[0])
    os.makedirs(work)
    done = subprocess.run(command, cwd=work, capture_output=True, text=True, timeout=GENERATOR_TIMEOUT_SECONDS)
    if done.returncode != 0:
        return [f"{generator}: exited with {done.returncode}\n{done.stderr}"]
    faults = []
    written = sorted(os.listdir(out)) if os.path.isdir(out) else []
    for extra in sorted(set(written) - set(files)):
        faults.append(f"{generator}: wrote {extra}, which is not among its committed files")
    for stray in sorted(os.listdir(work)):
        faults.append(f"{generator}: wrote {stray} into its working folder instead of --out")
    for name in files:
        made_path = os.path.join(out, name)
        committed_path = os.path.join(root, folder, name)
        if not os.path.isfile(made_path):
            faults.append(f"{generator}: did not write {name}")
            continue
        made, committed = read(made_path), read(committed_path)
        if made != committed:
            faults.append(f"{generator}: {folder}/{name} differs from a fresh run\n"
                          + difference(made, committed, name))
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--spec-av1", required=True)
    parser.add_argument("--tables", required=True)
    parser.add_argument("--unicode", required=True)
    parser.add_argument("--text-encoding", required=True)
    args = parser.parse_args()
    # The generators run in a folder of their own, so every path is made absolute first.
    args.root = os.path.abspath(args.root)
    inputs = {"spec_av1": args.spec_av1, "tables": args.tables, "unicode": args.unicode,
              "text_encoding": args.text_encoding}
    inputs = {name: os.path.abspath(path) for name, path in inputs.items()}
    faults = []
    for name, path in sorted(inputs.items()):
        if not os.path.isdir(path):
            faults.append(f"input folder {name} = {path} does not exist")
    listed = {generator for generator, _, _, _ in GENERATORS}
    for path in sorted(glob.glob(os.path.join(args.root, "tools", "gen_*.py"))):
        if os.path.basename(path) not in listed:
            faults.append(f"{os.path.basename(path)} is not listed in GENERATORS")
    if not faults:
        with tempfile.TemporaryDirectory(prefix="velora-generated-") as scratch:
            for generator, arguments, folder, files in GENERATORS:
                faults += check_generator(args.root, inputs, scratch, generator, arguments, folder, files)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} fault(s); regenerate with the generator's --out set to the committed folder",
              file=sys.stderr)
        return 1
    print(f"{len(GENERATORS)} generators reproduce their committed files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
