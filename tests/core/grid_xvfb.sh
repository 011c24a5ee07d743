#!/usr/bin/env bash
# Drives the list grid program under Xvfb with real X input (xdotool): clicks on screen rows 6
# and 1, Down twice, Page Down, End, Home, typed letters; checks after each step which row the program
# reports current, and keeps screenshots (<out> after the moves, <out>-typed.png after typing).
# Usage: grid_xvfb.sh <program> <output png>
set -euo pipefail
prog=$1
out=$2
inner=$(cat <<'INNER'
set -euo pipefail
log="$1.log"
"$0" 40 > "$log" 2>&1 &
pid=$!
for _ in $(seq 150); do grep -q ready "$log" 2>/dev/null && break; sleep 0.1; done
grep -q ready "$log"
sleep 0.5
current() { grep '^current ' "$log" | tail -1 | cut -d' ' -f2-; }
expect() {
  for _ in $(seq 30); do [ "$(current)" = "$1" ] && return 0; sleep 0.1; done
  echo "after $2: current is '$(current)', expected '$1'" >&2
  kill "$pid"; exit 1
}
read -r _ x1 y1 < <(grep '^row1 ' "$log")
read -r _ x6 y6 < <(grep '^row6 ' "$log")
expect "Acaricida però selettivo" "start"
xdotool mousemove "$x6" "$y6" click 1
expect "Diserbante pre-emergenza" "click on row 6"
xdotool key Down key Down
expect "Filo per legature" "Down Down"
xdotool mousemove "$x1" "$y1" click 1
expect "Acaricida però selettivo" "click on row 1"
xdotool key Next
expect "Àncora per tunnel" "Page Down (the whole list fits: the last row)"
xdotool key End
expect "Àncora per tunnel" "End"
sleep 0.3
import -window root "$1"
xdotool key Home
expect "Acaricida però selettivo" "Home"
xdotool type --delay 80 "sem"
expect "Sementi di qualità certificata" "typing sem"
sleep 0.3
import -window root "${1%.png}-typed.png"
kill "$pid"
wait "$pid" || true
INNER
)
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
colours=$(convert "$out" -format '%k' info:)
echo "screenshot $out: $colours colours"
[ "$colours" -gt 8 ]
