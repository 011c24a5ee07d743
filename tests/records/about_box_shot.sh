#!/usr/bin/env bash
# Opens the about box from the "?" menu of the real farm program on a virtual X display with real
# X input (the menu bar clicked, the menus walked with the arrow keys), keeps a screenshot of it,
# then closes it with Esc and checks that it went.
#   about_box_shot.sh <KOLU binary> <png to write>   (run under xvfb-run)
set -euo pipefail
kolu=$1 shot=$2
work=$(mktemp -d /tmp/kolu_about_XXXXXX)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/DATI" "$work/TEMP"
cd "$work/DATI"
export KOLU_DRIVES="C=$work" TEMP='C:\TEMP' QT_QPA_PLATFORM=xcb
"$kolu" &
pid=$!
for _ in $(seq 1 300); do
  if compgen -G "$work/TEMP/*/USER" >/dev/null; then break; fi
  kill -0 "$pid" || { echo "the program ended early"; exit 1; }
  sleep 0.1
done
compgen -G "$work/TEMP/*/USER" >/dev/null || { echo "no session started"; exit 1; }
sleep 1
windows() { xwininfo -root -children | grep -c '^ *0x.*: (' || true; }
before=$(windows)
# "Modifica" is the first title of the menu bar; Left wraps round to "?", Return chooses its first
# item, "Informazioni".
xdotool mousemove 30 10 click 1
sleep 0.5
xdotool key Left
sleep 0.5
xdotool key Return
sleep 1.5
import -window root "$shot"
open=$(windows)
xdotool key Escape
sleep 1
after=$(windows)
echo "top-level windows: $before before, $open with the box, $after after Esc"
[ "$open" -gt "$before" ] || { echo "the about box did not open"; exit 1; }
[ "$after" -lt "$open" ] || { echo "Esc did not close the about box"; exit 1; }
kill -0 "$pid" || { echo "the program ended"; exit 1; }
colours=$(identify -format %k "$shot")
echo "screenshot $shot: $colours colours"
[ "$colours" -gt 8 ]
