#!/usr/bin/env python3
"""Fails when product code outside the base library carries its own endian helper, byte cursor, text span or
libc case-insensitive compare.

Loads and stores of 16 to 64-bit integers in either byte order, the bounded byte reader and the bounded writer
live in velora/VClasses/Base/VBytes.h; every parser and encoder uses them so that each bound is checked in one
place. This check finds two shapes that bring a private copy back:

- an endian helper: a short function or method that takes a byte pointer and assembles an integer from
  indexed bytes (p[1] << 8 ...) or splits one into bytes ((uint8_t)(v >> 8) ...);
- a byte cursor: a struct or class holding a byte pointer whose integer-reading or -writing methods (U8, U16,
  Be32, Read16, Mark16 ...) assemble bytes themselves or move the position themselves.

- a text span: a struct or class whose only data are a text pointer and an end pointer or a length, with
  member functions of its own; VCStr (velora/VClasses/Base/VStringA.h) is the one view of a piece of text;
- a call of libc's strcasecmp family: ASCII case-insensitive comparison lives in velora/VClasses/Base/VAscii.h,
  which never folds bytes of 0x80 and above whatever the locale.

Inline byte work inside a longer function is not flagged: packing pixels or a record header in place is not a
helper. Files listed in ALLOWED are waiting for a later migration; a listed file that no longer has a finding
is reported too, so the list only shrinks. Run by CTest (ByteHelpers.OnlyInBase) from the repository root or
with the root as the first argument. Prints every finding as file:line and exits 1 when any exists.
"""
import os
import re
import sys

SOURCE_FOLDERS = ("velora", "Apps")
BASE = "velora/VClasses/Base/"

# Files that still hold a private helper or cursor and are migrated by a later pass; each names what it holds.
ALLOWED = {}

# Where each kind of finding has its one home.
HOMES = {
    "endian helper": "velora/VClasses/Base/VBytes.h",
    "byte cursor": "velora/VClasses/Base/VBytes.h",
    "text span": "VCStr of velora/VClasses/Base/VStringA.h",
    "case-insensitive compare": "velora/VClasses/Base/VAscii.h",
}

# The longest body, in lines, that counts as a helper; longer functions do their byte work inline.
MAX_HELPER_LINES = 6

SHIFT_WIDTHS = r"(?:8|16|24|32|40|48|56)"
# An indexed byte shifted into place: p[1] << 8, uint32_t{p[2]} << 16, uint32_t(p[0]) << 24, or a value
# grown byte by byte: v = v << 8 | p[i].
ASSEMBLE = re.compile(r"\]\s*[)}]?\s*<<\s*" + SHIFT_WIDTHS + r"\b|<<\s*8\s*\|\s*\w+\[")
# A value split into a byte: (uint8_t)(v >> 8), static_cast<uint8_t>(v >> 24), v >> (8 * i).
SPLIT = re.compile(r"uint8_t\s*>?\s*\)?\s*\(\s*\w+\s*>>\s*(?:" + SHIFT_WIDTHS + r"\b|\(\s*8\s*\*|\(\s*\w+\s*\?)")
SIGNATURE = re.compile(r"\b(?P<name>\w+)\s*\((?P<args>[^;{}]*)\)\s*(?:const\s*)?(?:noexcept\s*)?\{")
NOT_FUNCTIONS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "decltype", "alignof"}
BYTE_POINTER = re.compile(r"\b(?:uint8_t|unsigned char)\s*\*")
RECORD = re.compile(r"^\s*(?:struct|class)\s+(?P<name>\w+)[^;]*\{\s*$")
POINTER_MEMBER = re.compile(r"^\s*(?:const\s+)?(?:uint8_t|unsigned char)\s*\*\s*\w+\s*(?:=[^;]*)?;")
CURSOR_METHOD = re.compile(
    r"\b(?:U8|U16|U24|U32|U64|Be16|Be24|Be32|Be64|Le16|Le24|Le32|Le64|Read8|Read16|Read24|Read32|Read64|"
    r"ReadU8|ReadU16|ReadU24|ReadU32|ReadU64|Read|Take|Mark16|Close16)\s*\(")
ADVANCE = re.compile(r"(\+=|-=|\+\+|--)")
TEXT_POINTER = re.compile(r"^\s*const\s+char\s*\*\s*\w+\s*(?:=[^;]*)?;\s*$")
LENGTH_MEMBER = re.compile(r"^\s*(?:int|int32_t|int64_t|size_t|uint32_t)\s+\w+\s*(?:=[^;]*)?;\s*$")
# Any other data member: a declaration without parentheses.
DATA_MEMBER = re.compile(r"^\s*[\w:<>,\s\*&]+\b\w+\s*(?:\[[^\]]*\])?\s*(?:=[^;]*|\{[^;]*\})?;\s*$")
CASE_COMPARE = re.compile(r"\b(?:strcasecmp|strncasecmp|strcasecmp_l|strncasecmp_l|_stricmp|_strnicmp)\s*\(")


def body_end(lines, row, column):
    """Returns (last row, body text) of the brace block opening at lines[row][column]."""
    depth = 0
    text = []
    for r in range(row, len(lines)):
        line = lines[r][column:] if r == row else lines[r]
        for i, c in enumerate(line):
            if c == "{":
                depth += 1
            elif c == "}":
                depth -= 1
                if depth == 0:
                    text.append(line[:i])
                    return r, "\n".join(text)
        text.append(line)
    return len(lines) - 1, "\n".join(text)


def strip_comment(line):
    at = line.find("//")
    return line if at < 0 else line[:at]


def helpers(lines):
    """Yields (row, name) of every short function taking a byte pointer that assembles or splits integers."""
    for row, raw in enumerate(lines):
        line = strip_comment(raw)
        m = SIGNATURE.search(line)
        if not m or m.group("name") in NOT_FUNCTIONS or not BYTE_POINTER.search(m.group("args")):
            continue
        last, body = body_end(lines, row, m.end() - 1)
        if last - row > MAX_HELPER_LINES:
            continue
        code = "\n".join(strip_comment(b) for b in body.split("\n"))
        if ASSEMBLE.search(code) or SPLIT.search(code):
            yield row, m.group("name")


def cursors(lines):
    """Yields (row, name) of every record holding a byte pointer whose integer methods do the byte work."""
    for row, raw in enumerate(lines):
        m = RECORD.match(strip_comment(raw))
        if not m:
            continue
        last, body = body_end(lines, row, raw.index("{"))
        members = body.split("\n")
        if not any(POINTER_MEMBER.match(strip_comment(b)) for b in members):
            continue
        for i, member in enumerate(members):
            code = strip_comment(member)
            if not CURSOR_METHOD.search(code) or "{" not in code:
                continue
            _, method = body_end(members, i, code.index("{"))
            method = "\n".join(strip_comment(b) for b in method.split("\n"))
            if ASSEMBLE.search(method) or SPLIT.search(method) or ADVANCE.search(method):
                yield row, m.group("name")
                break


def top_level(members):
    """Returns the lines of |members| (a record's body, opening line first) at the record's own brace depth."""
    depth = 0
    for member in members[1:]:
        code = strip_comment(member)
        if depth == 0 and code.strip():
            yield code
        depth += code.count("{") - code.count("}")


def spans(lines):
    """Yields (row, name) of every record whose data are one text pointer and an end or a length, with methods."""
    for row, raw in enumerate(lines):
        m = RECORD.match(strip_comment(raw))
        if not m:
            continue
        _, body = body_end(lines, row, raw.index("{"))
        members = list(top_level(body.split("\n")))
        data = [c for c in members if "(" not in c and DATA_MEMBER.match(c)]
        texts = [c for c in data if TEXT_POINTER.match(c)]
        lengths = [c for c in data if LENGTH_MEMBER.match(c)]
        methods = [c for c in members if "(" in c]
        if len(data) == 2 and texts and len(texts) + len(lengths) == 2 and methods:
            yield row, m.group("name")


def case_compares(lines):
    """Yields (row, name) of every call of a libc case-insensitive compare."""
    for row, raw in enumerate(lines):
        m = CASE_COMPARE.search(strip_comment(raw))
        if m:
            yield row, m.group(0).rstrip("( ")


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    faults = []
    seen = set()
    for folder in SOURCE_FOLDERS:
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(directory, name)
                relative = os.path.relpath(path, root).replace(os.sep, "/")
                if relative.startswith(BASE):
                    continue
                with open(path, encoding="utf-8", errors="replace") as f:
                    lines = f.read().split("\n")
                found = [(r, n, "endian helper") for r, n in helpers(lines)]
                found += [(r, n, "byte cursor") for r, n in cursors(lines)]
                found += [(r, n, "text span") for r, n in spans(lines)]
                found += [(r, n, "case-insensitive compare") for r, n in case_compares(lines)]
                if not found:
                    continue
                seen.add(relative)
                if relative in ALLOWED:
                    continue
                for r, n, kind in found:
                    faults.append(f"{relative}:{r + 1}: private {kind} {n}; use {HOMES[kind]}")
    for relative in sorted(set(ALLOWED) - seen):
        faults.append(f"{relative}: listed as waiting for migration but holds no private helper; drop it from "
                      "the list")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
