#!/usr/bin/env bash
# The wait box in the real program with real X input, without and with a window manager
# (KOLU_XVFB_WM): a consumable chosen in a usage form while a second copy holds the warehouse, so
# that the price look-up waits behind "Il sistema è momentaneamente occupato...". The box stands
# above the form it blocks from the start, after it is minimised and put back, after a click on the
# form and after the form is activated; the keys typed during the wait (Tab, then "2") reach the
# quantity field after it, in order, a click on the disabled form meanwhile is not taken, and the
# row is saved with them. The phases list opens with the focus on its list.
: "${KOLU_STEP_WAIT:=0.15}"
KOLU_SHOTS=${KOLU_SHOTS:-$PWD}/wait_box
source "${KOLU_DRIVE:-$(dirname "$0")/../xvfb_drive.sh}"
wm=${KOLU_XVFB_WM:+_$(basename "$KOLU_XVFB_WM")}
helper=$(dirname "$KOLU")/records_helper
[ -x "$helper" ] || fail "no second copy to start: $helper"

source "$(dirname "$0")/hold_copy.sh"

# The X window of the shown window with this title.
xid_of() { xdotool search --onlyvisible --name "^$1\$" | tail -n1; }

# The X windows of the screen from the bottom up: the window manager's list when one runs, else
# the root's children (the program's windows are the root's children without one).
stacking() {
  local ids
  if [ -n "${KOLU_XVFB_WM:-}" ]; then
    ids=$(xprop -root _NET_CLIENT_LIST_STACKING)
    ids=${ids#*# }
    echo "${ids//,/}"
  else
    xwininfo -root -children | awk '/^ +0x/ { print $1 }' | tac | tr '\n' ' '
  fi
}

# Fails unless the wait box stands above the window with this title.
box_above() {
  local what=$1 title=$2 box form order i at_box=-1 at_form=-1
  settle
  box=$(xid_of "Attendere") form=$(xid_of "$title")
  [ -n "$box" ] && [ -n "$form" ] || fail "$what: no X window for the box ($box) or \"$title\" ($form)"
  read -r -a order <<< "$(stacking)"
  for i in "${!order[@]}"; do
    (( order[i] == box )) && at_box=$i
    (( order[i] == form )) && at_form=$i
  done
  step "$what: the box is at $at_box, \"$title\" at $at_form of ${#order[@]} (bottom up)"
  ((at_box >= 0 && at_form >= 0)) || fail "$what: the box or the form is not in the stacking list"
  ((at_box > at_form)) || { shot "wait_box_under$wm.png"; fail "$what: the wait box is under \"$title\""; }
}

# A table's rows as NAME=QUANTITY, one a line, read with a standard DBF reader.
usage_rows() {
  /usr/bin/python3 - "$KOLU_DATA/MATCONS.DBF" <<'EOF'
import sys, dbfread
for r in dbfread.DBF(sys.argv[1], encoding='cp1252'):
    print('%s=%s' % (r['MATERIALE'].strip(), r['QUANTITA']))
EOF
}

start_kolu KOLU_PROBE_MS=50
wait_active "KOLU - Velmora"

step "a consumable, a production and its phase"
click_menu "Modifica" "Magazzino materiali di consumo..."
wait_active "Magazzino materiali di consumo"
click_control "Aggiungi"
wait_active "Aggiungi"
type_text "gasolio"; key Tab; type_text "1000"; key Tab; type_text "1"; key Tab; type_text "10"
click_control "Conferma"
wait_active "Magazzino materiali di consumo"
key Escape
wait_active "KOLU - Velmora"
click_menu "Modifica" "Produzioni..."
wait_active "Produzioni"
click_control "Aggiungi"
wait_active "Aggiungi"
key Tab; type_text "grano"; key Tab; type_text "4"; key Tab; type_text "5000"
click_control "Conferma"
wait_active "Produzioni"
click_control "Fasi"
wait_active "GRANO"

step "the phases list opens with the focus on its list"
[ "$(focused_id)" = 101 ] || fail "the phases list opened with the focus on $(focused_id), not on its list"
click_control "Aggiungi"
wait_active "Aggiungi"
type_text "aratura"; key Tab; type_text "8"
click_control "Conferma"
wait_active "GRANO"
[ "$(focused_id)" = 101 ] || fail "back from the phase's form, the focus is on $(focused_id), not on the list"

step "the phase's consumables: a row added while a second copy holds the warehouse"
click_control "Materiali di consumo"
wait_active "ARATURA"
click_control "Aggiungi"
wait_active "Aggiungi"
[ "$(focused_id)" = 101 ] || fail "the usage form opened with the focus on $(focused_id)"
hold_copy MAGCONS 10

# The material chosen starts the price look-up; Tab and "2" follow at once, before its wait box.
xdotool key --delay 60 Down Tab 2
wait_window "Attendere" 20
wait_active "Attendere"
shot "wait_box_opened$wm.png"
said=$(texts_of control)
grep -qx "Il sistema è momentaneamente occupato..." <<< "$said" || fail "the wait box says: ${said//$'\n'/|}"
box_above "opened" "Aggiungi"

step "the box minimised comes back above the form"
xdotool windowminimize "$(xid_of "Attendere")"
viewable() { local v; v=$(xwininfo -id "$(xid_of "$1")" 2>/dev/null); [[ $v == *IsViewable* ]]; }
poll 5 viewable Attendere || fail "the wait box stayed off the screen after it was minimised"
box_above "minimised and put back" "Aggiungi"
shot "wait_box_restored$wm.png"

step "a click on the form, then the form activated: the box stays above it"
read -r fx fy fw fh < <(xwininfo -id "$(xid_of "Aggiungi")" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
  /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }')
click_at $((fx + 10)) $((fy + fh - 10))
box_above "after a click on the form" "Aggiungi"
xdotool windowactivate "$(xid_of "Aggiungi")" 2>/dev/null
box_above "after the form was activated" "Aggiungi"
shot "wait_box_after_click$wm.png"
# Conferma clicked during the wait: the form is disabled, the click goes (no "Campo non valido."
# for a quantity whose keys have not arrived yet).
click_control "Conferma"
window_shown "Attendere" || fail "the wait box went before the other copy let go"

step "the other copy lets go: the keys typed during the wait reach the form"
let_go
wait "$helper_pid" || fail "the second copy ended with status $?"
wait_gone "Attendere" 20
wait_active "Aggiungi"
window_shown "Attenzione" && fail "a click during the wait was taken after it: $(texts_of control | tr '\n' '|')"
poll 5 '[ "$(text_of_id 102)" = 2 ]'
shot "wait_box_keys_kept$wm.png"
[ "$(focused_id)" = 102 ] || fail "after the wait the focus is on $(focused_id), not on the quantity"
[ "$(text_of_id 102)" = 2 ] || fail "the quantity shows \"$(text_of_id 102)\", not the 2 typed during the wait"
[ "$(text_of_id 103)" = "1,00" ] || fail "the price look-up gave \"$(text_of_id 103)\""
click_control "Conferma"
wait_gone "Aggiungi"
wait_active "ARATURA"
rows=$(usage_rows)
[ "$rows" = "GASOLIO=2" ] || fail "the consumables' table holds \"$rows\""
key Escape
wait_active "GRANO"
key Escape
wait_active "Produzioni"
key Escape
wait_active "KOLU - Velmora"
alive
