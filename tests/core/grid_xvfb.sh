#!/usr/bin/env bash
# Drives the list grid program under Xvfb with real X input (xdotool): clicks on screen rows 6
# and 1, Down twice, Page Down, End, Home, typed letters; waits after each step until the program
# reports the expected row current, checks that the vertical bar's thumb stands at that row's place
# among the 28 rows, and keeps screenshots (core_grid_xvfb.png after the moves,
# core_grid_xvfb-typed.png after typing).
# Usage (through kolu_xvfb_scenario): grid_xvfb.sh <ui_grid program>
source "$KOLU_DRIVE"

current() { grep '^current ' "$KOLU_LOG" | tail -n1 | cut -d' ' -f2-; }
expect() {
  local want=$1
  poll 60 '[ "$(current)" = "$want" ]' && return 0
  fail "after $2: current is '$(current)', expected '$1'"
}

start_program "$1"
wait_active "Magazzino materiali di consumo"
read -r gx gy _ < <(probe_lines control | awk -F'\t' '$7 ~ /class=TWBROWSE/ && !n++ { print $3, $4 }')
[ -n "${gy:-}" ] || fail "no grid is shown"
read -r _ dx1 dy1 < <(grep '^row1 ' "$KOLU_LOG")
read -r _ dx6 dy6 < <(grep '^row6 ' "$KOLU_LOG")

expect "Acaricida però selettivo" "start"
thumb_at 1 28
click_at $((gx + dx6)) $((gy + dy6))
expect "Diserbante pre-emergenza" "click on row 6"
thumb_at 6 28
key Down Down
expect "Filo per legature" "Down Down"
thumb_at 8 28
click_at $((gx + dx1)) $((gy + dy1))
expect "Acaricida però selettivo" "click on row 1"
key Next
expect "Àncora per tunnel" "Page Down (the whole list fits: the last row)"
key End
expect "Àncora per tunnel" "End"
thumb_at 28 28
shot core_grid_xvfb.png
key Home
expect "Acaricida però selettivo" "Home"
thumb_at 1 28
xdotool type --delay 80 "sem"
expect "Sementi di qualità certificata" "typing sem"
thumb_at 20 28
shot core_grid_xvfb-typed.png
alive
