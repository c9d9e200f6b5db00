#!/usr/bin/env bash
# The program under Xvfb (no window manager): SIGTERM while a modal box or dialog
# is open ends it in order, with the end-of-run line and exit code 0.
# Usage: signals_modal.sh PROGRAM. Exit 0 passed, 1 failed, 77 skipped.
set -u
program=$1
skip() { echo "SKIP: $*" >&2; exit 77; }
fail() { echo "FAIL: $*" >&2; echo "--- output"; cat "$work/out.txt" 2>/dev/null; echo "--- log"; cat "$work/ambrel.log" 2>/dev/null; exit 1; }
for tool in Xvfb xdotool xwininfo unshare ip python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/packages.sh lists it)"
done
# A private network namespace, so the program can own port 80: plain as root, with a user namespace otherwise.
if [ "$(id -u)" -eq 0 ]; then ns=(unshare -n); else ns=(unshare -rn); fi
"${ns[@]}" true 2>/dev/null || skip "cannot create a network namespace here (${ns[*]})"
here=$(dirname "$0")
source "$here/../support/xvfb.sh"
start_xvfb 1024x768x24 || skip "Xvfb cannot start"
x11_only_session
cp "$program" "$work/ambrel"

show_windows() { for w in $(xdotool search --onlyvisible --classname ambrel); do echo "window: $(xdotool getwindowname "$w")"; done; }
start() {
  rm -f "$work/ambrel.log"
  (cd "$work" && exec "${ns[@]}" -- sh -c 'ip link set lo up && exec ./ambrel') >>"$work/out.txt" 2>&1 &
  app=$!
  pids+=($app)
}
finish() {  # finish WHAT: SIGTERM, then the program must end with 0 and the end-of-run line
  kill -TERM "$app"
  waitfor 10 sh -c "! kill -0 $app 2>/dev/null" || fail "$1: SIGTERM does not end the program"
  wait "$app"
  local rc=$?
  [ $rc -eq 0 ] || fail "$1: the program ended with status $rc"
  tail -n 2 "$work/ambrel.log" | head -n 1 | grep -q "^Ambrel SESSION TERMINATED at " || fail "$1: the log does not end with the end-of-run line"
}

# 1. The About box open (a modal dialog over the main window; without a window
# manager the window sits where the program put it, the About button at 257,85).
start
waitfor 15 sh -c '[ "$(xdotool search --onlyvisible --classname ambrel 2>/dev/null | wc -l)" -ge 1 ]' || fail "no main window"
sleep 0.5
main=$(xdotool search --onlyvisible --classname ambrel | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove $((X + 257)) $((Y + 85)) sleep 0.2 click 1
waitfor 5 sh -c '[ "$(xdotool search --onlyvisible --classname ambrel 2>/dev/null | wc -l)" -ge 2 ]' || fail "the About box does not open"
show_windows
finish "About box open"

# 2. A message box shown while the window is being built (unreadable settings).
python3 "$here/../support/ambrelstore.py" write-store "$work" --text LS="not a number" || fail "cannot write the store"
start
waitfor 15 sh -c '[ "$(xdotool search --onlyvisible --classname ambrel 2>/dev/null | wc -l)" -ge 1 ]' || fail "no settings box"
sleep 0.5
show_windows
finish "settings box open during the start"
echo passed
exit 0
