#!/usr/bin/env python3
"""Generates the constant tables of the AV1 decoder from the text of the AV1 standard.

Reads the Markdown text of the standard (the folder holding 03.symbols.md, 07.bitstream.semantics.md and the
files with the syntax, decoding, parsing and additional tables) and writes, into velora/VClasses/Image/Av1/:

  VAv1Constants.h      every constant of the symbols section and every named value of the semantics value tables
  VAv1Tables.h         declarations of every generated table
  VAv1Tables.cpp       the size, context, scan, quantizer, prediction and filter tables
  VAv1CdfTables.cpp    the default CDF tables an intra decoder uses (coefficient CDFs for all four quantizer contexts)
  VAv1QuantizerMatrix.cpp  Quantizer_Matrix

Nothing in these files is typed by hand. Before writing, the script checks every table against its declared
dimensions (count and nesting), every CDF row (strictly rising to 32768, then a 0 counter), the scans (each a
permutation, every listed transpose pair holding) and every Quantizer_Matrix size (equal to the derivation from
the 32x32, 32x16 and 16x32 matrices). Any failed check stops the script with a message and writes nothing.

Usage: gen_av1_tables.py --spec FOLDER --out FOLDER
  --spec  the standard's text (the published copy is shared/spec-av1 beside the checkout)
  --out   where to write (the committed files are in velora/VClasses/Image/Av1)
"""

import os
import re
import sys

import generator_cli

SPEC_FILES = ["06.bitstream.syntax.md", "08.decoding.process.md", "09.parsing.process.md",
              "10.additional.tables.md"]

# Tables only inter prediction or film grain synthesis read; an intra-only decoder leaves them out.
INTER_ONLY = {
    "Ref_Frame_List", "Div_Mult", "tplSamplePos", "Warped_Filters", "Div_Lut", "Obmc_Mask_2", "Obmc_Mask_4",
    "Obmc_Mask_8", "Obmc_Mask_16", "Obmc_Mask_32", "Wedge_Master_Oblique_Odd", "Wedge_Master_Oblique_Even",
    "Wedge_Master_Vertical", "Wedge_Codebook", "Ii_Weights_1d", "Quant_Dist_Weight", "Quant_Dist_Lookup",
    "Compound_Mode_Ctx_Map", "Size_Group", "Wedge_Bits", "Gaussian_Sequence",
    "Default_Y_Mode_Cdf", "Default_Is_Inter_Cdf", "Default_Comp_Mode_Cdf", "Default_Comp_Ref_Type_Cdf",
    "Default_Uni_Comp_Ref_Cdf", "Default_Comp_Ref_Cdf", "Default_Comp_Bwd_Ref_Cdf", "Default_Single_Ref_Cdf",
    "Default_Compound_Mode_Cdf", "Default_New_Mv_Cdf", "Default_Zero_Mv_Cdf", "Default_Ref_Mv_Cdf",
    "Default_Drl_Mode_Cdf", "Default_Interp_Filter_Cdf", "Default_Motion_Mode_Cdf", "Default_Use_Obmc_Cdf",
    "Default_Inter_Intra_Cdf", "Default_Inter_Intra_Mode_Cdf", "Default_Wedge_Index_Cdf",
    "Default_Wedge_Inter_Intra_Cdf", "Default_Compound_Type_Cdf", "Default_Comp_Group_Idx_Cdf",
    "Default_Compound_Idx_Cdf", "Default_Skip_Mode_Cdf", "Default_Segment_Id_Predicted_Cdf",
}

# The text lists Split_Tx_Size with one comma missing (after its 13th entry); only this table may have two
# entries separated by a line break alone.
MISSING_COMMA_TABLES = {"Split_Tx_Size"}

# Spot values of the standard that must come out of the text unchanged.
SPOT_CHECKS = [
    ("Dc_Qlookup", (0, 255), 1336), ("Dc_Qlookup", (1, 255), 5347), ("Dc_Qlookup", (2, 255), 21387),
    ("Ac_Qlookup", (0, 255), 1828), ("Ac_Qlookup", (1, 255), 7312), ("Ac_Qlookup", (2, 255), 29247),
]


class GenError(Exception):
    pass


def unescape(text):
    return text.replace("\\<", "<").replace("\\>", ">").replace("\\*", "*").replace("\\_", "_")


# ---- Expressions ----------------------------------------------------------------------------------------------

TOKEN = re.compile(r"\s*(?:(0x[0-9A-Fa-f]+|\d+)|([A-Za-z_][A-Za-z0-9_]*)|(<<|>>|[-+*/(){},]))")


def tokenize(text):
    tokens = []
    pos = 0
    while pos < len(text):
        if text[pos:].strip() == "":
            break
        match = TOKEN.match(text, pos)
        if not match:
            raise GenError("cannot read %r" % text[pos:pos + 30])
        number, name, op = match.groups()
        if number is not None:
            tokens.append(("num", int(number, 0)))
        elif name is not None:
            tokens.append(("name", name))
        else:
            tokens.append(("op", op))
        pos = match.end()
    return tokens


class ExprParser:
    """Integer expressions of the standard's tables: numbers, names, unary minus, * / + - << >> and brackets."""

    def __init__(self, tokens, names):
        self.tokens = tokens
        self.pos = 0
        self.names = names

    def peek(self):
        return self.tokens[self.pos] if self.pos < len(self.tokens) else ("end", None)

    def take(self):
        token = self.peek()
        self.pos += 1
        return token

    def expect(self, op):
        token = self.take()
        if token != ("op", op):
            raise GenError("expected %r, found %r" % (op, token))

    def expression(self):
        return self.shift()

    def shift(self):
        value = self.additive()
        while self.peek() in (("op", "<<"), ("op", ">>")):
            op = self.take()[1]
            right = self.additive()
            value = value << right if op == "<<" else value >> right
        return value

    def additive(self):
        value = self.term()
        while self.peek() in (("op", "+"), ("op", "-")):
            op = self.take()[1]
            right = self.term()
            value = value + right if op == "+" else value - right
        return value

    def term(self):
        value = self.unary()
        while self.peek() in (("op", "*"), ("op", "/")):
            op = self.take()[1]
            right = self.unary()
            value = value * right if op == "*" else int(value / right)
        return value

    def unary(self):
        token = self.peek()
        if token == ("op", "-"):
            self.take()
            return -self.unary()
        if token == ("op", "("):
            self.take()
            value = self.expression()
            self.expect(")")
            return value
        kind, value = self.take()
        if kind == "num":
            return value
        if kind == "name":
            if value not in self.names:
                raise GenError("unknown name %s" % value)
            return self.names[value]
        raise GenError("expected a value, found %r" % ((kind, value),))


def evaluate(text, names):
    parser = ExprParser(tokenize(unescape(text)), names)
    value = parser.expression()
    if parser.pos != len(parser.tokens):
        raise GenError("trailing text in %r" % text)
    return value


# ---- Constants and named values -------------------------------------------------------------------------------

def read_symbols(spec):
    """The constants of the symbols section, in order, each resolved against the ones before or after it."""
    rows = []
    with open(os.path.join(spec, "03.symbols.md"), encoding="utf-8") as f:
        for line in f:
            match = re.match(r"\|\s*`([A-Z][A-Z0-9_]*)`\s*\|([^|]*)\|", line)
            if match:
                rows.append((match.group(1), match.group(2).strip()))
    if not rows:
        raise GenError("no constants in 03.symbols.md")
    values = {}
    pending = list(rows)
    while pending:
        left = []
        for name, text in pending:
            try:
                value = evaluate(text.replace("`", ""), values)
            except GenError:
                left.append((name, text))
                continue
            if name in values and values[name] != value:
                raise GenError("%s is listed twice with different values" % name)
            values[name] = value
        if len(left) == len(pending):
            raise GenError("unresolved constants: %s" % ", ".join(n for n, _ in left))
        pending = left
    # A constant listed twice (IS_INTER_CONTEXTS is) is kept once.
    seen = set()
    result = []
    for name, _ in rows:
        if name not in seen:
            seen.add(name)
            result.append((name, values[name]))
    return result


def read_named_values(spec, constants):
    """Named values of the semantics' value tables (rows '| 0 | BLOCK_4X4 ...'). A name given two different
    values is left out (no table uses such a name)."""
    found = {}
    order = []
    clash = set()
    with open(os.path.join(spec, "07.bitstream.semantics.md"), encoding="utf-8") as f:
        for line in f:
            cells = [cell.strip().rstrip(".") for cell in line.strip().strip("|").split("|")] if line.startswith("|") else []
            # The name is the first upper-case cell after a number; its value is the number just before it
            # (the restoration-type table puts lr_type first and the value of the name second).
            pair = None
            for index in range(1, len(cells)):
                if re.fullmatch(r"[A-Z][A-Z0-9_]*[A-Z0-9]", cells[index]) and re.fullmatch(r"-?\d+", cells[index - 1]):
                    pair = (int(cells[index - 1]), cells[index])
                    break
            if not pair or not re.fullmatch(r"-?\d+", cells[0]):
                continue
            value, name = pair
            if name in found and found[name] != value:
                clash.add(name)
            if name not in found:
                order.append(name)
            found[name] = value
    constant_values = dict(constants)
    result = []
    for name in order:
        if name in clash:
            continue
        if name in constant_values:
            if constant_values[name] != found[name]:
                raise GenError("%s is %d as a constant and %d as a named value" %
                               (name, constant_values[name], found[name]))
            continue
        result.append((name, found[name]))
    return result


# ---- Tables ---------------------------------------------------------------------------------------------------

def code_blocks(path):
    """(first line number, text) of every fenced code block of a Markdown file."""
    blocks = []
    inside = False
    start = 0
    lines = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if line.lstrip().startswith("~~~~~"):
                if inside:
                    blocks.append((start, "".join(lines)))
                    lines = []
                else:
                    start = number + 1
                inside = not inside
                continue
            if inside:
                lines.append(line)
    if inside:
        raise GenError("%s: a code block is not closed" % path)
    return blocks


DEFINITION = re.compile(r"\b([A-Za-z_][A-Za-z0-9_]*)\s*((?:\[[^\]\n]*\]\s*)+)=\s*\{", re.S)


def parse_nested(tokens, pos, names, table):
    """Reads one brace group starting at tokens[pos] == '{'; returns (nested lists, next position)."""
    if tokens[pos] != ("op", "{"):
        raise GenError("%s: expected '{'" % table)
    pos += 1
    items = []
    while True:
        token = tokens[pos]
        if token == ("op", "}"):
            return items, pos + 1
        if token == ("op", "{"):
            value, pos = parse_nested(tokens, pos, names, table)
        else:
            end = pos
            depth = 0
            while True:
                kind, text = tokens[end]
                if kind == "op" and text == "(":
                    depth += 1
                elif kind == "op" and text == ")":
                    depth -= 1
                elif depth == 0 and kind == "op" and text in (",", "}", "{"):
                    break
                elif depth == 0 and end > pos and kind in ("num", "name") and tokens[end - 1][0] in ("num", "name"):
                    # Two values in a row: the missing comma of the text.
                    if table not in MISSING_COMMA_TABLES:
                        raise GenError("%s: two entries without a comma near %r" % (table, text))
                    break
                end += 1
            parser = ExprParser(tokens[pos:end], names)
            value = parser.expression()
            if parser.pos != end - pos:
                raise GenError("%s: cannot read an entry" % table)
            pos = end
        items.append(value)
        if tokens[pos] == ("op", ","):
            pos += 1


def read_tables(spec, names):
    """Every table definition of the standard's text: name -> (dims, nested values, file, line)."""
    tables = {}
    for file_name in SPEC_FILES:
        path = os.path.join(spec, file_name)
        for start, text in code_blocks(path):
            for match in DEFINITION.finditer(text):
                name = match.group(1)
                if name in INTER_ONLY:
                    continue
                line = start + text.count("\n", 0, match.start())
                dims = [evaluate(d, names) for d in re.findall(r"\[([^\]]*)\]", match.group(2))]
                body = strip_comments(text[match.end() - 1:])
                tokens = tokenize_body(body, name)
                values, _ = parse_nested(tokens, 0, names, name)
                if name in tables:
                    raise GenError("%s is defined twice" % name)
                tables[name] = (dims, values, file_name, line)
    return tables


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def tokenize_body(body, table):
    """Tokens of a brace group (up to its closing brace)."""
    tokens = []
    depth = 0
    for token in tokenize_lenient(body):
        tokens.append(token)
        if token == ("op", "{"):
            depth += 1
        elif token == ("op", "}"):
            depth -= 1
            if depth == 0:
                return tokens
    raise GenError("%s: the braces are not closed" % table)


def tokenize_lenient(text):
    pos = 0
    while pos < len(text):
        match = TOKEN.match(text, pos)
        if not match:
            if text[pos:].strip() == "":
                return
            raise GenError("cannot read %r" % text[pos:pos + 30])
        number, name, op = match.groups()
        if number is not None:
            yield ("num", int(number, 0))
        elif name is not None:
            yield ("name", name)
        else:
            yield ("op", op)
        pos = match.end()


# ---- Checks ---------------------------------------------------------------------------------------------------

def check_shape(name, dims, values):
    if not dims:
        raise GenError("%s: no dimensions" % name)
    if not isinstance(values, list) or len(values) != dims[0]:
        raise GenError("%s: %s entries where %d are declared" %
                       (name, len(values) if isinstance(values, list) else "no", dims[0]))
    for value in values:
        if len(dims) > 1:
            check_shape(name, dims[1:], value)
        elif isinstance(value, list):
            raise GenError("%s: deeper nesting than declared" % name)


def flatten(values):
    if isinstance(values, list):
        for value in values:
            yield from flatten(value)
    else:
        yield values


def rows(values):
    if values and not isinstance(values[0], list):
        yield values
        return
    for value in values:
        yield from rows(value)


def check_cdf(name, values):
    for row in rows(values):
        cdf, counter = row[:-1], row[-1]
        if counter != 0 or not cdf or cdf[-1] != 32768:
            raise GenError("%s: a row does not end in 32768 and a 0 counter: %r" % (name, row))
        if any(b <= a for a, b in zip(cdf, cdf[1:])) or cdf[0] <= 0:
            raise GenError("%s: a row does not rise strictly: %r" % (name, row))


def read_transpose_pairs(spec):
    pairs = []
    with open(os.path.join(spec, "10.additional.tables.md"), encoding="utf-8") as f:
        for line in f:
            match = re.match(r"\|\s*(\w+_Scan_\d+x\d+)\s*\|\s*(\w+_Scan_\d+x\d+)\s*\|", line)
            if match:
                pairs.append((match.group(1), match.group(2)))
    if len(pairs) != 17:
        raise GenError("expected 17 transpose pairs, found %d" % len(pairs))
    return pairs


def scan_size(name):
    w, h = re.search(r"_(\d+)x(\d+)$", name).groups()
    return int(w), int(h)


def check_scans(tables, pairs):
    scans = [name for name in tables if re.match(r"\w+_Scan_\d+x\d+$", name)]
    if len(scans) != 32:
        raise GenError("expected 32 scan tables, found %d" % len(scans))
    for name in scans:
        w, h = scan_size(name)
        if sorted(tables[name][1]) != list(range(w * h)):
            raise GenError("%s is not a permutation of 0..%d" % (name, w * h - 1))
    for first, second in pairs:
        w, h = scan_size(first)
        a, b = tables[first][1], tables[second][1]
        if scan_size(second) != (h, w):
            raise GenError("%s and %s are not of transposed sizes" % (first, second))
        for pos in range(w * h):
            if a[pos] % w != b[pos] // h or a[pos] // w != b[pos] % h:
                raise GenError("%s is not the transpose of %s" % (first, second))


def check_quantizer_matrix(tables, names):
    qm = tables["Quantizer_Matrix"][1]
    offsets = tables["Qm_Offset"][1]
    widths = tables["Tx_Width"][1]
    heights = tables["Tx_Height"][1]
    total = sum(1 for _ in flatten(qm))
    if total != 15 * 2 * names["QM_TOTAL_SIZE"]:
        raise GenError("Quantizer_Matrix holds %d values" % total)
    tx32x32, tx16x32, tx32x16 = names["TX_32X32"], names["TX_16X32"], names["TX_32X16"]
    for level in range(15):
        for plane in range(2):
            matrix = qm[level][plane]
            for tx in range(len(offsets)):
                w, h = min(widths[tx], 32), min(heights[tx], 32)
                if w == h:
                    base = tx32x32
                elif w > h:
                    base = tx32x16
                else:
                    base = tx16x32
                fw, fh = min(widths[base], 32), min(heights[base], 32)
                fundamental = matrix[offsets[base]:offsets[base] + fw * fh]
                ratio_w, ratio_h = fw // w, fh // h
                phase_w, phase_h = (ratio_w + 1) // 2 - 1, (ratio_h + 1) // 2 - 1
                stored = matrix[offsets[tx]:offsets[tx] + w * h]
                for i in range(h):
                    for j in range(w):
                        derived = fundamental[(ratio_h * i + phase_h) * fw + ratio_w * j + phase_w]
                        if stored[i * w + j] != derived:
                            raise GenError("Quantizer_Matrix level %d plane %d size %d differs from its derivation"
                                           % (level, plane, tx))


def check_spots(tables):
    for name, index, expected in SPOT_CHECKS:
        value = tables[name][1]
        for i in index:
            value = value[i]
        if value != expected:
            raise GenError("%s%r is %d, expected %d" % (name, index, value, expected))


# ---- Output ---------------------------------------------------------------------------------------------------

HEADER_NOTE = ("// Generated by tools/gen_av1_tables.py from the text of the AV1 standard; do not edit.\n"
               "// Run the script again to change it.\n")


def c_type(name, values):
    if name.startswith("Default_") and name.endswith("_Cdf"):
        return "uint16_t"
    flat = list(flatten(values))
    low, high = min(flat), max(flat)
    for type_name, lo, hi in (("uint8_t", 0, 255), ("int8_t", -128, 127), ("uint16_t", 0, 65535),
                              ("int16_t", -32768, 32767), ("int32_t", -2 ** 31, 2 ** 31 - 1)):
        if low >= lo and high <= hi:
            return type_name
    raise GenError("%s does not fit 32 bits" % name)


def c_dims(dims):
    return "".join("[%d]" % d for d in dims)


def c_values(values, indent):
    if not isinstance(values[0], list):
        lines = []
        line = ""
        for value in values:
            text = "%d," % value
            if line and len(indent) + len(line) + len(text) + 1 > 118:
                lines.append(indent + line.rstrip())
                line = ""
            line += text + " "
        lines.append(indent + line.rstrip())
        return "{\n" + "\n".join(lines) + "\n" + indent[:-2] + "}"
    inner = [indent + c_values(value, indent + "  ") + "," for value in values]
    return "{\n" + "\n".join(inner) + "\n" + indent[:-2] + "}"


def c_definition(name, dims, values):
    return "const %s %s%s = %s;\n" % (c_type(name, values), name, c_dims(dims), c_values(values, "  "))


def write_constants(path, constants, named):
    out = [HEADER_NOTE,
           "// The constants of the AV1 standard's symbols section and the named values of its semantics (block\n"
           "// sizes, transform sizes and types, prediction modes, restoration types ...), under the standard's names.\n",
           "#pragma once\n\n"]
    out.append("// Constants.\n")
    for name, value in constants:
        out.append("constexpr int %s = %d;\n" % (name, value))
    out.append("\n// Named values.\n")
    for name, value in named:
        out.append("constexpr int %s = %d;\n" % (name, value))
    return path, "".join(out)


def table_group(name):
    if name == "Quantizer_Matrix":
        return "VAv1QuantizerMatrix.cpp"
    if name.startswith("Default_") and name.endswith("_Cdf"):
        return "VAv1CdfTables.cpp"
    return "VAv1Tables.cpp"


def write_sources(out_dir, tables, constants, named):
    files = {}
    path, text = write_constants(os.path.join(out_dir, "VAv1Constants.h"), constants, named)
    files[path] = text
    header = [HEADER_NOTE,
              "// The constant tables of the AV1 standard that the intra decoder uses, under the standard's names and\n"
              "// with its dimensions. The default CDF tables keep each row's adaptation counter (0) after its 32768.\n",
              "#pragma once\n\n#include <cstdint>\n\n"]
    bodies = {"VAv1Tables.cpp": [], "VAv1CdfTables.cpp": [], "VAv1QuantizerMatrix.cpp": []}
    for name in sorted(tables, key=lambda n: (table_group(n), tables[n][2], tables[n][3])):
        dims, values, file_name, line = tables[name]
        header.append("extern const %s %s%s;\n" % (c_type(name, values), name, c_dims(dims)))
        bodies[table_group(name)].append(c_definition(name, dims, values))
    files[os.path.join(out_dir, "VAv1Tables.h")] = "".join(header)
    for file_name, definitions in bodies.items():
        text = HEADER_NOTE + "\n#include \"velora/VClasses/Image/Av1/VAv1Tables.h\"\n\n" + "\n".join(definitions)
        files[os.path.join(out_dir, file_name)] = text
    return files


def generate(spec):
    constants = read_symbols(spec)
    named = read_named_values(spec, constants)
    names = dict(constants)
    names.update(dict(named))
    tables = read_tables(spec, names)
    for name, (dims, values, _, _) in tables.items():
        check_shape(name, dims, values)
        if name.startswith("Default_") and name.endswith("_Cdf"):
            check_cdf(name, values)
    check_scans(tables, read_transpose_pairs(spec))
    check_quantizer_matrix(tables, names)
    check_spots(tables)
    cdfs = [n for n in tables if n.startswith("Default_") and n.endswith("_Cdf")]
    if len(cdfs) != 71:
        raise GenError("expected the 71 intra default CDF tables, found %d" % len(cdfs))
    return constants, named, tables


def main():
    args = generator_cli.parse_args(__doc__, [("--spec", "the folder of the standard's Markdown text")])
    spec = args.spec
    if not os.path.isfile(os.path.join(spec, "03.symbols.md")):
        print("gen_av1_tables: the standard's text was not found in %s" % spec, file=sys.stderr)
        return 2
    try:
        constants, named, tables = generate(spec)
    except GenError as error:
        print("gen_av1_tables: %s" % error, file=sys.stderr)
        return 1
    files = write_sources(args.out, tables, constants, named)
    generator_cli.write_outputs(args.out, {os.path.basename(path): text for path, text in files.items()})
    print("gen_av1_tables: %d tables, %d constants, %d named values" % (len(tables), len(constants), len(named)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
