#!/usr/bin/env bash
# The command-file server on a virtual X display with a notification area (trayer), without and
# with a window manager (KOLU_XVFB_WM), driven as a user would with real X input: the server's window
# lives far off the screen and no part of it shows (server-screen.png), a right click on its tray icon
# opens the menu with "Chiudi" (server-tray-menu.png), the window is dragged into view by the window
# system (server-window.png), and "Chiudi" chosen with the keyboard ends the server.
# With "notray" (and a window manager): without a notification area the window is kept minimised,
# out of sight; brought forward as a task bar would, it shows, and closing it ends the server.
# Usage (through kolu_xvfb_scenario): server_shot.sh <SERVER binary> [notray]
source "$KOLU_DRIVE"
KOLU_XVFB_SIZE=800x600
server=$1
mode=${2:-tray}
wm=${KOLU_XVFB_WM:+_$(basename "$KOLU_XVFB_WM")}
[ "$mode" = notray ] && wm=${wm}_notray
[ -n "$wm" ] && KOLU_SCENARIO+=$wm
title='Server Server C:\DATI'

# Fails when any part of the server's X window, with the frame a window manager puts around it,
# lies on the screen. An unmapped or iconified window is out of sight too.
out_of_sight() {
  local id=$1 info x y w h ext l r t b sw sh
  info=$(xwininfo -id "$id") || fail "no X window $id"
  grep -q 'Map State: IsViewable' <<<"$info" || return 0
  x=$(awk -F: '/Absolute upper-left X/ { print $2 + 0 }' <<<"$info")
  y=$(awk -F: '/Absolute upper-left Y/ { print $2 + 0 }' <<<"$info")
  w=$(awk -F: '/^ *Width:/ { print $2 + 0 }' <<<"$info")
  h=$(awk -F: '/^ *Height:/ { print $2 + 0 }' <<<"$info")
  ext=$(xprop -id "$id" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //p' | tr -d ' ')
  IFS=, read -r l r t b <<<"${ext:-0,0,0,0}"
  x=$((x - l)) y=$((y - t)) w=$((w + l + r)) h=$((h + t + b))
  sw=${KOLU_XVFB_SIZE%x*} sh=${KOLU_XVFB_SIZE#*x}
  ((x >= sw || y >= sh || x + w <= 0 || y + h <= 0)) ||
    fail "$2: the server's window shows at $x,$y size ${w}x$h on a ${sw}x$sh screen"
}

start_server() {
  mkdir -p "$KOLU_WORK/DATI" "$KOLU_WORK/TEMP"
  cp "$server" "$KOLU_WORK/DATI/SERVER"
  (cd "$KOLU_WORK/DATI" && exec env KOLU_DRIVES="C=$KOLU_WORK" TEMP='C:\TEMP' QT_QPA_PLATFORM=xcb \
     KOLU_PROBE="$KOLU_PROBE_FILE" ./SERVER >"$KOLU_LOG" 2>&1) &
  KOLU_PID=$!
  wait_window "$title"
}

server_ends() {
  local until
  # A deadline that only a failure reaches: a busy machine shuts the server down slowly.
  now_us; until=$((KOLU_NOW + 60000000))
  while kill -0 "$KOLU_PID" 2>/dev/null; do now_us; ((KOLU_NOW < until)) || break; nap 0.1; done
  kill -0 "$KOLU_PID" 2>/dev/null && fail "the server did not end on $1"
  wait "$KOLU_PID" || fail "the server ended with status $?"
  KOLU_PID=
}

start_x
if [ "$mode" = notray ]; then
  [ -n "$wm" ] || fail "notray needs a window manager"
  start_server
  read -r win < <(xdotool search --name '^Server Server C:\\DATI$')
  [ -n "$win" ] || fail "no X window for the server"
  step "no notification area: the window is minimised, out of sight"
  poll 25 'grep -q Iconic <<< "$(xprop -id "$win" WM_STATE)"'
  grep -q Iconic <<< "$(xprop -id "$win" WM_STATE)" || fail "the server's window is not minimised: $(xprop -id "$win" WM_STATE)"
  out_of_sight "$win" "at the start"
  # An empty screen: the harness's shot would take it for a picture that failed.
  import -window root "$KOLU_SHOTS/server-screen$wm.png" || fail "no screenshot"
  step "brought forward as from a task bar, it shows and can be closed"
  xdotool windowactivate "$win"
  poll 25 'grep -q "Map State: IsViewable" <<< "$(xwininfo -id "$win")"'
  grep -q 'Map State: IsViewable' <<< "$(xwininfo -id "$win")" || fail "the server's window did not come back"
  # Mapped first, then placed on the screen by the window manager, then drawn.
  sw=${KOLU_XVFB_SIZE%x*} sh=${KOLU_XVFB_SIZE#*x}
  poll 25 "probe_lines window \"\$title\" | awk -F'\\t' -v sw=$sw -v sh=$sh '\$3 < sw && \$4 < sh && \$3 + \$5 > 0 && \$4 + \$6 > 0 { f = 1 } END { exit !f }'" ||
    fail "the server's window came back out of sight: $(probe_lines window "$title")"
  poll 25 'import -window root "$KOLU_WORK/look.png" && (($(identify -format %k "$KOLU_WORK/look.png") > 8))' || :
  shot "server-restored$wm.png"
  key alt+F4
  server_ends "closing its window"
  exit 0
fi

trayer --edge top --align right --widthtype request --heighttype pixel --height 40 --expand false \
  --transparent false --tint 0xC0C0C0 >/dev/null 2>&1 &
tray=$!
trap 'rc=$?; kill "$tray" 2>/dev/null; (exit $rc); _drive_cleanup' EXIT
panel=
# Deadlines below only a failure reaches: a busy machine starts the panel and the server slowly.
poll 60 'read -r panel < <(xdotool search --classname panel 2>/dev/null) && [ -n "$panel" ]' || :
[ -n "$panel" ] || fail "no notification area"
# The tray's occupants are the panel's child windows.
occupants() { xwininfo -children -id "$panel" 2>/dev/null | grep -c '^ *0x'; }
empty=$(occupants)

start_server
poll 60 '(($(occupants) > empty))' || :
(($(occupants) > empty)) || fail "no icon in the notification area"
read -r win < <(xdotool search --name '^Server Server C:\\DATI$')
[ -n "$win" ] || fail "no X window for the server"

step "the server's window is out of sight: only the tray icon shows"
settle
out_of_sight "$win" "at the start"
shot "server-screen$wm.png"

# The icon is the tray's only occupant: its centre is the panel's centre.
eval "$(xdotool getwindowgeometry --shell "$panel")"
cx=$((X + WIDTH / 2)) cy=$((Y + HEIGHT / 2))
step "tray panel at $X,$Y size ${WIDTH}x$HEIGHT: the icon's menu"
click_at "$cx" "$cy" 3
wait_menu_item "Chiudi"
shot "server-tray-menu$wm.png"
key Escape
poll 25 '[ -z "$(probe_lines menuitem "Chiudi")" ]'
[ -z "$(probe_lines menuitem "Chiudi")" ] || fail "Esc left the tray menu open"
out_of_sight "$win" "after the tray menu"
[ "$(xdotool getwindowfocus)" != "$win" ] || fail "the tray menu left the keyboard with the window out of sight"

step "a command file that is not valid leaves its line in the status bar"
printf '[Command]\r\nCommand=FORMAT\r\n' > "$KOLU_WORK/DATI/CMD_PROVA.INI"
poll 60 '[ ! -e "$KOLU_WORK/DATI/CMD_PROVA.INI" ]' || :
[ ! -e "$KOLU_WORK/DATI/CMD_PROVA.INI" ] || fail "the command file was not taken"

step "off the screen until moved: the server's window as the user would look at it"
xdotool windowmove "$win" 120 60
poll 25 "probe_lines window \"\$title\" | awk -F'\\t' '\$3 == 120 && \$4 == 60 { f = 1 } END { exit !f }'" || :
settle
shot "server-window$wm.png"
read -r win < <(xdotool search --name '^Server Server C:\\DATI$')
xdotool windowmove "$win" 8000 16000

step "\"Chiudi\" from the tray menu, with the keyboard"
click_at "$cx" "$cy" 3
wait_menu_item "Chiudi"
key Down Return
server_ends Chiudi
