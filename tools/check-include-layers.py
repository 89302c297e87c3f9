#!/usr/bin/env python3
"""Fails when a library's source includes a header of a library above it in the build order, or when code
outside the crypto library reaches into its internal headers.

The layers are the folders of the layout (docs: ARCHITECTURE.md); each may include its own headers and those
of the libraries listed as below it. The crypto library's headers named ...Internal.h hold block routines,
GHASH pieces, vector entry points and test seams: only the library itself, tests and benchmarks include them,
and its public headers declare none of those. Run by CTest (LayeringTest.IncludesPointDownward) from the
repository root or with the root as the first argument. Prints every fault as file:line and exits 1 when any
exists.
"""
import os
import re
import sys

# Folder of each library, most specific first (Tls shares the net library with Net).
LIBRARIES = [
    ("velora/VClasses/Base", "base"),
    ("velora/VClasses/Crypto", "crypto"),
    ("velora/VClasses/Async", "async"),
    ("velora/VClasses/Net", "net"),
    ("velora/VClasses/Tls", "net"),
    ("velora/VClasses/Image", "image"),
    ("velora/VeloraUI/UIWeb", "ui"),
    ("velora/VeloraUI/app", "app"),
    ("Apps/Folvia/core", "core"),
    ("Apps/Folvia/shell", "shell"),
    ("Apps/Folvia/win", "win"),
]

# What each library may include besides itself: the libraries it is built on.
BELOW = {
    "base": set(),
    "crypto": {"base"},
    "async": {"base", "crypto"},
    "net": {"base", "crypto", "async"},
    "image": {"base", "crypto", "async", "net"},
    "ui": {"base", "crypto", "async", "net"},
    "app": {"base", "crypto", "async", "net", "ui"},
    "core": {"base", "crypto"},
    "shell": {"base", "crypto", "async", "net", "image", "ui", "app", "core"},
    "win": {"base", "crypto", "async", "net", "image", "ui", "app", "core", "shell"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')

# The crypto library's folder, the folders whose files may include its internal headers, and every folder
# whose sources are searched for such includes.
CRYPTO = "velora/VClasses/Crypto/"
CRYPTO_INTERNAL_USERS = (CRYPTO, "tests/", "bench/")
SOURCE_FOLDERS = ("velora", "Apps", "tests", "bench", "fuzz")

# Names that mark a declaration as internal: block compressions, the vector and instruction paths, and seams
# that exist for tests.
INTERNAL_NAME = re.compile(
    r"\b(?!VCpuHas)(V\w*(Blocks|BlocksSoft|BlocksShaNi|Clmul\w*|Sse42|Avx2|Xor4|Xor8|XorScalar|Compress)"
    r"|VAesNi\w*|VAesSoft\w*|\w+ForTesting)\s*\(")


def library_of(path):
    for folder, library in LIBRARIES:
        if path == folder or path.startswith(folder + "/"):
            return library
    return None


def source_files(root, folders):
    for folder in folders:
        for directory, subdirectories, files in os.walk(os.path.join(root, folder)):
            subdirectories[:] = sorted(d for d in subdirectories if d not in ("build", "node_modules"))
            for name in sorted(files):
                if name.endswith((".h", ".cpp", ".c", ".cc")):
                    path = os.path.join(directory, name)
                    yield os.path.relpath(path, root).replace(os.sep, "/"), path


def is_crypto_internal(header):
    return header.startswith(CRYPTO) and header.endswith("Internal.h")


def crypto_internal_faults(root):
    """Includes of crypto internal headers from outside the library, tests and benchmarks, and internal
    declarations left in the library's public headers."""
    faults = []
    for relative, path in source_files(root, SOURCE_FOLDERS):
        with open(path, encoding="utf-8", errors="replace") as source:
            lines = source.readlines()
        if relative.startswith(CRYPTO) and relative.endswith(".h") and not is_crypto_internal(relative):
            for number, line in enumerate(lines, 1):
                match = INTERNAL_NAME.search(line)
                if match and not line.lstrip().startswith("//"):
                    faults.append(f"{relative}:{number}: public crypto header declares {match.group(1)}")
        if relative.startswith(CRYPTO_INTERNAL_USERS):
            continue
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if match and is_crypto_internal(match.group(1)):
                faults.append(f"{relative}:{number}: includes the crypto library's internal {match.group(1)}")
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    faults = []
    for folder, library in LIBRARIES:
        top = os.path.join(root, folder)
        for directory, _, files in os.walk(top):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp", ".c")):
                    continue
                path = os.path.join(directory, name)
                with open(path, encoding="utf-8", errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = library_of(match.group(1))
                        if target and target != library and target not in BELOW[library]:
                            relative = os.path.relpath(path, root)
                            faults.append(f"{relative}:{number}: {library} includes {match.group(1)} ({target})")
    internal = crypto_internal_faults(root)
    for fault in faults + internal:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) point up the library order", file=sys.stderr)
    if internal:
        print(f"{len(internal)} fault(s) of the crypto library's internal headers", file=sys.stderr)
    if faults or internal:
        return 1
    print("every include points down the library order; crypto internals stay inside")
    return 0


if __name__ == "__main__":
    sys.exit(main())
