#!/usr/bin/env bash
# Opens a window program under Xvfb and keeps a screenshot of the screen (ImageMagick's import) for
# a person to look at. The program prints "ready" once its window is shown.
# Usage: xvfb_screenshot.sh <program> <output png>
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
# Several test runs share the machine: each attempt starts from a random display number, and a
# server that another run took first is tried again.
ok=0
for attempt in 1 2 3; do
  rm -f "$out"
  if QT_QPA_PLATFORM=xcb xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 800x600x24" bash -c "$inner" "$prog" "$out"; then
    ok=1
    break
  fi
  echo "attempt $attempt failed:" >&2
  cat "$out.log" >&2 || true
done
[ "$ok" = 1 ]
# The screenshot must show something other than a uniform screen.
colours=$(convert "$out" -format '%k' info:)
echo "screenshot $out: $colours colours"
[ "$colours" -gt 8 ]
