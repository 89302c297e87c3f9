#!/usr/bin/env python3
"""Fails when a library's source includes a header of a library above it in the build order, when a product
source lies outside every library's folders, when code outside a library reaches into its internal headers, or
when a public face holds a secret.

The layers come from the build, never from a copy here: CMake writes velora-layers.json into the build folder
(cmake/Velora.cmake), listing each library in build order with its folders and the libraries below it (those it
links, directly or through another). A library's sources may include its own headers and those of the libraries
below it. A header named ...Internal.h belongs to the library folder it lives in (a folder listed inside another
folder of the same library belongs to that one; the TLS folder is its own owner even though it shares the net
library): it holds state, seams and routines that only that folder, tests, benchmarks and fuzzers include. The
crypto library's public headers declare no block routines, GHASH pieces, vector entry points or test seams, and
the public faces listed in SECRET_FREE_HEADERS (the TLS client and the HTTP client) declare no field that holds a
key, a secret, a ticket, a password or credentials.

Usage: check-include-layers.py ROOT --layers BUILD/velora-layers.json
Run by CTest (LayeringTest.IncludesPointDownward); tests/tools/check_include_layers_test.py plants faults to
show that it catches them. Prints every fault as file:line and exits 1 when any exists.
"""
import argparse
import json
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".cpp", ".c", ".cc")

# The folders whose every source must belong to a library (the editor page under Apps holds none).
PRODUCT_FOLDERS = ("velora", "Apps")

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')

# The crypto library's folder, the folders outside the libraries whose files may include any library's internal
# headers, and every folder whose sources are searched for such includes.
CRYPTO = "velora/VClasses/Crypto/"
INTERNAL_USERS = ("tests/", "bench/", "fuzz/")
SOURCE_FOLDERS = ("velora", "Apps", "tests", "bench", "fuzz")

# Public faces that must not hold secrets: their callers see every field. Their keys, traffic secrets, key
# shares, tickets, passwords and credentials live in the library's ...Internal.h. Each face lists the fields
# whose names look secret but hold nothing secret, with the reason.
SECRET_FREE_HEADERS = {
    "velora/VClasses/Tls/VTlsClient.h": {
        "ticketCache": "a cache borrowed from the owner; its tickets stay behind the cache's own functions",
    },
    "velora/VClasses/Net/VHttpClient.h": {
        "pinnedKeys": "hashes of the server's public keys",
        "sharedTickets": "a cache borrowed from the owner; its tickets stay behind the cache's own functions",
    },
}

# A field declaration: optional qualifiers, a type, and one or more declarators (pointer marks, a name, an
# optional array bound and initialiser) up to the semicolon. Lines with parentheses (functions, function
# pointers) are not fields that hold data; template arguments and alignment are dropped before the match.
DECLARATION = re.compile(
    r"^\s*(?:(?:const|static|inline|constexpr|mutable|volatile)\s+)*((?:(?:unsigned|signed|long|short)\s+)*"
    r"[A-Za-z_][\w:]*)\s*([^;()]*);")
DECLARATOR = re.compile(r"^[\s*&]*(\w+)\s*(\[[^\]]*\])?\s*(=.*)?$")
# A name that marks a field as holding a private key, a secret, a pre-shared or master key, a decapsulation key,
# traffic keys and IVs, a session ticket, a password or an authorization value.
SECRET_NAME = re.compile(r"[Pp]rivate|[Ss]ecret|[Pp]sk|[Mm]aster|Dk|Key|Iv|[Tt]icket|[Pp]assword|[Aa]uthorization")
# Types that hold or reach secrets whatever the field is called: client credentials and ticket caches.
SECRET_TYPES = ("VTlsCredentials", "VTlsTicketCache")
# Scalar flag types: a flag saying whether a secret was used or is wanted is not one (an array of them is).
FLAG_TYPES = ("bool", "uint8_t")

# Names that mark a declaration as internal: block compressions, the vector and instruction paths, and seams
# that exist for tests.
INTERNAL_NAME = re.compile(
    r"\b(?!VCpuHas)(V\w*(Blocks|BlocksSoft|BlocksShaNi|Clmul\w*|Sse42|Avx2|Xor4|Xor8|XorScalar|Compress)"
    r"|VAesNi\w*|VAesSoft\w*|\w+ForTesting)\s*\(")


class Layers:
    """The layer table: each library's folders and the set of libraries below it."""

    def __init__(self, path):
        with open(path, encoding="utf-8") as table:
            entries = json.load(table)["libraries"]
        self.order = [entry["name"] for entry in entries]
        self.below = {entry["name"]: set(entry["below"]) for entry in entries}
        self.library_of_folder = {}
        for entry in entries:
            for folder in entry["folders"]:
                self.library_of_folder[folder.rstrip("/")] = entry["name"]

    def table_faults(self):
        """Edges of the table itself that do not point down the build order."""
        faults = []
        for position, name in enumerate(self.order):
            for lower in sorted(self.below[name]):
                if lower not in self.order[:position]:
                    faults.append(f"layer table: {name} is listed over {lower}, which is not below it")
        return faults

    def library_of(self, path):
        """The library whose folder holds the file |path|, or None."""
        return self.library_of_folder.get(os.path.dirname(path))

    def owner_folder(self, path):
        """The folder that owns |path|'s internal headers: the outermost folder of its library holding it."""
        library = self.library_of(path)
        if library is None:
            return None
        holding = [folder for folder, owner in self.library_of_folder.items()
                   if owner == library and path.startswith(folder + "/")]
        return min(holding, key=len)


def source_files(root, folders):
    for folder in folders:
        for directory, subdirectories, files in os.walk(os.path.join(root, folder)):
            subdirectories[:] = sorted(d for d in subdirectories if d not in ("build", "node_modules"))
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    path = os.path.join(directory, name)
                    yield os.path.relpath(path, root).replace(os.sep, "/"), path


def layer_faults(root, layers):
    """Includes that point up the library order, and product sources in no library's folder."""
    faults = []
    unowned = []
    for relative, path in source_files(root, PRODUCT_FOLDERS):
        library = layers.library_of(relative)
        if library is None:
            unowned.append(f"{relative}: lies in no library's folder")
            continue
        with open(path, encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = layers.library_of(match.group(1))
                if target and target != library and target not in layers.below[library]:
                    faults.append(f"{relative}:{number}: {library} includes {match.group(1)} ({target})")
    return faults, unowned


def is_crypto_internal(header):
    return header.startswith(CRYPTO) and header.endswith("Internal.h")


def internal_faults(root, layers):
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
        own = layers.owner_folder(relative)
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if not match or not match.group(1).endswith("Internal.h"):
                continue
            owner = layers.owner_folder(match.group(1))
            if owner and owner != own:
                faults.append(f"{relative}:{number}: includes {match.group(1)}, internal to {owner}")
    return faults


def secret_fields(line):
    """The names of the fields that |line| declares which hold a key, a secret, a ticket or credentials."""
    stripped = line.strip()
    if stripped.startswith(("//", "#", "return ", "using ", "typedef ", "struct ", "class ", "friend ")):
        return []
    code = re.sub(r"alignas\s*\([^)]*\)", "", line.split("//", 1)[0])
    while re.search(r"<[^<>]*>", code):
        code = re.sub(r"<[^<>]*>", "", code)
    match = DECLARATION.match(code)
    if not match:
        return []
    kind, rest = match.group(1), re.sub(r"\{[^}]*\}", "", match.group(2))
    names = []
    for declarator in rest.split(","):
        part = DECLARATOR.match(declarator.strip())
        if not part:
            continue
        name, bound, pointer = part.group(1), part.group(2), "*" in declarator or "&" in declarator
        if kind in FLAG_TYPES and not bound and not pointer:
            continue
        if kind in SECRET_TYPES or SECRET_NAME.search(name):
            names.append(name)
    return names


def secret_faults(root):
    """Fields that hold keys, secrets, tickets or credentials in the public faces."""
    faults = []
    for relative, reviewed in SECRET_FREE_HEADERS.items():
        # A tree without the face (the checker's own small test trees) has nothing of it to check.
        if not os.path.exists(os.path.join(root, relative)):
            continue
        with open(os.path.join(root, relative), encoding="utf-8", errors="replace") as header:
            for number, line in enumerate(header, 1):
                for name in secret_fields(line):
                    if name not in reviewed:
                        faults.append(f"{relative}:{number}: public face holds the secret field {name}")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("root", nargs="?", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--layers", required=True, help="the build folder's velora-layers.json")
    args = parser.parse_args()
    layers = Layers(args.layers)
    faults, unowned = layer_faults(args.root, layers)
    faults = layers.table_faults() + faults
    internal = internal_faults(args.root, layers) + secret_faults(args.root)
    for fault in faults + unowned + internal:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) or table edge(s) point up the library order", file=sys.stderr)
    if unowned:
        print(f"{len(unowned)} source(s) outside every library's folders", file=sys.stderr)
    if internal:
        print(f"{len(internal)} fault(s) of internal headers or secrets in public faces", file=sys.stderr)
    if faults or unowned or internal:
        return 1
    print("every include points down the library order; internals stay inside; public faces hold no secrets")
    return 0


if __name__ == "__main__":
    sys.exit(main())
