#!/usr/bin/env bash
# Two copies on one data folder, in the real program with real X input: a production's form is open
# for a change while a second copy deletes that production and adds a new one, which takes the
# freed code. Confirming the form tells that the production was deleted and brings nothing back:
# one live production holds the code, the second copy's.
: "${KOLU_STEP_WAIT:=0.15}"
KOLU_SHOTS=${KOLU_SHOTS:-$PWD}/copies
source "${KOLU_DRIVE:-$(dirname "$0")/../xvfb_drive.sh}"
helper=$(dirname "$KOLU")/records_helper
[ -x "$helper" ] || fail "no second copy to start: $helper"

# The live productions, code and name, one "code name" a line (dbfread passes over deleted rows).
productions() {
  /usr/bin/python3 - "$KOLU_DATA/PRODUZIO.DBF" <<'PY'
import sys, dbfread
for r in dbfread.DBF(sys.argv[1], encoding='cp1252'):
    print(r['CODICE'].strip(), r['PRODUZIONE'].strip())
PY
}

start_kolu KOLU_PROBE_MS=50
wait_active "KOLU - Velmora"
click_menu "Modifica" "Produzioni..."
wait_active "Produzioni"

step "a production added, then its form opened for a change"
click_control "Aggiungi"
wait_active "Aggiungi"
key Tab; type_text "grano"; key Tab; type_text "4"
click_control "Conferma"
wait_active "Produzioni"
click_control "Modifica"
wait_active "Modifica"
key Tab; key Tab; key ctrl+a; type_text "6"

step "meanwhile a second copy deletes it and adds one that takes its code"
(cd "$KOLU_DATA" && exec env QT_QPA_PLATFORM=offscreen "$helper" "$KOLU_DATA" replace PRODUZIO 1) \
  >"$KOLU_WORK/helper.log" 2>&1 || fail "the second copy ended with status $?: $(cat "$KOLU_WORK/helper.log")"
live=$(productions)
[ "$live" = "1 NUOVO" ] || fail "after the second copy the productions are: ${live//$'\n'/|}"

step "the change confirmed: refused, with the reason"
click_control "Conferma"
wait_window "Attenzione" 20
shot "refused.png"
said=$(texts_of control)
[[ $said == *"la produzione è stata cancellata"* ]] || fail "the box says: ${said//$'\n'/|}"
key Return
wait_active "Produzioni"
shot "list_after.png"
live=$(productions)
[ "$live" = "1 NUOVO" ] || fail "after the refused change the productions are: ${live//$'\n'/|}"
dismiss
wait_active "KOLU - Velmora"
alive
