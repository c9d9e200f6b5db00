# A private X server for a test script, sourced by the scripts that need one:
#
#   source "$(dirname "$0")/../support/xvfb.sh"
#   start_xvfb 1024x768x24 || skip "Xvfb cannot start: $(tail -n 3 "$work/xvfb.txt")"
#
# Sourcing it makes the script's scratch directory $work and the list $pids of
# background processes, and sets the exit trap that ends those processes and
# removes $work. Each script checks for Xvfb and decides what a failed start
# means itself (they skip with 77).

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# waitfor SECONDS COMMAND...: true once COMMAND succeeds within the time.
waitfor() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.1
  done
}

# Alt+F4 (the window manager's close) to window WIN, then waits for the
# condition as waitfor does. On a loaded machine the focus can leave a window
# between the check that it is active and the press, and the press then
# closes nothing: after 5 s the window is made active again and the press sent
# once more. Usage: press_close WIN COMMAND...
press_close() {
  local w=$1
  shift
  xdotool key --clearmodifiers alt+F4
  waitfor 5 "$@" && return 0
  xdotool windowactivate --sync "$w" >/dev/null 2>&1
  xdotool key --clearmodifiers alt+F4
  waitfor 10 "$@"
}

# start_xvfb GEOMETRY: Xvfb on a display it picks itself (-displayfd, so that
# parallel runs do not collide), no TCP, its output in $work/xvfb.txt. Waits up
# to 10 s for the display number, which it writes once it takes clients, and
# exports DISPLAY; false when it ends or does not get ready in that time.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$work/display" >"$work/xvfb.txt" 2>&1 &
  xvfb=$!
  pids+=("$xvfb")
  waitfor 10 xvfb_answered
  display_written || return 1
  DISPLAY=":$(head -n 1 "$work/display")"
  export DISPLAY
}
# The whole line, not the first digit of a number still being written.
display_written() { [ -s "$work/display" ] && [ "$(wc -l <"$work/display")" -ge 1 ]; }
xvfb_answered() { display_written || ! kill -0 "$xvfb" 2>/dev/null; }

# x11_only_session: the program sees the X server alone: no Wayland, no forced
# Qt platform, and no session bus, so the icon uses the X11 tray and nothing
# tries to start a bus.
x11_only_session() {
  unset WAYLAND_DISPLAY QT_QPA_PLATFORM
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus"
}

# start_openbox: the window manager, for title bars and the taskbar list; false
# when it does not announce itself within 10 s (without xprop to ask, it is
# given 0.3 s).
start_openbox() {
  openbox >"$work/openbox.txt" 2>&1 &
  pids+=($!)
  if ! command -v xprop >/dev/null; then sleep 0.3; return 0; fi
  waitfor 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"'
}

# clients: the windows the window manager lists (its taskbar); client_of_class
# CLASS: the first of them whose WM_CLASS names CLASS.
clients() { xprop -root _NET_CLIENT_LIST | grep -o '0x[0-9a-f]*'; }
client_of_class() {
  local id
  for id in $(clients); do
    xprop -id "$id" WM_CLASS 2>/dev/null | grep -q "\"$1\"" && { echo "$id"; return 0; }
  done
  return 1
}
