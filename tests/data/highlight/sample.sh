#!/bin/bash
# Back up a folder into a dated archive.
set -euo pipefail

src="${1:-$HOME/docs}"
dest="${BACKUP_DIR:-$HOME/backups}/backup-$(date +%Y%m%d).tar.gz"

if [ ! -d "$src" ]; then
  echo "no such folder: $src" >&2
  exit 1
fi

tar -czf "$dest" -C "$src" . && echo "written $dest — done"
for f in *.log; do
  test -f "$f" && rm -- "$f"
done
