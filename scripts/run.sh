#!/usr/bin/env bash
# Builds Ambrel (Release, in build-run/, apart from the test build in build/)
# and runs it on port 80: grants the bind capability, and when started through
# sudo runs the program as the invoking user, never as root.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
source scripts/asroot.sh
scripts/ensure-packages.sh "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
build=build-run
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DAMBREL_TESTS=OFF -DAMBREL_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target ambrel
program=$PWD/$build/ambrel

run_as_root "Port 80 needs the bind capability." setcap cap_net_bind_service=+ep "$program"

if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  # The default root "C:" is the whole file system: serve it with the user's rights, not root's.
  chown -R "$SUDO_USER" "$build" 2>/dev/null || true
  exec sudo -u "$SUDO_USER" --preserve-env=DISPLAY,WAYLAND_DISPLAY,XAUTHORITY,XDG_RUNTIME_DIR "$program"
fi
exec "$program"
