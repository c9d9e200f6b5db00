#!/usr/bin/env bash
# Builds Ambrel (Release, in build-run/, apart from the test build in build/)
# and runs it with this script's arguments (scripts/run.sh --port 8080). Grants
# the bind capability when the port may be below 1024; started through sudo it
# runs the program as the invoking user, and as root only with --as-root.
set -euo pipefail
cd "$(dirname "$0")/.."

# --as-root is the script's own; every other argument is the program's.
as_root_asked=false
args=()
for arg in "$@"; do
  if [ "$arg" = --as-root ]; then
    as_root_asked=true
  else
    args+=("$arg")
  fi
done

uid=$(id -u)
through_sudo=false
[ "$uid" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ] && through_sudo=true
if [ "$uid" -eq 0 ] && ! $through_sudo && ! $as_root_asked; then
  # Said before anything is installed or built: the answer is to run it otherwise.
  {
    echo "This shell is root: Ambrel would run as root and share root's files."
    echo "Its shared folder would be root's own, and it would read with root's rights"
    echo "whatever folder it is given, for every device on your network."
    echo "Run scripts/run.sh as your own user (sudo from your user works too),"
    echo "or start it as root anyway with:"
    echo "  scripts/run.sh --as-root${args[*]+$(printf ' %q' "${args[@]}")}"
  } >&2
  exit 1
fi

source scripts/packages.sh
source scripts/asroot.sh
scripts/ensure-packages.sh "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
build=build-run
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DAMBREL_TESTS=OFF -DAMBREL_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target ambrel
program=$PWD/$build/ambrel

# The port asked for on the command line, if any (the last one counts, as in the program).
port=
for ((i = 0; i < ${#args[@]}; i++)); do
  case ${args[i]} in
    --port) port=${args[i + 1]:-} ;;
    --port=*) port=${args[i]#--port=} ;;
  esac
done
# Root binds any port; so does anyone at 1024 and above. The stored port may be 80.
if [ "$uid" -eq 0 ] && ! $through_sudo; then
  :
elif [[ $port =~ ^[0-9]+$ ]] && [ "$port" -ge 1024 ]; then
  :
elif ! run_as_root "Port 80 needs the bind capability." setcap cap_net_bind_service=+ep "$program"; then
  echo "Starting without it: another port works as it is (scripts/run.sh --port 8080)." >&2
fi

if $through_sudo; then
  # Served with the user's rights, not root's.
  chown -R "$SUDO_USER" "$build" 2>/dev/null || true
  exec sudo -u "$SUDO_USER" --preserve-env=DISPLAY,WAYLAND_DISPLAY,XAUTHORITY,XDG_RUNTIME_DIR "$program" "${args[@]}"
fi
if [ "$uid" -eq 0 ]; then
  echo "Running as root (--as-root): root's files may be shared." >&2
fi
exec "$program" "${args[@]}"
