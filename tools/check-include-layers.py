#!/usr/bin/env python3
"""Fails when a library's source includes a header of a library above it in the build order.

The layers are the folders of the layout (docs: ARCHITECTURE.md); each may include its own headers and those
of the libraries listed as below it. Run by CTest (LayeringTest.IncludesPointDownward) from the repository root
or with the root as the first argument. Prints every wrong-way include as file:line and exits 1 when any exists.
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


def library_of(path):
    for folder, library in LIBRARIES:
        if path == folder or path.startswith(folder + "/"):
            return library
    return None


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
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) point up the library order", file=sys.stderr)
        return 1
    print("every include points down the library order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
