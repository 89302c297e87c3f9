#!/usr/bin/env bash
# Installs the Debian packages of tools/debian-packages.txt that are not installed yet.
# Runs apt-get only when something is missing, so a ready machine starts at once.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
list="$here/debian-packages.txt"
missing=()
while read -r line; do
  package="${line%%#*}"
  package="$(echo "$package" | xargs)"
  [ -z "$package" ] && continue
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done <"$list"
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

# Another package install may hold the package system's locks (automatic updates right after a desktop
# starts, say): apt-get would fail at once (exit 100). The install waits for them instead, at most
# lock_wait_s seconds in all, and says so.
lock_wait_s=600
package_locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)
waited_s=0

# held_package_lock prints the first of package_locks that a process holds locked now and succeeds, or fails
# when none is held. /proc/locks names each locked file as major:minor:inode; reading it takes no lock itself,
# so the look never stands in another install's way.
held_package_lock() {
  local lock inode
  for lock in "${package_locks[@]}"; do
    [ -e "$lock" ] || continue
    inode="$(stat -c %i "$lock")"
    if awk -v inode="$inode" '{ for (i = 1; i <= NF; i++) if (split($i, id, ":") == 3 && id[3] == inode) held = 1 }
                               END { exit !held }' /proc/locks 2>/dev/null; then
      echo "$lock"
      return 0
    fi
  done
  return 1
}

# wait_for_package_locks waits until no package lock is held, saying once what it waits for; it fails when
# the locks are still held once lock_wait_s seconds of waiting are spent.
wait_for_package_locks() {
  local holder said=0
  while holder="$(held_package_lock)"; do
    if [ "$waited_s" -ge "$lock_wait_s" ]; then
      echo "install-packages: $holder is still held after $((lock_wait_s / 60)) minutes; giving up" >&2
      return 1
    fi
    if [ "$said" -eq 0 ]; then
      echo "install-packages: another package install holds $holder; waiting for it (at most $((lock_wait_s / 60)) minutes in all)"
      said=1
    fi
    sleep 2
    waited_s=$((waited_s + 2))
  done
}

echo "Installing missing Debian packages: ${missing[*]}"
sudo_cmd=""
if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
wait_for_package_locks
$sudo_cmd apt-get update -qq || true
wait_for_package_locks
# An install that takes the locks between the look and apt-get's own start is waited for by apt-get itself.
$sudo_cmd apt-get install -y -qq --no-install-recommends -o "DPkg::Lock::Timeout=$((lock_wait_s - waited_s))" \
  "${missing[@]}"
