#!/usr/bin/env bash
# Starts the farm program in an empty data folder on a virtual X display, waits for its first
# start to finish, and keeps a screenshot of the main window in the build tree.
#   main_window_shot.sh <KOLU binary> <png to write>
set -euo pipefail
kolu=$1 shot=$2
work=$(mktemp -d /tmp/kolu_shot_XXXXXX)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/DATI" "$work/TEMP"
cd "$work/DATI"
export KOLU_DRIVES="C=$work" TEMP='C:\TEMP' QT_QPA_PLATFORM=xcb
"$kolu" &
pid=$!
# The session folder appears once the tables are ready.
for _ in $(seq 1 300); do
  if compgen -G "$work/TEMP/*/USER" >/dev/null; then break; fi
  kill -0 "$pid" || { echo "the program ended early"; exit 1; }
  sleep 0.1
done
compgen -G "$work/TEMP/*/USER" >/dev/null || { echo "no session started"; exit 1; }
sleep 1.5
import -window root "$shot"
# Shown maximized, the window fills the screen even though no window manager runs here.
size=$(xdpyinfo | awk '/dimensions:/ {print $2}')
xwininfo -root -children | grep -q " ${size}+" || { echo "no window fills the ${size} screen"; xwininfo -root -children; exit 1; }
# A real picture: far more than a couple of colours.
colours=$(identify -format %k "$shot")
echo "screenshot $shot: $colours colours"
[ "$colours" -gt 8 ]
