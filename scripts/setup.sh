#!/usr/bin/env bash
# Installs every Debian package Vesk needs (idempotent: only what is missing).
# Installing needs root: as root directly, else through sudo; without either,
# it prints the command to run as root and stops.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mapfile -t wanted < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$here/packages.txt")
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#wanted[@]} packages present"
  exit 0
fi
install_line="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "setup: ${#missing[@]} Debian packages are missing and installing them needs root (sudo is not available)." >&2
  echo "setup: as root, run:" >&2
  echo >&2
  echo "  apt-get update && $install_line" >&2
  echo >&2
  echo "setup: then run this command again." >&2
  exit 1
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
echo "setup: refreshing the package lists (apt-get update)"
"${as_root[@]}" apt-get update -q
# Full output: a first install downloads several hundred packages, and apt's
# progress is what shows a slow line is still moving.
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
