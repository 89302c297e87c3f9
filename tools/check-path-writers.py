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
use is allowed only inside a function that ALLOWED lists for its file, with the data file it writes. The
image file's SaveFile passes its caller's path on to the writer, so its calls count as uses too. A listed
function that no longer uses a writer is reported, so the list stays true; so is a writer declared in the
writers' headers that this check does not know.

Run by CTest (PathWriters.OnlyForOwnData) from the repository root or with the root as the first argument.
Prints every finding as file:line and exits 1 when any exists.
"""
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
        ("FVWritePrivateCopy",), "kept copies of replaced files, outside-write copies and reload copies, with "
        "their records, in the backup folder"),
    "Apps/Folvia/shell/FVBridgeClose.cpp": (
        ("FVBridge::NoteEndWithoutPage",), "the record of an end without the page's last edits, in the data "
        "folder"),
    "Apps/Folvia/core/FVStoreMacros.cpp": (("WriteMacros",), "the macro file in the data folder"),
    "Apps/Folvia/core/FVStoreRecent.cpp": (("WriteRecentFile",), "the recent list in the data folder"),
    "Apps/Folvia/core/FVStoreSession.cpp": (
        ("WriteBatchFiles",), "the session file and the hot backups of unsaved tabs, in the data folder"),
    "Apps/Folvia/core/FVStoreSettings.cpp": (("WriteConfig",), "the settings file in the data folder"),
    "Apps/Folvia/core/FVStoreWorkspace.cpp": (
        ("WriteSampleWorkspace",), "the sample workspace's files, made in the data folder where no entry stands"),
    "Apps/Folvia/shell/FVSelfTest.cpp": (
        ("FVBridge::RunSelfTest",), "the self-test's report, made whole at the path its run was started with"),
    "Apps/Folvia/win/FVWindowPlacement.cpp": (
        ("FVWritePlacementFile",), "the window placement file in the data folder"),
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


def uses(text):
    """Yields (line, function, writer) of every use of a path writer in the file text. |function| is the
    function whose definition opened last at the start of a line (None outside every function): product code
    is formatted, so a definition's first line starts at column 0 and its body is indented."""
    code, _ = code_and_literals(text)
    function = None
    for row, line in enumerate(code.split("\n"), 1):
        head = False
        if line[:1] not in ("", " ", "\t", "#", "{"):
            head = True
            match = HEAD_NAME.search(line) if not line.startswith("}") else None
            function = re.sub(r"\s+", "", match.group(1)) if match else None
        for match in USE.finditer(line):
            yield row, function, match.group(1)
        if not head:
            for match in IMAGE_SAVE.finditer(line):
                yield row, function, "VImageFile::SaveFile"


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
    for relative, text in source_files(root, WRITER_LAYER):
        functions = ALLOWED.get(relative, ((), ""))[0]
        for line, function, writer in uses(text):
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
