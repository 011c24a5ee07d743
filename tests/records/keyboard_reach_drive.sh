#!/usr/bin/env bash
# The keyboard alone, in the real program with real X input on a 1280 x 1024 screen: keys typed
# right after Alt+A, while the form is still being built, all reach it in order; the phases list's
# five picture buttons take the focus with Tab, show it, and open their lists on Enter and on Space;
# the breakdown form walks its fields with Tab.
: "${KOLU_XVFB_SIZE:=1280x1024}"
: "${KOLU_STEP_WAIT:=0.15}"
KOLU_SHOTS=${KOLU_SHOTS:-$PWD}/keyboard_reach
source "${KOLU_DRIVE:-$(dirname "$0")/../xvfb_drive.sh}"
wm=${KOLU_XVFB_WM:+_$(basename "$KOLU_XVFB_WM")}

# Waits until the active window is not the one named (a form opened over it).
wait_other_than() {
  for _ in $(seq 100); do
    t=$(active_title)
    [ -n "$t" ] && [ "$t" != "$1" ] && return 0
    sleep 0.1
  done
  fail "nothing opened over \"$1\""
}

# Alt+A and the text typed at once, without waiting for the form: every key must reach its field.
type_ahead() {
  local list=$1 id=$2 text=$3 expected=$4
  shift 4
  xdotool key --delay 40 alt+a "$@" type --delay 40 "$text"
  wait_other_than "$list"
  wait_active "Aggiungi"
  settle
  local got
  got=$(text_of_id "$id")
  step "typed ahead \"$text\": the field shows \"$got\""
  [ "$got" = "$expected" ] || fail "the keys typed ahead arrived as \"$got\", not \"$expected\""
}

# The probe rewritten often: the Tab walks read the focus after every key.
start_kolu KOLU_PROBE_MS=50
wait_active "KOLU - Velmora"

step "the productions list by the menu, a production typed ahead"
key alt+m
wait_menu_item "Produzioni..."
key Return
wait_active "Produzioni"
type_ahead "Produzioni" 102 "tipo veloce" "TIPO VELOCE" key Tab
shot "typed_ahead$wm.png"
key Tab; type_text "4"; key Tab; type_text "5000"; key alt+c
wait_gone "Aggiungi"
wait_active "Produzioni"

step "its phases, a phase typed ahead"
key alt+f
wait_active "TIPO VELOCE"
type_ahead "TIPO VELOCE" 101 "aratura" "ARATURA"
key Tab; type_text "8"; key alt+c
wait_gone "Aggiungi"
wait_active "TIPO VELOCE"

# Tab until the control with this id has the focus (the phases window has fourteen stops at most).
tab_to() {
  for _ in $(seq 14); do
    [ "$(focused_id)" = "$1" ] && return 0
    key Tab
  done
  fail "Tab never reached the control $1 (the focus is on $(focused_id))"
}

step "the list has the focus when it opens, Tab reaches the picture buttons"
[ "$(focused_id)" = 101 ] || fail "the phases list opened with the focus on $(focused_id), not on its list"
tab_to 301
shot "picture_button_focus$wm.png"

# Back from each list the grid has the focus: the picture buttons come just after it.
press=(Return space Return space Return)
for i in 0 1 2 3 4; do
  id=$((301 + i))
  if [ "$(focused_id)" != "$id" ]; then
    [ "$(focused_id)" = 101 ] || fail "back from a list, the focus is on $(focused_id), not on the grid"
    keys=()
    for _ in $(seq $((id - 300))); do keys+=(Tab); done
    key "${keys[@]}"
    [ "$(focused_id)" = "$id" ] || fail "Tab from the grid reached $(focused_id), not the picture button $id"
  fi
  step "picture button $id pressed with ${press[$i]}"
  key "${press[$i]}"
  wait_other_than "TIPO VELOCE"
  wait_active "ARATURA"
  shot "list_$id$wm.png"
  if [ "$id" = 305 ]; then
    step "a breakdown typed ahead, then walked with Tab"
    type_ahead "ARATURA" 101 "tipo veloce" "TIPO VELOCE"
    walk=
    for _ in 1 2 3 4 5; do key Tab; walk="$walk $(focused_id)"; done
    step "Tab walked:$walk"
    [ "$walk" = " 102 103 201 202 101" ] || fail "Tab walked the breakdown form as$walk"
    key Tab; type_text "50"
    shot "breakdown$wm.png"
    key alt+c
    wait_gone "Aggiungi"
    wait_active "ARATURA"
  fi
  key Escape
  wait_active "TIPO VELOCE"
done

step "the breakdown was saved whole"
rows=$(/usr/bin/python3 - "$KOLU_DATA/GUASTI.DBF" <<'EOF'
import sys, dbfread
print('|'.join(r['GUASTO'].strip() for r in dbfread.DBF(sys.argv[1], encoding='cp1252')))
EOF
)
[ "$rows" = "TIPO VELOCE" ] || fail "the breakdowns' table holds \"$rows\""
key Escape
wait_active "Produzioni"
key Escape
wait_active "KOLU - Velmora"
alive
