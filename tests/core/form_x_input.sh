#!/usr/bin/env bash
# Types into the form with every picture on a real X server with xdotool, as a user would: the
# fields by Tab, a date that does not exist, the combo box by arrow key. Confirming reports the
# date on red with its message; after the correction the form closes and the program prints what
# every field stored. Keeps two screenshots in the output folder.
#   form_x_input.sh <ui_form binary> <output folder>   (run under xvfb-run)
set -euo pipefail
prog=$1 out=$2
export QT_QPA_PLATFORM=xcb
log=$(mktemp /tmp/kolu_form_XXXXXX)
"$prog" 60 >"$log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; rm -f "$log"' EXIT
for _ in $(seq 100); do
  grep -q "^field 201" "$log" && break
  sleep 0.1
done
grep -q "^field 201" "$log" || { cat "$log"; exit 1; }
sleep 0.5
click() {
  local x y
  read -r x y < <(awk -v id="$1" '$1 == "field" && $2 == id {print $3, $4}' "$log")
  xdotool mousemove "$x" "$y" click 1
  sleep 0.3
}
next() { xdotool key Tab; sleep 0.1; xdotool type --delay 40 -- "$1"; sleep 0.1; }

click 101
xdotool type --delay 40 "rossi"
next "310224"       # 102 date: the 31st of February
next "5.2"          # 103 @E 999,999.99: the point types the decimal comma
next "250,75"       # 104 @E 99,999.99
next "9,99x"        # 105 @E 9,999.99: the letter is refused
next "12"           # 106 @E 999.99
next "1500"         # 107 @E 9,999
next "-999"         # 108 @E 999: the minus sign is refused
next "42"           # 109 99
next "7a"           # 110 @9
xdotool key Tab Down   # 111 combo box: the first machine
sleep 0.5
import -window root "$out/form_filled.png"

xdotool key alt+c    # Conferma by its mnemonic: the impossible date is reported on red
sleep 1
import -window root "$out/form_bad_date.png"
xdotool key Return   # closes the message; the date field has the focus again
sleep 0.5
xdotool type --delay 40 "280224"
xdotool key alt+c
for _ in $(seq 50); do
  grep -q "^value 111" "$log" && break
  sleep 0.1
done
cat "$log"
expect() { grep -qF -- "$1" "$log" || { echo "missing: $1"; exit 1; }; }
expect "result 1"
expect "value 101 [ROSSI                         ]"
expect "value 102 [28/02/24]"
expect "value 103 [5.20]"
expect "value 104 [250.75]"
expect "value 105 [9.99]"
expect "value 106 [12.00]"
expect "value 107 [1500.00]"
expect "value 108 [999.00]"
expect "value 109 [42.00]"
expect "value 110 [7.00]"
expect "value 111 [TRATTORE                      ]"
for shot in form_filled form_bad_date; do
  colours=$(identify -format %k "$out/$shot.png")
  echo "screenshot $out/$shot.png: $colours colours"
  [ "$colours" -gt 8 ]
done
