#!/usr/bin/env bash
# Installs the Debian packages named on the command line when any is missing:
# with apt-get as root, through sudo where that works without a password,
# otherwise it names the packages and stops.
set -euo pipefail
source "$(dirname "$0")/asroot.sh"
missing=()
for pkg in "$@"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if ! find_root; then
  root_needed "These Debian packages are missing: ${missing[*]}" apt-get install "${missing[@]}"
  exit 1
fi
echo "Installing missing packages: ${missing[*]}" >&2
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
