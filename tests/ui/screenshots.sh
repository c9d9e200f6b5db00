#!/usr/bin/env bash
# Runs the screenshot tests of the window layer on a private Xvfb server (with a
# window manager when one is installed, for title bars), or the tests that FILTER
# names (a gtest filter) there. Usage: screenshots.sh TEST_PROGRAM OUTPUT_DIR [FILTER]
set -u
program=$1
out=$2
filter=${3:-Screenshots.*}
if ! command -v Xvfb >/dev/null; then
  echo "SKIPPED: Xvfb is not installed (Debian package xvfb); no screenshots taken"
  exit 77
fi
source "$(dirname "$0")/../support/xvfb.sh"
if ! start_xvfb 1280x1024x24; then
  echo "SKIPPED: Xvfb could not start; no screenshots taken"
  cat "$work/xvfb.txt"
  exit 77
fi
if command -v openbox >/dev/null; then
  start_openbox || echo "openbox does not start: the screenshots have no title bars"
fi
mkdir -p "$out"
QT_QPA_PLATFORM=xcb AMBREL_SCREENSHOTS="$out" "$program" --gtest_filter="$filter"
rc=$?
[ $rc -eq 0 ] && [ "$filter" = "Screenshots.*" ] && echo "Screenshots saved in $out"
exit $rc
