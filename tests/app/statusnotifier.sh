#!/usr/bin/env bash
# The real program on a private session bus (dbus-run-session) under Xvfb and
# openbox. With the bus but no StatusNotifier watcher the icon docks in an
# XEmbed tray (trayer) as before. With a watcher and host of the test's own
# (statusnotifierhost.py) the icon registers there: started hidden, the icon's
# Activate brings the window back, a minimize hides it again, ContextMenu opens
# the menu, the exported menu holds "Show" and "Exit", and its "Exit" ends the
# program with the end-of-run line. The program owns port 80, so it runs in a
# private network namespace.
# Usage: statusnotifier.sh PROGRAM ARTIFACT_DIR. Exit 0 passed, 1 failed, 77 skipped.
set -u
program=$1
artifacts=$2
here=$(cd "$(dirname "$0")" && pwd)
host=(/usr/bin/python3 "$here/statusnotifierhost.py")

skip() { echo "SKIP: $*" >&2; exit 77; }
for tool in Xvfb openbox trayer xdotool xwininfo xprop import unshare ip dbus-run-session; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/packages.sh lists it)"
done
/usr/bin/python3 -c 'import dbus, dbus.mainloop.glib, gi' 2>/dev/null || skip "python3-dbus or python3-gi is missing"
[ "$(id -u)" -eq 0 ] || skip "a private network namespace for port 80 needs root"
unshare -n true 2>/dev/null || skip "cannot create a network namespace here"

# Into a private bus first; it listens on a socket file, which the program's
# network namespace still reaches (an abstract socket it would not).
if [ -z "${AMBREL_PRIVATE_BUS:-}" ]; then
  busdir=$(mktemp -d)
  cat >"$busdir/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$busdir</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  AMBREL_PRIVATE_BUS=1 dbus-run-session --config-file="$busdir/session.conf" -- bash "$0" "$@"
  rc=$?
  rm -rf "$busdir"
  exit $rc
fi

fail() {
  echo "FAIL: $*" >&2
  [ -n "${DISPLAY:-}" ] && import -window root "$artifacts/statusnotifier-failure.png" 2>/dev/null
  echo "--- host"; cat "$work/host.txt" 2>/dev/null
  echo "--- program output"; cat "$work/prog/out.txt" 2>/dev/null
  echo "--- log"; cat "$work/prog/ambrel.log" 2>/dev/null
  exit 1
}
[ -x "$program" ] || fail "no program at $program"
source "$here/../support/xvfb.sh"
mkdir -p "$artifacts" "$work/prog"
rm -f "$artifacts/statusnotifier-failure.png"
start_xvfb 1024x768x24 || skip "Xvfb cannot start: $(tail -n 3 "$work/xvfb.txt")"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
start_openbox || skip "openbox does not start"

no_client_of_class() { ! client_of_class "$1" >/dev/null; }
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }
unmapped() { xwininfo -id "$1" 2>/dev/null | grep -q IsUnMapped; }
active() { xprop -root _NET_ACTIVE_WINDOW | grep -q "$win"; }
ended() { ! kill -0 "$app" 2>/dev/null; }
start_program() {
  (cd "$work/prog" && exec unshare -n -- sh -c 'ip link set lo up && exec ./ambrel') >>"$work/prog/out.txt" 2>&1 &
  app=$!
  pids+=($app)
}
cp "$program" "$work/prog/ambrel"

# A bus without a watcher: the icon docks in the XEmbed tray.
trayer --edge bottom --align right --widthtype pixel --width 120 --heighttype pixel --height 28 \
  --transparent false >"$work/trayer.txt" 2>&1 &
tray=$!
pids+=($tray)
waitfor 10 client_of_class trayer >/dev/null || skip "trayer does not start"
panel=$(client_of_class trayer)
docked() { xwininfo -tree -id "$panel" | grep -q '("ambrel"'; }
start_program
waitfor 15 client_of_class ambrel >/dev/null || fail "the main window does not appear (no watcher)"
win=$(client_of_class ambrel)
waitfor 15 docked || fail "without a watcher the icon does not dock in the XEmbed tray"
waitfor 5 active || fail "the main window is not active (no watcher)"
press_close "$win" ended || fail "the close button does not end the program (no watcher)"
kill "$tray"

# A watcher with its host; the program starts hidden, as after a login.
"${host[@]}" serve >"$work/host.txt" 2>&1 &
pids+=($!)
waitfor 10 grep -q serving "$work/host.txt" || fail "the watcher does not start"
/usr/bin/python3 "$here/../support/ambrelstore.py" write-store "$work/prog" --dword HOS=1 || fail "cannot write the store"
start_program
waitfor 15 "${host[@]}" items >/dev/null || fail "the icon does not register with the watcher"
echo "registered: $("${host[@]}" items)"
sleep 1
no_client_of_class ambrel || fail "started hidden, the window is on the taskbar"

# The host's Activate (a left click there) brings the window back to the front.
"${host[@]}" activate || fail "Activate cannot be called"
waitfor 5 client_of_class ambrel >/dev/null || fail "Activate does not bring the hidden window back"
win=$(client_of_class ambrel)
waitfor 5 viewable "$win" || fail "the window brought back by Activate is not shown"
waitfor 5 active || fail "the window brought back by Activate is not the active one"
sleep 0.3
import -window root "$artifacts/statusnotifier-activated.png" || fail "no screenshot"

# Minimized, it leaves the taskbar, and Activate brings it back again.
xdotool windowminimize "$win"
waitfor 5 unmapped "$win" || fail "minimizing leaves the window shown"
waitfor 5 no_client_of_class ambrel || fail "minimizing leaves the taskbar entry"
"${host[@]}" activate || fail "Activate cannot be called (second time)"
waitfor 5 viewable "$win" || fail "Activate after minimizing does not show the window"
waitfor 5 active || fail "the window restored after minimizing is not the active one"
xdotool windowminimize "$win"
waitfor 5 unmapped "$win" || fail "minimizing leaves the window shown (second time)"

# ContextMenu (a host without menus of its own) opens the program's menu, and
# the exported menu (what other hosts draw) begins with Show and ends with Exit.
# Read before a ContextMenu, the exported menu now and then keeps Qt's first
# popup from showing; a host uses one or the other, so ContextMenu comes first.
menu_window() {  # a viewable override-redirect window of ours other than the main window
  local id
  for id in $(xdotool search --onlyvisible --classname ambrel 2>/dev/null); do
    id=$(printf '0x%x' "$id")
    [ "$id" = "$win" ] && continue
    xwininfo -id "$id" | grep -q 'Override Redirect State: yes' && { echo "$id"; return 0; }
  done
  return 1
}
"${host[@]}" contextmenu || fail "ContextMenu cannot be called"
waitfor 5 menu_window >/dev/null || fail "ContextMenu does not open the menu"
popup=$(menu_window)
sleep 0.3
import -window root "$artifacts/statusnotifier-menu.png" || fail "no screenshot of the menu"
unmapped "$win" || fail "opening the menu shows the window"
xdotool key Escape
waitfor 5 sh -c "! xwininfo -id $popup 2>/dev/null | grep -q IsViewable" || fail "Escape leaves the menu open"
menu=$("${host[@]}" menu) || fail "the exported menu cannot be read"
[ "$(head -n 1 <<<"$menu")" = Show ] && [ "$(tail -n 1 <<<"$menu")" = Exit ] ||
  fail "the exported menu holds: $menu"

# The exported menu's items act: Show restores the window, Exit ends the program.
"${host[@]}" click Show || fail "Show cannot be clicked"
waitfor 5 viewable "$win" || fail "the exported menu's Show does not show the window"
"${host[@]}" click Exit || fail "Exit cannot be clicked"
waitfor 10 ended || fail "the exported menu's Exit does not end the program"
wait "$app"
rc=$?
[ $rc -eq 0 ] || fail "the program ended with status $rc"
[ "$(grep -c "^Ambrel SESSION TERMINATED at " "$work/prog/ambrel.log")" -eq 2 ] || fail "the log lacks the end-of-run line"
waitfor 5 sh -c "! ${host[*]} items >/dev/null" || fail "the icon stays registered after the program ended"
echo "passed; screenshots in $artifacts"
exit 0
