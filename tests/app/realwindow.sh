#!/usr/bin/env bash
# The real program in a real X session: Xvfb, a window manager (openbox) and a
# notification area (trayer). Checks that the icon docks, that Hide and the
# title-bar minimize hide the window to the tray, that a double click on the
# icon brings it back to the front, that the window returns to the taskbar when
# the tray goes away and the icon docks in a tray started later, that a right
# press opens the menu, that "Exit" ends the program with the end-of-run line
# in its log, and that a second run with HideOnStart stored starts in the tray
# and ends by the window's close button. The address link below the statistics
# and the tray menu's "Open on another device…" open the devices dialog (its
# QR code read back, its picture kept in each language), and the dialogs'
# captions stay exactly their own after the others opened. The program owns
# port 80, so it runs in a private network namespace, where an interface of
# the namespace's own gives it an address for other devices.
# Usage: realwindow.sh PROGRAM ARTIFACT_DIR. Exit 0 passed, 1 failed, 77 skipped.
set -u
program=$1
artifacts=$2

skip() { echo "SKIP: $*" >&2; exit 77; }
fail() {
  echo "FAIL: $*" >&2
  [ -n "${DISPLAY:-}" ] && import -window root "$artifacts/realwindow-failure.png" 2>/dev/null
  if [ -n "${win:-}" ]; then
    echo "--- window"
    xwininfo -id "$win" | grep -E "Map State|Absolute"
    xprop -root _NET_CLIENT_LIST _NET_ACTIVE_WINDOW
    xprop -id "$win" WM_STATE _NET_WM_STATE
  fi
  echo "--- program output"; cat "$work/prog/out.txt" 2>/dev/null
  echo "--- log"; cat "$work/prog/ambrel.log" 2>/dev/null
  exit 1
}

for tool in Xvfb openbox trayer xdotool xwininfo xprop import unshare ip python3 zbarimg; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/packages.sh lists it)"
done
[ "$(id -u)" -eq 0 ] || skip "a private network namespace for port 80 needs root"
unshare -n true 2>/dev/null || skip "cannot create a network namespace here"
[ -x "$program" ] || fail "no program at $program"

here=$(dirname "$0")
source "$here/../support/xvfb.sh"
mkdir -p "$artifacts" "$work/prog"
rm -f "$artifacts/realwindow-failure.png"

start_xvfb 1024x768x24 || skip "Xvfb cannot start: $(tail -n 3 "$work/xvfb.txt")"
x11_only_session
start_openbox || skip "openbox does not start"
start_tray() {
  trayer --edge bottom --align right --widthtype pixel --width 120 --heighttype pixel --height 28 \
    --transparent false --tint 0xD0D0D0 >>"$work/trayer.txt" 2>&1 &
  tray=$!
  pids+=($tray)
}
start_tray
waitfor 10 client_of_class trayer >/dev/null || skip "trayer does not start"
panel=$(client_of_class trayer)

cp "$program" "$work/prog/ambrel"
# The namespace's own interface, a dummy (or, where the kernel lacks that type,
# one end of a veth pair whose both ends stay inside): an address to show,
# which nothing outside the namespace reaches.
lan_address=192.168.77.5
netns_setup="ip link set lo up &&
  { ip link add lan0 type dummy 2>/dev/null || { ip link add lan0 type veth peer name lan0peer && ip link set lan0peer up; }; } &&
  ip addr add $lan_address/24 dev lan0 && ip link set lan0 up"
(cd "$work/prog" && exec unshare -n -- sh -c "$netns_setup && exec ./ambrel") >"$work/prog/out.txt" 2>&1 &
app=$!
pids+=($app)

waitfor 15 client_of_class ambrel >/dev/null || fail "the main window does not appear"
win=$(client_of_class ambrel)
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }
unmapped() { xwininfo -id "$1" 2>/dev/null | grep -q IsUnMapped; }
on_taskbar() { clients | grep -qx "$win"; }
not_on_taskbar() { ! on_taskbar; }
active() { xprop -root _NET_ACTIVE_WINDOW | grep -q "$win"; }
# The icon: our window inside the panel; prints its centre on the screen.
icon_centre() {
  xwininfo -tree -id "$panel" | grep '("ambrel"' |
    sed -nE 's/.* ([0-9]+)x([0-9]+)\+-?[0-9]+\+-?[0-9]+ +\+(-?[0-9]+)\+(-?[0-9]+).*/\1 \2 \3 \4/p' | head -n 1 |
    awk '$1 > 1 { print $3 + int($1 / 2), $4 + int($2 / 2) }' | grep .
}
double_click_icon() {
  read -r x y <<<"$(icon_centre)"
  xdotool mousemove "$x" "$y" sleep 0.2 click --repeat 2 --delay 120 1
}
origin() { xwininfo -id "$win" | sed -nE 's/.*Absolute upper-left [XY]: *(-?[0-9]+)/\1/p' | paste -sd' '; }
# A window the manager maps anew may be placed elsewhere first and moved back.
at_home() { [ "$(origin)" = "$home" ]; }
click_in_window() {  # click_in_window X Y: a point of the main window's client area
  waitfor 5 at_home || fail "the window is not back at $home but at $(origin)"
  xdotool mousemove $((${home% *} + $1)) $((${home#* } + $2)) sleep 0.2 click 1
}
menu_window() {  # a window of ours that is neither the main window nor the icon, now viewable
  local id
  for id in $(xdotool search --onlyvisible --classname ambrel 2>/dev/null); do
    id=$(printf '0x%x' "$id")
    [ "$id" = "$win" ] && continue
    xwininfo -tree -id "$panel" | grep -q "$id" && continue
    xwininfo -id "$id" | grep -q 'Override Redirect State: yes' && { echo "$id"; return 0; }
  done
  return 1
}

waitfor 15 viewable "$win" || fail "the main window is not shown"
waitfor 15 icon_centre >/dev/null || fail "the icon does not appear in the notification area"
home=$(origin)
echo "icon docked at $(icon_centre); main window $win at $home"
sleep 0.5
import -window root "$artifacts/realwindow-main-and-tray.png" || fail "no screenshot"

# The dialogs: a viewable client of ours beside the main window, and its caption as the manager shows it.
dialog_window() {
  local id
  for id in $(clients); do
    [ "$id" = "$win" ] && continue
    xprop -id "$id" WM_CLASS 2>/dev/null | grep -q '"ambrel"' && viewable "$id" && { echo "$id"; return 0; }
  done
  return 1
}
caption_of() { LC_ALL=C.UTF-8 xprop -notype -id "$1" _NET_WM_NAME | sed -nE 's/^_NET_WM_NAME = "(.*)"$/\1/p'; }
# open_dialog CAPTION WHAT: waits for the dialog WHAT opened and checks its caption; sets $dlg.
open_dialog() {
  waitfor 10 dialog_window >/dev/null || fail "$2 does not open the dialog"
  dlg=$(dialog_window)
  waitfor 5 sh -c "[ \"\$(LC_ALL=C.UTF-8 xprop -notype -id $dlg _NET_WM_NAME)\" = '_NET_WM_NAME = \"$1\"' ]" ||
    fail "the dialog $2 opens is captioned \"$(caption_of "$dlg")\", not \"$1\""
  [ "$(caption_of "$win")" = "Ambrel" ] || fail "the main window is captioned \"$(caption_of "$win")\""
}
close_dialog() {
  xdotool windowactivate --sync "$dlg" 2>/dev/null
  xdotool key --clearmodifiers Escape
  waitfor 5 sh -c "! xwininfo -id $dlg 2>/dev/null | grep -q IsViewable" || fail "Escape leaves the dialog open"
}
# keep_devices_picture NAME: the dialog's picture, and its QR code read back as the namespace interface's address.
keep_devices_picture() {
  sleep 0.3
  import -frame -window "$dlg" "$artifacts/$1.png" || fail "no screenshot of the devices dialog"
  local read
  read=$(zbarimg --raw -q "$artifacts/$1.png")
  [ "$read" = "http://$lan_address/" ] || fail "the dialog's QR code reads \"$read\", not http://$lan_address/"
}

# The link below the statistics names the address and opens the devices dialog.
click_in_window 80 257
open_dialog "Open on another device" "the address link"
keep_devices_picture realwindow-devices-en
close_dialog

# Russian, picked in the language box; then each dialog keeps its own caption
# whichever opened before it, the devices dialog last, from the link again.
click_in_window $((216 + 70)) $((15 + 10))
sleep 0.5
xdotool key Up Return
sleep 0.3
click_in_window $((52 + 88)) $((68 + 17))
open_dialog "Настройки сервера" "the Options button"
close_dialog
click_in_window $((237 + 20)) $((68 + 17))
open_dialog "О программе" "the About button"
close_dialog
click_in_window 80 257
open_dialog "Открыть на другом устройстве" "the address link (in Russian)"
close_dialog

# Hide: the window and its taskbar entry go, the icon stays.
click_in_window $((302 + 78)) $((68 + 17))
waitfor 5 unmapped "$win" || fail "Hide leaves the window shown"
waitfor 5 not_on_taskbar || fail "Hide leaves the taskbar entry"
icon_centre >/dev/null || fail "the icon went away with the window"

# A left double click on the icon restores it and brings it to the front.
double_click_icon
waitfor 5 viewable "$win" || fail "a double click on the icon does not restore the window"
waitfor 5 on_taskbar || fail "restoring does not bring back the taskbar entry"
waitfor 5 active || fail "the restored window is not the active one"

# The title-bar minimize hides to the tray just as Hide does.
xdotool windowminimize "$win"
waitfor 5 unmapped "$win" || fail "minimizing leaves the window shown"
waitfor 5 not_on_taskbar || fail "minimizing leaves the taskbar entry"
double_click_icon
waitfor 5 viewable "$win" || fail "a double click after minimizing does not restore the window"
waitfor 5 active || fail "the window restored after minimizing is not the active one"

# The notification area goes away while the window is hidden: the window comes
# back to the taskbar (minimized); when a tray starts again the icon docks in it.
click_in_window $((302 + 78)) $((68 + 17))
waitfor 5 not_on_taskbar || fail "Hide leaves the taskbar entry (before the tray goes)"
kill "$tray"
waitfor 5 on_taskbar || fail "the window stays hidden after the notification area went away"
start_tray
waitfor 10 client_of_class trayer >/dev/null || fail "trayer does not start again"
panel=$(client_of_class trayer)
waitfor 10 icon_centre >/dev/null || fail "the icon does not dock in the new notification area"
double_click_icon
waitfor 5 viewable "$win" || fail "a double click on the docked icon does not restore the window"
waitfor 5 active || fail "the window restored from the taskbar is not the active one"

# Hidden again, a right press opens the menu at the pointer and it stays open on release.
click_in_window $((302 + 78)) $((68 + 17))
waitfor 5 unmapped "$win" || fail "Hide leaves the window shown (second time)"
read -r x y <<<"$(icon_centre)"
xdotool mousemove "$x" "$y" sleep 0.2 mousedown 3
waitfor 5 menu_window >/dev/null || { xdotool mouseup 3; fail "a right press does not open the menu"; }
menu=$(menu_window)
sleep 0.3
import -window root "$artifacts/realwindow-tray-menu.png" || fail "no screenshot of the menu"
xdotool mouseup 3
sleep 0.3
viewable "$menu" || fail "the menu closes when the right button is released"
unmapped "$win" || fail "opening the menu shows the window"
menu_geometry() {
  eval "$(xwininfo -id "$menu" | sed -nE 's/.*Absolute upper-left X: *(-?[0-9]+)/mx=\1/p; s/.*Absolute upper-left Y: *(-?[0-9]+)/my=\1/p; s/.*Width: *([0-9]+)/mw=\1/p; s/.*Height: *([0-9]+)/mh=\1/p')"
}

# "Open on another device…", the item above Exit, opens the devices dialog while the window stays hidden.
menu_geometry
xdotool mousemove $((mx + mw / 2)) $((my + mh - mh / 5)) sleep 0.3 key Up sleep 0.2 key Return
open_dialog "Открыть на другом устройстве" "the tray menu's item"
keep_devices_picture realwindow-devices-ru
close_dialog
unmapped "$win" || fail "the devices dialog shows the hidden window"
read -r x y <<<"$(icon_centre)"
xdotool mousemove "$x" "$y" sleep 0.2 mousedown 3
waitfor 5 menu_window >/dev/null || { xdotool mouseup 3; fail "a right press does not open the menu again"; }
menu=$(menu_window)
xdotool mouseup 3
sleep 0.3

# "Exit", the menu's last item, ends the program without showing the window.
menu_geometry
xdotool mousemove $((mx + mw / 2)) $((my + mh - mh / 5)) sleep 0.2 click 1
waitfor 10 sh -c "! kill -0 $app 2>/dev/null" || fail "Exit does not end the program"
wait "$app"
rc=$?
[ $rc -eq 0 ] || fail "the program ended with status $rc"
grep -q "^Ambrel SESSION TERMINATED at " "$work/prog/ambrel.log" || fail "the log lacks the end-of-run line"

# With HideOnStart stored, the window is shown once and at once hidden to the
# tray; a double click shows it, and its close button ends the program.
python3 "$here/../support/ambrelstore.py" write-store "$work/prog" --dword HOS=1 || fail "cannot write the store"
(cd "$work/prog" && exec unshare -n -- sh -c "$netns_setup && exec ./ambrel") >>"$work/prog/out.txt" 2>&1 &
app=$!
pids+=($app)
waitfor 15 icon_centre >/dev/null || fail "the icon does not appear when starting hidden"
sleep 1
client_of_class ambrel >/dev/null && fail "HideOnStart leaves the window on the taskbar"
double_click_icon
waitfor 5 client_of_class ambrel >/dev/null || fail "a double click does not show the window started hidden"
win=$(client_of_class ambrel)
waitfor 5 viewable "$win" || fail "the window started hidden is not shown by a double click"
waitfor 5 active || fail "the window started hidden is not the active one after a double click"
press_close "$win" sh -c "! kill -0 $app 2>/dev/null" || fail "the close button does not end the program"
wait "$app"
rc=$?
[ $rc -eq 0 ] || fail "the program closed by its button ended with status $rc"
[ "$(grep -c "^Ambrel SESSION TERMINATED at " "$work/prog/ambrel.log")" -eq 2 ] ||
  fail "closing the window does not write the end-of-run line"
echo "passed; screenshots in $artifacts"
exit 0
