#!/usr/bin/env bash
# The Debian package and the installed layout, made from the build under test:
#   package_test.sh SOURCE_DIR BUILD_DIR CMAKE CPACK
# cpack makes the .deb into a temporary directory; the test checks its name,
# control fields, maintainer scripts and exact file list, validates the desktop
# entry, the AppStream file and the manual page as installed, runs lintian
# (errors fail, warnings are printed), runs the postinst against a stand-in
# setcap, and checks that `cmake --install` with DESTDIR lays out the same
# files. Gives 77 (skipped) when a tool it needs is missing.
set -euo pipefail
source_dir=$1
build_dir=$2
cmake=$3
cpack=$4

missing=()
for tool in desktop-file-validate appstreamcli lintian dpkg-deb dpkg-shlibdeps file man python3; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIP: missing tools: ${missing[*]} (scripts/test.sh installs them)"
  exit 77
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

version=$(sed -n 's/.*kVersionText = "\([^"]*\)".*/\1/p' "$source_dir/core/version.h")
arch=$(dpkg --print-architecture)
[ -n "$version" ] || { echo "FAIL: no version in core/version.h"; exit 1; }

# Every file the package and the install hold, below the prefix, with its mode.
expected=$(sort <<EOF
0755 bin/ambrel
0644 share/applications/org.example.Ambrel.desktop
0644 share/doc/ambrel/changelog.gz
0644 share/doc/ambrel/copyright
0644 share/icons/hicolor/128x128/apps/org.example.Ambrel.png
0644 share/icons/hicolor/16x16/apps/org.example.Ambrel.png
0644 share/icons/hicolor/22x22/apps/org.example.Ambrel.png
0644 share/icons/hicolor/256x256/apps/org.example.Ambrel.png
0644 share/icons/hicolor/32x32/apps/org.example.Ambrel.png
0644 share/icons/hicolor/48x48/apps/org.example.Ambrel.png
0644 share/icons/hicolor/64x64/apps/org.example.Ambrel.png
0644 share/man/man1/ambrel.1.gz
0644 share/metainfo/org.example.Ambrel.metainfo.xml
EOF
)

# mode_list DIR: "MODE path" for every file below DIR, sorted.
mode_list() {
  (cd "$1" && find . -mindepth 1 ! -type d -printf '%#m %P\n' | sed 's/^0*\([0-7]\{3\}\) /0\1 /' | sort)
}
# dir_list DIR: every directory below DIR, sorted.
dir_list() {
  (cd "$1" && find . -mindepth 1 -type d -printf '%P\n' | sort)
}
# parents LIST: every directory that holds a path of LIST ("MODE path" lines), sorted.
parents() {
  awk '{ n = split($2, p, "/"); d = ""; for (i = 1; i < n; i++) { d = d (i > 1 ? "/" : "") p[i]; print d } }' <<<"$1" | sort -u
}

echo "== the package"
if ! (cd "$build_dir" && "$cpack" -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1); then
  cat "$work/cpack.log"
  echo "FAIL: cpack -G DEB"
  exit 1
fi
deb=$work/deb/ambrel_${version}_${arch}.deb
if [ ! -f "$deb" ]; then
  ls "$work/deb"
  echo "FAIL: cpack made no $(basename "$deb")"
  exit 1
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = ambrel ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', core/version.h says $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Section)" = net ] || fail "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
depends=$(field Depends)
echo "Depends: $depends"
# The three the program needs at run time, and what dpkg-shlibdeps found for the Qt, c-ares and Avahi libraries.
for dep in media-types fonts-dejavu-core libcap2-bin libqt6widgets6 libqt6core6 libc-ares2 libavahi-client3 libc6; do
  grep -Eq "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends lacks $dep"
done
# The daemon that announces it is recommended, not required: the server serves without it.
[ "$(field Recommends)" = avahi-daemon ] || fail "Recommends is '$(field Recommends)'"

# The files: exactly the list, owned by root, and no directory that holds none of them.
dpkg-deb -x "$deb" "$work/root"
actual=$(mode_list "$work/root/usr")
[ "$(mode_list "$work/root" | grep -vc ' usr/' || true)" -eq 0 ] || fail "files outside /usr: $(mode_list "$work/root" | grep -v ' usr/')"
if [ "$actual" != "$expected" ]; then
  fail "the package's files differ from the list:"
  diff <(echo "$expected") <(echo "$actual") || true
fi
stray_dirs=$(comm -13 <( (echo usr; parents "$expected" | sed 's|^|usr/|') | sort) <(dir_list "$work/root"))
[ -z "$stray_dirs" ] || fail "directories that hold none of the files: $stray_dirs"
not_root=$(dpkg-deb --contents "$deb" | awk '$2 != "root/root"')
[ -z "$not_root" ] || fail "entries not owned by root: $not_root"

# The maintainer scripts: only a postinst, executable; nothing to undo on removal.
dpkg-deb -e "$deb" "$work/control"
control_files=$(cd "$work/control" && ls | sort | tr '\n' ' ')
[ "$control_files" = "control md5sums postinst " ] || fail "control files are: $control_files"
[ "$(stat -c %a "$work/control/postinst")" = 755 ] || fail "postinst mode $(stat -c %a "$work/control/postinst")"
sh -n "$work/control/postinst" || fail "postinst does not parse"

echo "== the postinst against a stand-in setcap"
mkdir -p "$work/fakebin"
cat >"$work/fakebin/setcap" <<EOF
#!/bin/sh
echo "\$*" >>"$work/setcap.calls"
exit \${FAKE_SETCAP_STATUS:-0}
EOF
chmod +x "$work/fakebin/setcap"
run_postinst() {  # STATUS ARG: runs the postinst with setcap giving STATUS
  rm -f "$work/setcap.calls"
  FAKE_SETCAP_STATUS=$1 PATH="$work/fakebin:$PATH" sh "$work/control/postinst" "$2" >"$work/postinst.out" 2>&1
}
if run_postinst 0 configure; then
  [ "$(cat "$work/setcap.calls" 2>/dev/null)" = "cap_net_bind_service=+ep /usr/bin/ambrel" ] ||
    fail "postinst configure called setcap as: $(cat "$work/setcap.calls" 2>/dev/null)"
  grep -q "granted cap_net_bind_service to /usr/bin/ambrel" "$work/postinst.out" ||
    fail "postinst said: $(cat "$work/postinst.out")"
else
  fail "postinst configure failed: $(cat "$work/postinst.out")"
fi
# A file system without capabilities must not fail the installation, and the
# message names what to run.
if run_postinst 1 configure; then
  grep -q "could not grant" "$work/postinst.out" && grep -q "setcap cap_net_bind_service=+ep /usr/bin/ambrel" "$work/postinst.out" ||
    fail "postinst, setcap failing, said: $(cat "$work/postinst.out")"
else
  fail "postinst configure failed when setcap did: $(cat "$work/postinst.out")"
fi
run_postinst 0 abort-upgrade || fail "postinst abort-upgrade failed: $(cat "$work/postinst.out")"
[ ! -e "$work/setcap.calls" ] || fail "postinst abort-upgrade called setcap"

echo "== the installed files"
share=$work/root/usr/share
desktop=$share/applications/org.example.Ambrel.desktop
metainfo=$share/metainfo/org.example.Ambrel.metainfo.xml
desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net --explain "$metainfo" || fail "appstreamcli validate"

# What the entry names exists in the package, and the AppStream file agrees
# with the entry and with the version.
python3 - "$desktop" "$metainfo" "$work/root" "$version" <<'EOF' || fail "desktop entry or AppStream file"
import configparser, os, sys, xml.etree.ElementTree as ET
desktop, metainfo, root, version = sys.argv[1:]
entry = configparser.ConfigParser(interpolation=None)
entry.optionxform = str
entry.read(desktop, encoding="utf-8")
e = entry["Desktop Entry"]
bad = []
want = {"Type": "Application", "Name": "Ambrel", "Exec": "ambrel", "Icon": "org.example.Ambrel",
        "Terminal": "false", "Categories": "Network;FileTransfer;", "StartupWMClass": "Ambrel"}
for key, value in want.items():
    if e.get(key) != value:
        bad.append(f"{key}={e.get(key)!r}, want {value!r}")
for key in ("Comment", "Comment[ru]"):
    if not e.get(key):
        bad.append(f"no {key}")
if e.get("Comment[ru]") and not any("\u0400" <= c <= "\u04ff" for c in e["Comment[ru]"]):
    bad.append("Comment[ru] is not in Russian")
if not os.access(os.path.join(root, "usr/bin", e["Exec"].split()[0]), os.X_OK):
    bad.append(f"Exec {e['Exec']} is not in /usr/bin")
icon = e.get("Icon", "")
if not os.path.isfile(os.path.join(root, f"usr/share/icons/hicolor/48x48/apps/{icon}.png")):
    bad.append(f"no icon {icon}")
c = ET.parse(metainfo).getroot()
if c.get("type") != "desktop-application":
    bad.append(f"component type {c.get('type')}")
checks = {"id": "org.example.Ambrel", "metadata_license": "CC0-1.0", "name": "Ambrel",
          "launchable": os.path.basename(desktop)}
for tag, value in checks.items():
    if c.findtext(tag) != value:
        bad.append(f"<{tag}> is {c.findtext(tag)!r}, want {value!r}")
if c.find("launchable").get("type") != "desktop-id":
    bad.append("launchable is not a desktop-id")
for tag in ("project_license", "summary", "description", "content_rating"):
    if c.find(tag) is None:
        bad.append(f"no <{tag}>")
release = c.find("releases/release")
if release is None or release.get("version") != version or not release.get("date"):
    bad.append(f"the newest release is not {version} with a date")
for b in bad:
    print(b)
sys.exit(1 if bad else 0)
EOF

for size in 16 22 32 48 64 128 256; do
  icon=$share/icons/hicolor/${size}x${size}/apps/org.example.Ambrel.png
  file -b "$icon" | grep -q "^PNG image data, $size x $size," || fail "icon ${size}x${size} is: $(file -b "$icon")"
done

# The manual page: compressed, formats without a warning, and has its sections,
# the options, the files and the note on the port.
man_page=$share/man/man1/ambrel.1.gz
gzip -t "$man_page" || fail "ambrel.1.gz is not gzip"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$man_page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns: $warnings"
# As read: lines joined, words hyphenated at a line's end made whole, spaces squeezed.
page=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$man_page" 2>/dev/null | sed -z 's/\xe2\x80\x90\n *//g; s/\n/ /g' | tr -s ' ')
for text in "ambrel [--port N] [--help] [--version]" "NAME" "SYNOPSIS" "DESCRIPTION" "OPTIONS" "FILES" "NOTES" \
            "--port N" "--help" "--version" "ambrel.reg" "ambrel.log" '$XDG_CONFIG_HOME/ambrel/ambrel.reg' \
            '$XDG_STATE_HOME/ambrel/ambrel.log' "cap_net_bind_service" "port 80" "Ambrel $version"; do
  grep -qF -- "$text" <<<"$page" || fail "the manual page lacks: $text"
done

# The program resolves every library it links.
unresolved=$(ldd "$work/root/usr/bin/ambrel" | grep "not found" || true)
[ -z "$unresolved" ] || fail "unresolved libraries: $unresolved"

echo "== lintian"
lintian_status=0
lintian --pedantic --display-info --fail-on error "$deb" >"$work/lintian.out" 2>&1 || lintian_status=$?
cat "$work/lintian.out"
[ $lintian_status -eq 0 ] || fail "lintian found errors (status $lintian_status)"
echo "lintian warnings: $(grep -c '^W: ' "$work/lintian.out" || true)"

echo "== cmake --install with DESTDIR"
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build_dir/CMakeCache.txt")
if DESTDIR="$work/dest" "$cmake" --install "$build_dir" >"$work/install.log" 2>&1; then
  installed=$(mode_list "$work/dest$prefix")
  if [ "$installed" != "$expected" ]; then
    fail "the install below $prefix differs from the list:"
    diff <(echo "$expected") <(echo "$installed") || true
  fi
  outside=$( (cd "$work/dest" && find . ! -type d -printf '/%P\n') | grep -v "^$prefix/" || true)
  [ -z "$outside" ] || fail "the install wrote outside $prefix: $outside"
else
  cat "$work/install.log"
  fail "cmake --install"
fi

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all package checks passed"
