#!/usr/bin/env bash
# Makes or removes a generated test corpus that several tests of one ctest run read: the setup and cleanup of a
# CTest fixture (velora_test_corpus in cmake/Velora.cmake). The corpus folder is made fresh inside a folder of
# the build's own under the temporary folder, which only this user may enter.
# Usage: tools/test-corpus.sh make <folder> <generator script> [generator arguments...]
#        tools/test-corpus.sh remove <folder>
set -euo pipefail
action="${1:-}"
folder="${2:-}"
if [ -z "$folder" ] || { [ "$action" != make ] && [ "$action" != remove ]; }; then
  echo "usage: $0 make <folder> <generator script> [arguments...] | remove <folder>" >&2
  exit 2
fi
parent=$(dirname "$folder")

if [ "$action" = remove ]; then
  rm -rf "$folder" "$folder.log"
  rmdir "$parent" 2>/dev/null || true
  exit 0
fi

[ $# -ge 3 ] || { echo "test-corpus: no generator named" >&2; exit 2; }
generator=$3
shift 3
mkdir -p "$parent"
# A folder of that name that is a link or another user's is not ours to fill.
if [ -L "$parent" ] || [ ! -O "$parent" ]; then
  echo "test-corpus: $parent is not a folder of this user" >&2
  exit 1
fi
chmod 700 "$parent"
rm -rf "$folder" "$folder.log"
mkdir -m 700 "$folder"
if ! /usr/bin/python3 "$generator" "$folder" "$@" >/dev/null 2>"$folder.log"; then
  cat "$folder.log" >&2
  echo "test-corpus: $(basename "$generator") $* failed" >&2
  exit 1
fi
rm -f "$folder.log"
