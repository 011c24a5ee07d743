#!/usr/bin/env bash
# The command-file server on a virtual X display with a notification area (trayer), driven as a
# user would with real X input: a right click on its tray icon opens the menu with "Chiudi"
# (screenshot), the server's window, which lives far off the screen, is dragged into view by the
# window system (screenshot), and "Chiudi" chosen with the keyboard ends the server.
#   server_shot.sh <SERVER binary> <png prefix>
set -euo pipefail
server=$1 prefix=$2
inner=$(cat <<'INNER'
set -euo pipefail
server=$1 prefix=$2
work=$(mktemp -d /tmp/kolu_server_shot_XXXXXX)
trap 'kill $tray $pid 2>/dev/null || true; rm -rf "$work"' EXIT
pid=
trayer --edge top --align right --widthtype request --heighttype pixel --height 40 --expand false \
  --transparent false --tint 0xC0C0C0 >/dev/null 2>&1 &
tray=$!
for _ in $(seq 50); do xdotool search --classname panel >/dev/null 2>&1 && break; sleep 0.1; done
mkdir -p "$work/DATI" "$work/TEMP"
cp "$server" "$work/DATI/SERVER"
cd "$work/DATI"
export KOLU_DRIVES="C=$work" TEMP='C:\TEMP' QT_QPA_PLATFORM=xcb
./SERVER > "$work/server.log" 2>&1 &
pid=$!
win=
for _ in $(seq 100); do
  win=$(xdotool search --name '^Server Server C:\\DATI$' 2>/dev/null | head -1) && [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || { echo "no server window"; cat "$work/server.log"; exit 1; }
sleep 1
# The icon is the tray's only occupant: its centre is the panel's centre.
panel=$(xdotool search --classname panel | head -1)
eval "$(xdotool getwindowgeometry --shell "$panel")"
cx=$((X + WIDTH / 2)) cy=$((Y + HEIGHT / 2))
echo "tray panel at $X,$Y size ${WIDTH}x$HEIGHT"
xdotool mousemove "$cx" "$cy" click 3
sleep 1
import -window root "$prefix-tray-menu.png"
xdotool key Escape
sleep 0.5
# A command file that is not valid leaves its line in the status bar.
printf '[Command]\r\nCommand=FORMAT\r\n' > CMD_PROVA.INI
for _ in $(seq 50); do [ -e CMD_PROVA.INI ] || break; sleep 0.1; done
[ ! -e CMD_PROVA.INI ] || { echo "the command file was not taken"; exit 1; }
# Off the screen until moved: the server's window as the user would look at it.
xdotool windowmove "$win" 120 120
sleep 1
import -window root "$prefix-window.png"
xdotool windowmove "$win" 8000 16000
sleep 0.3
# "Chiudi" from the tray menu, with the keyboard.
xdotool mousemove "$cx" "$cy" click 3
sleep 1
xdotool key Down Return
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then echo "the server did not end on Chiudi"; exit 1; fi
wait "$pid"
INNER
)
ok=0
for attempt in 1 2 3; do
  if xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 800x600x24" bash -c "$inner" bash "$server" "$prefix"; then
    ok=1
    break
  fi
  echo "attempt $attempt failed" >&2
done
[ "$ok" = 1 ]
for shot in "$prefix-tray-menu.png" "$prefix-window.png"; do
  colours=$(convert "$shot" -format '%k' info:)
  echo "screenshot $shot: $colours colours"
  [ "$colours" -gt 8 ]
done
