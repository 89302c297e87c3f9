#!/usr/bin/env python3
"""Fails when product code writes a file through a path-based writer outside the editor's own data files.

The path forms of the atomic writer (velora/VClasses/Base/VAtomicWrite.h and VSmallFile.h: VWriteFileAtomic
and its forms, VWriteBytesAtomic and the ones built on it) take a path and resolve it themselves, a link at
the name followed, knowing nothing of which file the caller read there. That is right for files whose paths the
editor makes itself in its own folders (settings, session, hot backups, kept copies). A file a person named,
or found in a folder a person named, is written by the store's road (`VReplaceFileAt`, or in place), which
decides which file the name stands for, compares it with what was read and keeps its owner, access rules and
other names.

This check finds every use of a path writer in velora/ and Apps/ (tests, tools, benchmarks and fuzz targets
live elsewhere and are not scanned): a call, or the name taken as a value, outside comments and literals. A
use is allowed only inside a function that ALLOWED lists for its file, with the data file it writes. A
function that hands its caller's path (a parameter that carries a text) on to a path writer is a writer too,
and so on through every function that hands the path on again: its calls count as uses (the image file's
SaveFile is one, and a private-copy writer of the backup folder another). A listed
function that no longer uses a writer is reported, so the list stays true; so is a writer declared in the
writers' headers that this check does not know.

Run by CTest (PathWriters.OnlyForOwnData) from the repository root or with the root as the first argument.
Prints every finding as file:line and exits 1 when any exists.
"""
import bisect
import functools
import importlib.util
import os
import re
import sys

# The writers' own files: they define the path forms and build them on one another.
WRITER_LAYER = (
    "velora/VClasses/Base/VAtomicWrite.h",
    "velora/VClasses/Base/VAtomicWrite.cpp",
    "velora/VClasses/Base/VSmallFile.h",
    "velora/VClasses/Base/VSmallFile.cpp",
)
WRITER_HEADERS = WRITER_LAYER[0], WRITER_LAYER[2]

# Every free function of the writers' headers that writes the file at a path.
WRITERS = (
    "VWriteFileAtomic",
    "VWriteFileAtomicWithMode",
    "VWriteFileAtomicKeepingOwner",
    "VWriteFileAtomicChecked",
    "VWriteBytesAtomic",
    "VWriteBufferAtomic",
    "VWriteStringAtomic",
    "VWritePrivateStringAtomic",
)

# The functions that may use a path writer, by file, each with the file it writes. A function is named as its
# definition names it (Class::Method for a method defined outside its class).
ALLOWED = {
    "Apps/Folvia/core/FVKeptCopies.cpp": (
        ("FVWritePrivateCopy", "WriteLeft", "FVKeepFileBytes", "FVKeepOutsideWrite"),
        "FVWritePrivateCopy passes its caller's path on; the others write kept copies of replaced files and "
        "outside-write copies, with their records, in the backup folder"),
    "Apps/Folvia/core/FVStoreCopies.cpp": (
        ("KeepReloadCopy",), "passes its caller's path on (a reload copy and its record); its callers are checked"),
    "Apps/Folvia/core/FVStoreDocuments.cpp": (
        ("ReloadTab",), "the reload copy of a tab's unsaved text and its record, in the backup folder"),
    "Apps/Folvia/shell/FVBridgeClose.cpp": (
        ("FVBridge::NoteEndWithoutPage",), "the record of an end without the page's last edits, in the data "
        "folder"),
    "Apps/Folvia/core/FVStoreMacros.cpp": (("WriteMacros",), "the macro file in the data folder"),
    "Apps/Folvia/core/FVStoreRecent.cpp": (("WriteRecentFile",), "the recent list in the data folder"),
    "Apps/Folvia/core/FVStoreSession.cpp": (
        ("WriteBatchFiles",), "the session file and the hot backups of unsaved tabs, in the data folder"),
    "Apps/Folvia/core/FVStoreSettings.cpp": (("WriteConfig",), "the settings file in the data folder"),
    "Apps/Folvia/win/FVProgram.cpp": (
        ("FVRunProgram",), "the self-test's report, at the path the self-test's command line names"),
    "Apps/Folvia/core/FVStoreWorkspace.cpp": (
        ("WriteSampleWorkspace",), "the sample workspace's files, made in the data folder where no entry stands"),
    "Apps/Folvia/shell/FVSelfTest.cpp": (
        ("FVBridge::RunSelfTest",), "the self-test's report, made whole at the path its run was started with"),
    "Apps/Folvia/win/FVWindowPlacement.cpp": (
        ("FVWritePlacementFile", "FVSaveWindowPlacement"),
        "FVWritePlacementFile passes its caller's path on; FVSaveWindowPlacement writes the window placement "
        "file in the data folder"),
    "velora/VeloraUI/app/VAppPlatform.cpp": (("VAppPlatform::LoadInstallId",), "the install id in the data folder"),
    "velora/VClasses/Image/VImageFile.cpp": (
        ("VImageFile::SaveFile",), "passes its caller's path on; its own calls are checked as uses of a writer"),
}

USE = re.compile(r"\b(" + "|".join(WRITERS) + r")\b")
# A call of the image file's SaveFile on an object or through its class.
IMAGE_SAVE = re.compile(r"(?:\.|->)\s*SaveFile\s*\(|\bVImageFile\s*::\s*SaveFile\s*\(")
# The name a function's opening line gives it: the first name followed by a parenthesis.
HEAD_NAME = re.compile(r"([A-Za-z_~][\w~]*(?:\s*::\s*~?\w+)*)\s*\(")
# A declaration in a writers' header of a writing function whose first parameter is a path.
PATH_WRITER_DECLARATION = re.compile(
    r"^[\w\s\*&]*?\b(\w*Write\w*)\s*\(\s*const\s+(?:char\s*\*|VStringA\s*&)\s*path\b")
# A parameter that carries a path: a text, as every path writer takes its path.
PATH_PARAMETER = re.compile(r"^\s*(?:const\s+)?(?:char\s*\*|VStringA\s*&?)\s*(?:const\s+)?(\w+)\s*(?:=.*)?$", re.S)
IDENTIFIER = re.compile(r"\b[A-Za-z_]\w*\b")


def load_json_check():
    """Loads tools/check-json-writer.py, whose code_and_literals blanks comments and literals and whose
    source_files walks the sources."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-json-writer.py")
    spec = importlib.util.spec_from_file_location("check_json_writer", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


_json_check = load_json_check()
code_and_literals = _json_check.code_and_literals
source_files = _json_check.source_files


def balanced(code, start):
    """Returns the text inside the parentheses that open at code[start] (to their match, or the end), and the
    offsets where each of its top-level commas stands, relative to that text."""
    depth = 0
    commas = []
    for at in range(start, len(code)):
        c = code[at]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                return code[start + 1:at], commas
        elif c == "," and depth == 1:
            commas.append(at - start - 1)
    return code[start + 1:], commas


def path_parameters(code, offset):
    """Returns the names of the parameters that carry a path (a text) of the function whose head's name ends
    at |offset|, before its opening parenthesis."""
    start = code.index("(", offset)
    inside, commas = balanced(code, start)
    names = set()
    bounds = [-1] + commas + [len(inside)]
    for first, last in zip(bounds, bounds[1:]):
        match = PATH_PARAMETER.match(inside[first + 1:last])
        if match:
            names.add(match.group(1))
    return names


def writer_pattern(function):
    """Returns the pattern of a use of |function|, a writer found to hand its caller's path on: a call or the
    name taken as a value for a free function, a call on an object or through its class for a method."""
    if "::" in function:
        owner, name = function.rsplit("::", 1)
        return re.compile(r"(?:\.|->)\s*" + name + r"\s*\(|\b" + re.escape(owner) + r"\s*::\s*" + name +
                          r"\s*\(")
    return re.compile(r"(?<![\w.>:])" + function + r"\s*\(|&\s*" + function + r"\b")


@functools.lru_cache(maxsize=None)
def parsed(text):
    """Returns the file text's code (comments and literals blanked), its rows as (offset, function, the
    function's path parameters, whether the row opens a definition) and the rows' offsets; made once per text,
    since the search for writers that hand a path on reads every file more than once."""
    code, _ = code_and_literals(text)
    rows = []
    function, parameters, offset = None, set(), 0
    for line in code.split("\n"):
        head = False
        if line[:1] not in ("", " ", "\t", "#", "{"):
            head = True
            match = HEAD_NAME.search(line) if not line.startswith("}") else None
            function = re.sub(r"\s+", "", match.group(1)) if match else None
            parameters = path_parameters(code, offset + match.end(1)) if match else set()
        rows.append((offset, function, frozenset(parameters), head))
        offset += len(line) + 1
    return code, rows, [row[0] for row in rows]


def uses(text, derived=None):
    """Yields (line, function, writer, forwards) of every use of a path writer in the file text: one of
    WRITERS, or one of |derived| (name: pattern), the writers found to hand their caller's path on. |function|
    is the function whose definition opened last at the start of a line (None outside every function):
    product code is formatted, so a definition's first line starts at column 0 and its body is indented.
    |forwards| tells that the path the writer takes mentions a parameter of |function| that carries a path:
    |function| then hands its caller's path on and is a writer too."""
    derived = {"VImageFile::SaveFile": IMAGE_SAVE} if derived is None else derived
    code, rows, starts = parsed(text)

    def row_of(at):
        return bisect.bisect_right(starts, at) - 1

    found = [(match.start(), match.end(), match.group(1), True) for match in USE.finditer(code)]
    for name, pattern in derived.items():
        found += [(match.start(), match.end(), name, False) for match in pattern.finditer(code)]
    for start, end, writer, on_heads in sorted(found):
        row = row_of(start)
        _, function, parameters, head = rows[row]
        if head and not on_heads:
            continue  # a declaration or definition of the function, no use of it
        if function and function.split("::")[-1] == writer.split("::")[-1] and not on_heads:
            continue  # its own name inside itself
        opening = end - 1 if code[end - 1] == "(" else code.find("(", end)
        path = ""
        if opening >= 0 and not code[end:opening].strip():
            inside, commas = balanced(code, opening)
            path = inside[:commas[0]] if commas else inside
        forwards = bool(parameters & set(IDENTIFIER.findall(path)))
        yield row + 1, function, writer, forwards


def forwarding_writers(files):
    """Returns {name: pattern} of every function that hands its caller's path on to a path writer, directly or
    through another such function, the image file's SaveFile among them."""
    derived = {"VImageFile::SaveFile": IMAGE_SAVE}
    while True:
        grown = False
        for _, text in files:
            for _, function, _, forwards in uses(text, derived):
                if forwards and function and function not in derived:
                    derived[function] = writer_pattern(function)
                    grown = True
        if not grown:
            return derived


def undeclared_writers(root):
    """Returns the findings of the writers' headers: a path writer they declare that WRITERS lacks, and a
    writer of WRITERS they no longer declare. Nothing when the headers are not in the tree."""
    faults = []
    declared = set()
    for relative in WRITER_HEADERS:
        path = os.path.join(root, relative)
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8", errors="replace") as f:
            code, _ = code_and_literals(f.read())
        for row, line in enumerate(code.split("\n"), 1):
            match = PATH_WRITER_DECLARATION.match(line)
            if not match:
                continue
            declared.add(match.group(1))
            if match.group(1) not in WRITERS:
                faults.append(f"{relative}:{row}: declares the path writer {match.group(1)}, which this check does "
                              "not know; add it to WRITERS")
    for name in WRITERS:
        if name not in declared:
            faults.append(f"{WRITER_HEADERS[0]}: the writers' headers no longer declare {name}; drop it from "
                          "WRITERS")
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    faults = undeclared_writers(root)
    used = set()
    files = list(source_files(root, WRITER_LAYER))
    derived = forwarding_writers(files)
    for relative, text in files:
        functions = ALLOWED.get(relative, ((), ""))[0]
        for line, function, writer, _ in uses(text, derived):
            if function in functions:
                used.add((relative, function))
                continue
            where = f" in {function}" if function else ""
            faults.append(f"{relative}:{line}: uses {writer}{where}, a path writer for the editor's own data files "
                          "only; write a file a person named through the store's road (VReplaceFileAt or in place)")
    for relative, (functions, _) in sorted(ALLOWED.items()):
        for function in functions:
            if (relative, function) not in used:
                faults.append(f"{relative}: {function} is allowed a path writer but uses none; drop it from "
                              "ALLOWED")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
