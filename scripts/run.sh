#!/usr/bin/env bash
# Builds Ambrel and runs it on port 80: grants the bind capability, and when
# started through sudo runs the program as the invoking user, never as root.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
scripts/ensure-packages.sh "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DAMBREL_TESTS=OFF -DAMBREL_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target ambrel

grant() {
  if [ "$(id -u)" -eq 0 ]; then setcap cap_net_bind_service=+ep build/ambrel
  elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then sudo setcap cap_net_bind_service=+ep build/ambrel
  else return 1; fi
}
if ! grant; then
  echo "Port 80 needs the bind capability. Run once: sudo setcap cap_net_bind_service=+ep $PWD/build/ambrel" >&2
  exit 1
fi

if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  # The default root "C:" is the whole file system: serve it with the user's rights, not root's.
  chown -R "$SUDO_USER" build 2>/dev/null || true
  exec sudo -u "$SUDO_USER" --preserve-env=DISPLAY,WAYLAND_DISPLAY,XAUTHORITY,XDG_RUNTIME_DIR build/ambrel
fi
exec build/ambrel
