#!/usr/bin/env bash
# Builds the Debian package of Ambrel: a Release build without the tests and
# benchmarks in build-package/ (apart from the run and test trees), with
# Debian's hardening flags, then cpack; prints the path of the .deb. JOBS
# bounds the parallel build (all processors by default).
# Install it with: sudo apt install ./build-package/ambrel_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
scripts/ensure-packages.sh "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
build=build-package

export DEB_BUILD_MAINT_OPTIONS=hardening=+bindnow
flags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DAMBREL_TESTS=OFF -DAMBREL_BENCH=OFF \
      -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}"
output=$(cd "$build" && cpack -G DEB 2>&1)
deb=$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' <<<"$output")
if [ -z "$deb" ] || [ ! -f "$deb" ]; then
  echo "$output" >&2
  echo "cpack made no .deb" >&2
  exit 1
fi
echo "$deb"
