#!/usr/bin/env python3
"""Fails when product code writes JSON structure or escaping outside the framework's JSON layer.

JSON text is written one way: through the builder VJsonWriter (velora/VClasses/Base/VJsonWriter.h), which
escapes every key and text, places every comma and checks the nesting. A format string or literal that spells
JSON structure itself, a call of the escaper outside the layer, or a hand-set needs-comma flag brings back a
second way, in which a missed escape or comma goes unnoticed. This check finds those shapes in velora/ and
Apps/ (tests, tools and benchmarks live elsewhere and are not scanned):

- a string literal that holds the start of an object member or a member's key: {\\" or \\": (comments are
  skipped; the text of a literal is read after its escapes, so "{\\"id\\":" is found and "{" is not);
- a call of VJsonEscape, or of VJsonAppendEscaped with lower-case hex digits (the form of JSON text), outside
  the JSON layer's own files; the upper-case form escapes a JSON message once more into a script's string
  literal (the web shell's delivery script), which is no JSON writing;
- an assignment to a writer's needsComma outside the JSON layer's own files.

Files listed in ALLOWED are waiting for a later change; each names what it still writes by hand. A listed file
that no longer has a finding is reported too, so the list only shrinks. Run by CTest (JsonWriter.OnlyWay) from
the repository root or with the root as the first argument. Prints every finding as file:line and exits 1 when
any exists.
"""
import os
import re
import sys

SOURCE_FOLDERS = ("velora", "Apps")
# The JSON layer itself: the reader, the writer and their shared internals.
JSON_LAYER = (
    "velora/VClasses/Base/VJson.h",
    "velora/VClasses/Base/VJson.cpp",
    "velora/VClasses/Base/VJsonInternal.h",
    "velora/VClasses/Base/VJsonWriter.h",
    "velora/VClasses/Base/VJsonWriter.cpp",
)

# Files that still write JSON by hand and are changed by a later pass; each names what it holds.
ALLOWED = {}

STRUCTURE = ('{\\"', '\\":')
ESCAPER_CALL = re.compile(r"\bVJsonEscape\s*\(|\bVJsonAppendEscaped\s*\((?![^;]*\bkVJsonHexUpper\b)")
COMMA_FLAG = re.compile(r"(?:\.|->)\s*needsComma\s*=[^=]")


def code_and_literals(text):
    """Returns (code, literals): the text with comments and literals blanked (line breaks kept), and the list
    of (line, body) of every ordinary string literal, the body as written between its quotes."""
    code = []
    literals = []
    i, n, line = 0, len(text), 1
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            code.append(c)
            i += 1
        elif text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += text.count("\n", i, end)
            code.append("\n" * text.count("\n", i, end))
            i = end
        elif c == "R" and text.startswith('R"', i) and not (i and (text[i - 1].isalnum() or text[i - 1] == "_")):
            # A raw literal: R"delim( ... )delim". Its text is page script or data, not written JSON.
            open_paren = text.find("(", i + 2)
            delim = text[i + 2:open_paren]
            end = text.find(")" + delim + '"', open_paren)
            end = n if end < 0 else end + len(delim) + 2
            line += text.count("\n", i, end)
            code.append('""' + "\n" * text.count("\n", i, end))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            if c == '"':
                literals.append((line, text[i + 1:j]))
            code.append(c + c)
            i = j + 1
        else:
            code.append(c)
            i += 1
    return "".join(code), literals


def findings(text):
    """Yields (line, message) of every hand-written JSON shape in the file text."""
    code, literals = code_and_literals(text)
    for line, body in literals:
        for shape in STRUCTURE:
            if shape in body:
                yield line, f'literal "{body}" spells JSON structure; write it with VJsonWriter'
                break
    for row, source in enumerate(code.split("\n"), 1):
        if ESCAPER_CALL.search(source):
            yield row, "escapes JSON text by hand; write the value with VJsonWriter"
        if COMMA_FLAG.search(source):
            yield row, "sets a writer's comma flag by hand; use the writer's appenders"


def source_files(root, skipped):
    """Yields (relative path, text) of every C++ source under the source folders of |root|, in a stable order,
    but those whose relative paths are in |skipped|. The path writers' check walks the tree the same way."""
    for folder in SOURCE_FOLDERS:
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if not name.endswith((".cpp", ".h", ".mm")):
                    continue
                path = os.path.join(directory, name)
                relative = os.path.relpath(path, root).replace(os.sep, "/")
                if relative in skipped:
                    continue
                with open(path, encoding="utf-8", errors="replace") as f:
                    yield relative, f.read()


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    faults = []
    seen = set()
    for relative, text in source_files(root, JSON_LAYER):
        found = sorted(set(findings(text)))
        if not found:
            continue
        seen.add(relative)
        if relative in ALLOWED:
            continue
        faults += [f"{relative}:{line}: {message}" for line, message in found]
    for relative in sorted(set(ALLOWED) - seen):
        faults.append(f"{relative}: listed as waiting for a change but writes no JSON by hand; drop it from the "
                      "list")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
