#!/usr/bin/env python3
"""Fails when a library's source includes a header of a library above it in the build order, when code
outside a library reaches into its internal headers, or when a public face holds a secret.

The layers are the folders of the layout (docs: ARCHITECTURE.md); each may include its own headers and those
of the libraries listed as below it. A header named ...Internal.h belongs to the library folder it lives in
(the TLS folder is its own owner even though it shares the net library): it holds state, seams and routines
that only that folder, tests, benchmarks and fuzzers include. The crypto library's public headers declare no
block routines, GHASH pieces, vector entry points or test seams, and the public faces listed in
SECRET_FREE_HEADERS declare no field that holds a key, a secret or credentials. Run by CTest
(LayeringTest.IncludesPointDownward) from the repository root or with the root as the first argument. Prints
every fault as file:line and exits 1 when any exists.
"""
import os
import re
import sys

# Folder of each library, most specific first (Tls shares the net library with Net).
LIBRARIES = [
    ("velora/VClasses/Base", "base"),
    ("velora/VClasses/Crypto", "crypto"),
    ("velora/VClasses/Async", "async"),
    ("velora/VClasses/Content", "content"),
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
    "content": {"base", "crypto"},
    "net": {"base", "crypto", "async", "content"},
    "image": {"base", "crypto", "content"},
    "ui": {"base", "crypto", "async", "content", "net"},
    "app": {"base", "crypto", "async", "content", "net", "ui"},
    "core": {"base", "crypto"},
    "shell": {"base", "crypto", "async", "content", "net", "image", "ui", "app", "core"},
    "win": {"base", "crypto", "async", "content", "net", "image", "ui", "app", "core", "shell"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')

# The crypto library's folder, the folders outside the libraries whose files may include any library's internal
# headers, and every folder whose sources are searched for such includes.
CRYPTO = "velora/VClasses/Crypto/"
INTERNAL_USERS = ("tests/", "bench/", "fuzz/")
SOURCE_FOLDERS = ("velora", "Apps", "tests", "bench", "fuzz")

# Public faces that must not hold secrets: their callers see every field. Their keys, traffic secrets, key
# shares and credentials live in the library's ...Internal.h.
SECRET_FREE_HEADERS = ("velora/VClasses/Tls/VTlsClient.h",)

# A field declaration (type, name, optional array bound, optional initialiser) whose name or type marks it as
# holding a private key, a secret, a pre-shared or master key, a decapsulation key, traffic keys and IVs, or
# client credentials (a flag saying whether one was used is not).
SECRET_FIELD = re.compile(
    r"^\s*(?!bool\b)[\w:<>]+[\s*&]+(\w*(?:[Pp]rivate|[Ss]ecret|[Pp]sk|[Mm]aster|Dk|Key|Iv)\w*)\s*(\[[^\]]*\])?\s*"
    r"(=[^;]*)?;|^\s*VTlsCredentials\s+(\w+)")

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


def folder_of(path):
    """The library folder that owns |path|, or None outside the libraries."""
    for folder, _ in LIBRARIES:
        if path.startswith(folder + "/"):
            return folder
    return None


def is_crypto_internal(header):
    return header.startswith(CRYPTO) and header.endswith("Internal.h")


def internal_faults(root):
    """Includes of a library's internal headers from outside its folder, tests, benchmarks and fuzzers, and
    internal declarations left in the crypto library's public headers."""
    faults = []
    for relative, path in source_files(root, SOURCE_FOLDERS):
        with open(path, encoding="utf-8", errors="replace") as source:
            lines = source.readlines()
        if relative.startswith(CRYPTO) and relative.endswith(".h") and not is_crypto_internal(relative):
            for number, line in enumerate(lines, 1):
                match = INTERNAL_NAME.search(line)
                if match and not line.lstrip().startswith("//"):
                    faults.append(f"{relative}:{number}: public crypto header declares {match.group(1)}")
        if relative.startswith(INTERNAL_USERS):
            continue
        own = folder_of(relative)
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if not match or not match.group(1).endswith("Internal.h"):
                continue
            owner = folder_of(match.group(1))
            if owner and owner != own:
                faults.append(f"{relative}:{number}: includes {match.group(1)}, internal to {owner}")
    return faults


def secret_faults(root):
    """Fields that hold keys, secrets or credentials in the public faces."""
    faults = []
    for relative in SECRET_FREE_HEADERS:
        with open(os.path.join(root, relative), encoding="utf-8", errors="replace") as header:
            for number, line in enumerate(header, 1):
                match = SECRET_FIELD.match(line)
                if match and not line.lstrip().startswith("//"):
                    name = match.group(1) or match.group(4)
                    faults.append(f"{relative}:{number}: public face holds the secret field {name}")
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
    internal = internal_faults(root) + secret_faults(root)
    for fault in faults + internal:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) point up the library order", file=sys.stderr)
    if internal:
        print(f"{len(internal)} fault(s) of internal headers or secrets in public faces", file=sys.stderr)
    if faults or internal:
        return 1
    print("every include points down the library order; internals stay inside; public faces hold no secrets")
    return 0


if __name__ == "__main__":
    sys.exit(main())
