#!/usr/bin/env python3
"""Generates the constant tables of the VP8 key-frame decoder from the JSON extracts of RFC 6386.

Reads the JSON files of the VP8 table folder (one table a file: `values` with `dims`, or `tree` for the
boolean-decoder trees) and writes, into velora/VClasses/Image/:

  VVp8Tables.h     declarations of every table
  VVp8Tables.cpp   the tables

Nothing in these files is typed by hand. Before writing, the script checks every table against its declared
dimensions and count, and every tree for even node indices and each symbol exactly once. Any failed check stops
the script with a message and writes nothing.

Usage: gen_vp8_tables.py --tables FOLDER --out FOLDER
  --tables  the JSON files (the published copy is shared/tables/vp8 beside the checkout)
  --out     where to write (the committed files are in velora/VClasses/Image)
"""

import json
import os
import sys

import generator_cli

# (JSON name, C++ name, element type, comment). Value tables first, then trees.
TABLES = [
    ("dc_qlookup", "kVp8DcQLookup", "uint16_t", "DC dequantisation factor by quantiser index"),
    ("ac_qlookup", "kVp8AcQLookup", "uint16_t", "AC dequantisation factor by quantiser index"),
    ("zigzag", "kVp8Zigzag", "uint8_t", "raster position of each coefficient in scan order"),
    ("coeff_bands", "kVp8CoeffBands", "uint8_t", "probability band of each scan position"),
    ("categoryBase", "kVp8CategoryBase", "uint8_t", "smallest magnitude of the token categories 1 to 6"),
    ("Pcat1", "kVp8Pcat1", "uint8_t", "extra-bit probabilities of token category 1"),
    ("Pcat2", "kVp8Pcat2", "uint8_t", "extra-bit probabilities of token category 2"),
    ("Pcat3", "kVp8Pcat3", "uint8_t", "extra-bit probabilities of token category 3"),
    ("Pcat4", "kVp8Pcat4", "uint8_t", "extra-bit probabilities of token category 4"),
    ("Pcat5", "kVp8Pcat5", "uint8_t", "extra-bit probabilities of token category 5"),
    ("Pcat6", "kVp8Pcat6", "uint8_t", "extra-bit probabilities of token category 6"),
    ("default_coeff_probs", "kVp8DefaultCoeffProbs", "uint8_t",
     "token probabilities before the header's updates [block type][band][context][node]"),
    ("coeff_update_probs", "kVp8CoeffUpdateProbs", "uint8_t",
     "probability that the header updates each token probability [block type][band][context][node]"),
    ("kf_ymode_prob", "kVp8KfYModeProb", "uint8_t", "key-frame luma mode probabilities"),
    ("kf_uv_mode_prob", "kVp8KfUvModeProb", "uint8_t", "key-frame chroma mode probabilities"),
    ("kf_bmode_prob", "kVp8KfBModeProb", "uint8_t", "sub-block mode probabilities [above mode][left mode][node]"),
]

TREES = [
    ("mb_segment_tree", "kVp8SegmentTree", "segment id tree"),
    ("kf_ymode_tree", "kVp8KfYModeTree", "key-frame luma mode tree"),
    ("bmode_tree", "kVp8BModeTree", "sub-block mode tree"),
    ("uv_mode_tree", "kVp8UvModeTree", "chroma mode tree"),
    ("coeff_tree", "kVp8CoeffTree", "coefficient token tree (end of block is symbol 11)"),
]


class GenError(Exception):
    pass


def load(folder, name):
    path = os.path.join(folder, name + ".json")
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except (OSError, ValueError) as error:
        raise GenError(f"{path}: {error}")


def check_shape(name, values, dims):
    if not dims:
        if not isinstance(values, int):
            raise GenError(f"{name}: expected a number, found {values!r}")
        return 1
    if not isinstance(values, list) or len(values) != dims[0]:
        raise GenError(f"{name}: expected {dims[0]} entries at this level")
    return sum(check_shape(name, item, dims[1:]) for item in values)


def check_table(name, data, element):
    dims = data.get("dims")
    values = data.get("values")
    if not dims or values is None:
        raise GenError(f"{name}: no dims or values")
    if check_shape(name, values, dims) != data.get("count"):
        raise GenError(f"{name}: count differs from the values")
    flat = flatten(values)
    if sum(flat) != data.get("sum"):
        raise GenError(f"{name}: sum differs from the values")
    top = 65535 if element == "uint16_t" else 255
    if min(flat) < 0 or max(flat) > top:
        raise GenError(f"{name}: a value does not fit {element}")
    return dims, values


def check_tree(name, data):
    tree = data.get("tree")
    symbols = data.get("symbols")
    if not isinstance(tree, list) or not isinstance(symbols, dict):
        raise GenError(f"{name}: no tree or symbols")
    if len(tree) != 2 * (len(symbols) - 1):
        raise GenError(f"{name}: {len(tree)} entries for {len(symbols)} symbols")
    leaves = sorted(-entry for entry in tree if entry <= 0)
    if leaves != sorted(symbols.values()):
        raise GenError(f"{name}: the leaves are not each symbol once")
    for entry in tree:
        if entry > 0 and (entry % 2 != 0 or entry >= len(tree)):
            raise GenError(f"{name}: node index {entry} is odd or out of range")
    return tree


def flatten(values):
    if isinstance(values, int):
        return [values]
    out = []
    for item in values:
        out.extend(flatten(item))
    return out


def format_values(values, indent, width=116):
    if values and isinstance(values[0], list):
        inner = ",\n".join(" " * (indent + 4) + format_values(item, indent + 4, width).lstrip() for item in values)
        return "{\n" + inner + "\n" + " " * indent + "}"
    text = ", ".join(str(v) for v in values)
    if len(text) + indent + 2 <= width:
        return "{" + text + "}"
    lines, line = [], ""
    for v in values:
        piece = str(v) + ","
        if line and len(line) + 1 + len(piece) + indent + 4 > width:
            lines.append(line)
            line = piece
        else:
            line = piece if not line else line + " " + piece
    lines.append(line)
    return "{\n" + "\n".join(" " * (indent + 4) + l for l in lines) + "\n" + " " * indent + "}"


HEADER_TOP = """// Constant tables of the VP8 key-frame decoder, as published in RFC 6386.
// Written by tools/gen_vp8_tables.py from the JSON extracts of the RFC's tables; do not edit by hand.
#pragma once

#include <cstdint>

"""

SOURCE_TOP = """// Constant tables of the VP8 key-frame decoder, as published in RFC 6386.
// Written by tools/gen_vp8_tables.py from the JSON extracts of the RFC's tables; do not edit by hand.
#include "velora/VClasses/Image/VVp8Tables.h"

"""

TREE_NOTE = """// The trees keep the RFC's form: an entry above 0 is the index of the next pair of entries, an entry of 0 or
// less is a leaf whose symbol is minus the entry.
"""


def generate(folder):
    header, source = [HEADER_TOP], [SOURCE_TOP]
    for json_name, cpp_name, element, comment in TABLES:
        dims, values = check_table(json_name, load(folder, json_name), element)
        brackets = "".join(f"[{d}]" for d in dims)
        header.append(f"// {json_name}: {comment}\nextern const {element} {cpp_name}{brackets};\n")
        source.append(f"const {element} {cpp_name}{brackets} = {format_values(values, 0)};\n\n")
    header.append("\n" + TREE_NOTE)
    for json_name, cpp_name, comment in TREES:
        tree = check_tree(json_name, load(folder, json_name))
        header.append(f"// {json_name}: {comment}\nextern const int8_t {cpp_name}[{len(tree)}];\n")
        source.append(f"const int8_t {cpp_name}[{len(tree)}] = {format_values(tree, 0)};\n\n")
    return "".join(header), "".join(source).rstrip("\n") + "\n"


def main():
    args = generator_cli.parse_args(__doc__, [("--tables", "the folder of the JSON table extracts")])
    try:
        header, source = generate(args.tables)
    except GenError as error:
        print(f"gen_vp8_tables.py: {error}", file=sys.stderr)
        return 1
    generator_cli.write_outputs(args.out, {"VVp8Tables.h": header, "VVp8Tables.cpp": source})
    return 0


if __name__ == "__main__":
    sys.exit(main())
