#!/usr/bin/env bash
# The package of this build installed into a fresh Debian 12 system: cpack makes
# it into a temporary directory, debootstrap_install.sh does the rest. Needs root
# and the Debian mirror; gives 77 (skipped) where either is missing.
#   fresh_system_test.sh SOURCE_DIR BUILD_DIR CPACK
set -euo pipefail
src=$1
build=$2
cpack=$3
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root (debootstrap, chroot)"; exit 77; }
command -v debootstrap >/dev/null || { echo "SKIP: debootstrap is missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && "$cpack" -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/ambrel_*.deb)
exec "$src/tests/package/debootstrap_install.sh" "$deb"
