#!/usr/bin/env bash
# Side-by-side benchmark of Ambrel against nginx, lighttpd and h2o.
#
# Installs the peers and the load generators from Debian's packages, builds the
# Release program in build-release/, and runs bench/peers/harness.py inside a
# private network and mount namespace (loopback only, a tmpfs document root),
# where every server in turn listens on port 80. Needs root (or password-less
# sudo) for the namespace. Prints one markdown table; the options go to the
# harness (--profile runs bench/profiling/profile.py instead):
#   --reps N         repetitions, interleaved across the servers (default 3)
#   --duration S     seconds per wrk measurement (default 4)
#   --long           --reps 5 --duration 15
#   --servers LIST   e.g. ambrel-quiet,nginx,lighttpd,h2o
#   --json FILE      also write the raw figures
#   --no-build       use build-release/ambrel as it is
#   --no-ambrel      measure the peers only
#   --profile        instead of the table: Ambrel's system calls per request
#                    (strace -c) and a perf profile, into build-release/profile-out/
#   --zip            instead of the table: a folder as one .zip against the same
#                    bytes as plain files (bench/peers/zipbench.py, --reps N)
#   --upload         instead of the table: uploads (1 GiB, 1,000 x 64 KiB) against
#                    nginx taking PUT (bench/peers/uploadbench.py, --reps N)
#   --browse         instead of the table: the media server's Browse of 10,000 files
#                    in pages of 500 against the listing (bench/peers/browsebench.py)
# The default run takes about 16 minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
source scripts/asroot.sh
scripts/ensure-packages.sh "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" \
  nginx lighttpd h2o wrk curl python3 util-linux iproute2 procps strace linux-perf

build=1
ambrel=1
script=bench/peers/harness.py
args=()
for a in "$@"; do
  case "$a" in
    --no-build) build=0 ;;
    --no-ambrel) ambrel=0 ;;
    --profile) script=bench/profiling/profile.py ;;
    --zip) script=bench/peers/zipbench.py ;;
    --upload) script=bench/peers/uploadbench.py ;;
    --browse) script=bench/peers/browsebench.py ;;
    --long) args+=(--reps 5 --duration 15) ;;
    *) args+=("$a") ;;
  esac
done

if [ "$ambrel" -eq 1 ]; then
  if [ "$build" -eq 1 ]; then
    cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DAMBREL_TESTS=OFF -DAMBREL_BENCH=OFF >/dev/null
    cmake --build build-release -j"$(nproc)" --target ambrel >/dev/null
  fi
  args=(--ambrel "$PWD/build-release/ambrel" "${args[@]}")
fi

if ! find_root; then
  root_needed "The benchmark needs root for its network namespace." bench/run-bench.sh "$@"
  exit 1
fi
exec "${as_root[@]}" unshare --net --mount --propagation private python3 "$script" "${args[@]}"
