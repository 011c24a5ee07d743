#!/usr/bin/env bash
# The command-file server on a virtual X display with a notification area (trayer), driven as a
# user would with real X input: a right click on its tray icon opens the menu with "Chiudi"
# (server-tray-menu.png), the server's window, which lives far off the screen, is dragged into view
# by the window system (server-window.png), and "Chiudi" chosen with the keyboard ends the server.
# Usage (through kolu_xvfb_scenario): server_shot.sh <SERVER binary>
source "$KOLU_DRIVE"
KOLU_XVFB_SIZE=800x600
server=$1

start_x
trayer --edge top --align right --widthtype request --heighttype pixel --height 40 --expand false \
  --transparent false --tint 0xC0C0C0 >/dev/null 2>&1 &
tray=$!
trap 'rc=$?; kill "$tray" 2>/dev/null; (exit $rc); _drive_cleanup' EXIT
panel=
for _ in $(seq 100); do
  panel=$(xdotool search --classname panel 2>/dev/null | head -n1) && [ -n "$panel" ] && break
  sleep 0.1
done
[ -n "$panel" ] || fail "no notification area"
# The tray's occupants are the panel's child windows.
occupants() { xwininfo -children -id "$panel" 2>/dev/null | grep -c '^ *0x'; }
empty=$(occupants)

mkdir -p "$KOLU_WORK/DATI" "$KOLU_WORK/TEMP"
cp "$server" "$KOLU_WORK/DATI/SERVER"
(cd "$KOLU_WORK/DATI" && exec env KOLU_DRIVES="C=$KOLU_WORK" TEMP='C:\TEMP' QT_QPA_PLATFORM=xcb \
   KOLU_PROBE="$KOLU_PROBE_FILE" ./SERVER >"$KOLU_LOG" 2>&1) &
KOLU_PID=$!
title='Server Server C:\DATI'
wait_window "$title"
for _ in $(seq 100); do (($(occupants) > empty)) && break; sleep 0.1; done
(($(occupants) > empty)) || fail "no icon in the notification area"

# The icon is the tray's only occupant: its centre is the panel's centre.
eval "$(xdotool getwindowgeometry --shell "$panel")"
cx=$((X + WIDTH / 2)) cy=$((Y + HEIGHT / 2))
step "tray panel at $X,$Y size ${WIDTH}x$HEIGHT: the icon's menu"
click_at "$cx" "$cy" 3
wait_menu_item "Chiudi"
shot server-tray-menu.png
key Escape
for _ in $(seq 100); do fresh; [ -z "$(probe_lines menuitem "Chiudi")" ] && break; done
[ -z "$(probe_lines menuitem "Chiudi")" ] || fail "Esc left the tray menu open"

step "a command file that is not valid leaves its line in the status bar"
printf '[Command]\r\nCommand=FORMAT\r\n' > "$KOLU_WORK/DATI/CMD_PROVA.INI"
for _ in $(seq 100); do [ -e "$KOLU_WORK/DATI/CMD_PROVA.INI" ] || break; sleep 0.1; done
[ ! -e "$KOLU_WORK/DATI/CMD_PROVA.INI" ] || fail "the command file was not taken"

step "off the screen until moved: the server's window as the user would look at it"
win=$(xdotool search --name '^Server Server C:\\DATI$' | head -n1)
[ -n "$win" ] || fail "no X window for the server"
xdotool windowmove "$win" 120 120
for _ in $(seq 100); do fresh; probe_lines window "$title" | awk -F'\t' '$3 == 120 && $4 == 120 { f = 1 } END { exit !f }' && break; done
settle
shot server-window.png
xdotool windowmove "$win" 8000 16000

step "\"Chiudi\" from the tray menu, with the keyboard"
click_at "$cx" "$cy" 3
wait_menu_item "Chiudi"
key Down Return
for _ in $(seq 100); do kill -0 "$KOLU_PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$KOLU_PID" 2>/dev/null && fail "the server did not end on Chiudi"
wait "$KOLU_PID" || fail "the server ended with status $?"
KOLU_PID=
