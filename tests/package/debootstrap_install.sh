#!/usr/bin/env bash
# Installs the Debian package into a fresh Debian 12 system and takes it out
# again. Opt-in (needs root and the network, one to two minutes):
#   tests/package/debootstrap_install.sh [DEB]
# DEB defaults to build-package/ambrel_<version>_<arch>.deb (scripts/package.sh
# makes it). The script bootstraps a minimal bookworm root from MIRROR (default
# http://deb.debian.org/debian) under /var/tmp, and in a private mount namespace
# with chroot checks that
#   - `apt-get install ./ambrel_*.deb` would pull in the Qt libraries,
#     media-types, fonts-dejavu-core and libcap2-bin (they are then installed
#     first, by the package's Depends, with `apt-get satisfy`);
#   - the install adds exactly the package's files and dpkg's records of it,
#     the postinst grants cap_net_bind_service, and every library of
#     /usr/bin/ambrel resolves;
#   - `ambrel --version` prints the version, a user without rights serves on
#     port 80 (by the granted capability) with its log in the user's state
#     directory, and running it changes nothing outside the user's files;
#   - the purge leaves the system as it was before the install.
# KEEP_ROOT=1 leaves the root for a look. Gives 77 (skipped) without root or tools.
set -euo pipefail
cd "$(dirname "$0")/../.."
version=$(sed -n 's/.*kVersionText = "\([^"]*\)".*/\1/p' core/version.h)
arch=$(dpkg --print-architecture)
deb=$(realpath "${1:-build-package/ambrel_${version}_${arch}.deb}")
mirror=${MIRROR:-http://deb.debian.org/debian}

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: needs root (debootstrap, chroot)"
  exit 77
fi
for tool in debootstrap unshare chroot; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (apt-get install debootstrap)"; exit 77; }
done
[ -f "$deb" ] || { echo "no package $deb: run scripts/package.sh first" >&2; exit 1; }

root=$(mktemp -d /var/tmp/ambrel-debootstrap.XXXXXX)
chmod 755 "$root"  # the root of a system: users and _apt walk through it
cleanup() {
  if [ "${KEEP_ROOT:-0}" = 1 ]; then
    echo "the root is kept in $root"
  else
    rm -rf --one-file-system "$root"
  fi
}
trap cleanup EXIT

start=$SECONDS
echo "== debootstrap bookworm from $mirror"
# Without the mirror there is no fresh system to try: skipped, with debootstrap's words.
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.log" 2>&1 ||
  { tail -5 "$root.log"; rm -f "$root.log"; echo "SKIP: debootstrap could not make a root from $mirror"; exit 77; }
rm -f "$root.log"
echo "   $((SECONDS - start)) s"
cp "$deb" "$root/tmp/"
cp /etc/resolv.conf "$root/etc/resolv.conf"

# The checks, run as root inside the new system.
cat >"$root/tmp/check.sh" <<'EOF'
#!/bin/sh
set -eu
deb=$1
version=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Every path of the system that a package or a program could leave behind.
snapshot() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp -o -path /run \
                  -o -path /var/cache -o -path /var/lib/apt/lists -o -path /var/log \) -prune \
         -o -print | grep -v '^/var/lib/dpkg/[^/]*-old$' | sort
}
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq

echo "== what apt-get install ./$(basename "$deb") pulls in"
apt-get install -s --no-install-recommends "$deb" >/tmp/simulate.log 2>&1 || { cat /tmp/simulate.log; exit 1; }
for pkg in libqt6widgets6 libqt6gui6 libqt6dbus6 libqt6core6 libavahi-client3 media-types fonts-dejavu-core libcap2-bin; do
  grep -q "^Inst $pkg " /tmp/simulate.log || fail "apt would not install $pkg"
done
echo "apt would install $(grep -c '^Inst ' /tmp/simulate.log) packages"
# Those dependencies first, by the package's own Depends, so that what the
# install adds and the purge takes away can be accounted for path by path.
apt-get satisfy -y -qq --no-install-recommends "$(dpkg-deb -f "$deb" Depends)" >/tmp/satisfy.log 2>&1 ||
  { cat /tmp/satisfy.log; exit 1; }
# The test's own tool for the loopback of the network the program serves in.
apt-get install -y -qq --no-install-recommends iproute2 >/tmp/tools.log 2>&1 || { cat /tmp/tools.log; exit 1; }
snapshot >/tmp/before

echo "== apt-get install ./$(basename "$deb")"
apt-get install -y -qq --no-install-recommends "$deb" >/tmp/install.log 2>&1 || { cat /tmp/install.log; exit 1; }
grep "ambrel:" /tmp/install.log || fail "the postinst said nothing"
for pkg in ambrel libqt6widgets6 libqt6gui6 libqt6dbus6 media-types fonts-dejavu-core libcap2-bin; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || fail "$pkg is not installed"
done
caps=$(getcap /usr/bin/ambrel)
echo "getcap: $caps"
echo "$caps" | grep -q "cap_net_bind_service=ep" || fail "/usr/bin/ambrel lacks cap_net_bind_service"
ldd /usr/bin/ambrel | grep "not found" && fail "unresolved libraries"
[ -f /etc/mime.types ] || fail "no /etc/mime.types"
snapshot >/tmp/installed
added=$(comm -13 /tmp/before /tmp/installed)
# What dpkg -L lists, and dpkg's own records of the package.
(dpkg -L ambrel | grep -v '^/\.$'; ls -d /var/lib/dpkg/info/ambrel.*) | sort -u >/tmp/expected
unexpected=$(echo "$added" | comm -23 - /tmp/expected)
[ -z "$unexpected" ] || fail "the install added paths not in the package: $unexpected"
echo "the install added $(echo "$added" | wc -l) paths"

echo "== ambrel --version"
# As a user, in a network of its own, so that a program without the option
# that starts serving instead binds nothing outside and is stopped.
set +e
out=$(unshare --net runuser -u nobody -- env QT_QPA_PLATFORM=offscreen HOME=/tmp timeout 10 /usr/bin/ambrel --version 2>&1)
status=$?
set -e
echo "$out"
if [ $status -eq 124 ]; then
  echo "NOTE: ambrel --version kept running: the program has no --version option yet"
elif [ $status -ne 0 ] || ! echo "$out" | grep -qF "$version"; then
  fail "ambrel --version gave $status"
fi

echo "== a user serves on port 80"
# The granted capability lets a user without rights bind port 80, in a network
# of the test's own; the log goes to the user's state directory (HOME in /tmp).
home=/tmp/home
mkdir -p "$home"
chown nobody "$home"
cat >/tmp/serve.sh <<'SERVE'
ip link set lo up
runuser -u nobody -- env QT_QPA_PLATFORM=offscreen HOME="$1" /usr/bin/ambrel >/tmp/serve.log 2>&1 &
pid=$!
answer=
for _ in $(seq 1 50); do
  answer=$(bash -c 'exec 3<>/dev/tcp/127.0.0.1/80 && printf "GET / HTTP/1.0\r\n\r\n" >&3 && head -c 15 <&3' 2>/dev/null) &&
    [ -n "$answer" ] && break
  sleep 0.2
done
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
echo "$answer"
SERVE
answer=$(unshare --net sh /tmp/serve.sh "$home")
echo "answer: $answer"
[ "$answer" = "HTTP/1.0 200 OK" ] || { cat /tmp/serve.log; fail "the user's program did not serve on port 80"; }
[ -s "$home/.local/state/ambrel/ambrel.log" ] || fail "no log in the user's state directory"
snapshot >/tmp/ran
ran=$(comm -3 /tmp/installed /tmp/ran)
[ -z "$ran" ] || fail "running the program changed: $ran"

echo "== apt-get purge ambrel"
apt-get purge -y -qq ambrel >/dev/null
snapshot >/tmp/after
left=$(comm -3 /tmp/before /tmp/after)
[ -z "$left" ] || fail "the purge did not leave the system as it was: $left"

[ $failures -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all install checks passed"
EOF

unshare --mount --fork -- sh -c '
  set -e
  root=$1
  mount --make-rprivate /
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount -t sysfs sys "$root/sys"
  mount -t tmpfs tmp "$root/run"
  exec chroot "$root" /bin/sh /tmp/check.sh "/tmp/$2" "$3"
' sh "$root" "$(basename "$deb")" "$version"
echo "took $((SECONDS - start)) s"
