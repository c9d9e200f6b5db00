#!/usr/bin/env bash
# Runs the screenshot tests of the window layer on a private Xvfb server (with a
# window manager when one is installed, for title bars). Usage: screenshots.sh TEST_PROGRAM OUTPUT_DIR
set -u
program=$1
out=$2
if ! command -v Xvfb >/dev/null; then
  echo "SKIPPED: Xvfb is not installed (Debian package xvfb); no screenshots taken"
  exit 77
fi
tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
# -displayfd picks a free display number, so parallel runs do not collide.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
pids+=($!)
for _ in $(seq 200); do
  [ -s "$tmp/display" ] && break
  kill -0 "${pids[0]}" 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$tmp/display" ]; then
  echo "SKIPPED: Xvfb could not start; no screenshots taken"
  cat "$tmp/xvfb.log"
  exit 77
fi
export DISPLAY=":$(head -n1 "$tmp/display")"
if command -v openbox >/dev/null; then
  openbox >/dev/null 2>&1 &
  pids+=($!)
  sleep 0.3
fi
mkdir -p "$out"
QT_QPA_PLATFORM=xcb AMBREL_SCREENSHOTS="$out" "$program" --gtest_filter='Screenshots.*'
rc=$?
[ $rc -eq 0 ] && echo "Screenshots saved in $out"
exit $rc
