#!/usr/bin/env bash
# Opens the main-window controls under Xvfb and keeps a screenshot of the screen (ImageMagick's
# import) for a person to look at. Usage: xvfb_screenshot.sh <ui_main_window program> <output png>
set -euo pipefail
prog=$1
out=$2
inner=$(cat <<'INNER'
set -euo pipefail
"$0" 20 > "$1.log" 2>&1 &
pid=$!
for _ in $(seq 100); do
  grep -q ready "$1.log" 2>/dev/null && break
  sleep 0.1
done
grep -q ready "$1.log"
sleep 0.5
import -window root "$1"
kill "$pid"
wait "$pid" || true
INNER
)
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 800x480x24" bash -c "$inner" "$prog" "$out"
colours=$(convert "$out" -format '%k' info:)
echo "screenshot $out: $colours colours"
[ "$colours" -gt 16 ]
