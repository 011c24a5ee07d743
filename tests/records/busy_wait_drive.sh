#!/usr/bin/env bash
# A save that waits for a table another copy holds, in the real program with real X input, without
# and with a window manager (KOLU_XVFB_WM): behind the wait box "Il sistema è momentaneamente
# occupato..." the windows keep painting (the status bar's clock runs), a window minimised comes
# back at once, nothing typed meanwhile is taken, and the save completes once the other copy lets go.
: "${KOLU_STEP_WAIT:=0.15}"
KOLU_SHOTS=${KOLU_SHOTS:-$PWD}/busy_wait
source "${KOLU_DRIVE:-$(dirname "$0")/../xvfb_drive.sh}"
wm=${KOLU_XVFB_WM:+_$(basename "$KOLU_XVFB_WM")}
helper=$(dirname "$KOLU")/records_helper
[ -x "$helper" ] || fail "no second copy to start: $helper"

source "$(dirname "$0")/hold_copy.sh"
screen_w=${KOLU_XVFB_SIZE%x*} screen_h=${KOLU_XVFB_SIZE#*x}

# The status bar's clock: the bottom right corner of the screen, where the maximised main window
# shows it, as a checksum of its pixels.
clock_picture() {
  import -window root -crop "140x24+$((screen_w - 140))+$((screen_h - 24))" rgb:- 2>/dev/null | md5sum | cut -d' ' -f1
}

# Whether the X window with this title is mapped and viewable.
viewable() {
  local id
  id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -n1)
  [ -n "$id" ] && grep -q IsViewable <<< "$(xwininfo -id "$id")"
}

start_kolu KOLU_PROBE_MS=50
wait_active "KOLU - Velmora"
click_menu "Modifica" "Produzioni..."
wait_active "Produzioni"

step "a second copy holds the productions' table"
hold_copy PRODUZIO 60

step "a production saved meanwhile waits behind the wait box"
click_control "Aggiungi"
wait_active "Aggiungi"
key Tab; type_text "grano"; key Tab; type_text "4"; key Tab; type_text "5000"
click_control "Conferma"
wait_window "Attendere" 20
shot "busy$wm.png"
grep -qx "Il sistema è momentaneamente occupato..." <<< "$(texts_of control)" || fail "the wait box says: $(texts_of control | tr '\n' '|')"

step "the clock runs"
first=$(clock_picture)
poll 60 '[ "$(clock_picture)" != "$first" ]' || :
[ "$(clock_picture)" != "$first" ] || fail "the status bar's clock stood still for a minute"

step "keys typed during the wait are not taken before it ends"
key Escape
window_shown "Attendere" || fail "Esc closed the wait box"

step "windows minimised during the wait come back"
for t in "Attendere" "Produzioni"; do
  xdotool windowminimize "$(xdotool search --name "^$t\$" | tail -n1)"
  settle
  for w in "KOLU - Velmora" "Produzioni" "Attendere"; do
    poll 60 'viewable "$w"' || :
    viewable "$w" || fail "after minimising \"$t\", \"$w\" is off the screen"
  done
done
shot "busy_after_minimise$wm.png"
window_shown "Attendere" || fail "the wait box went before the other copy let go"

step "the other copy lets go: the save completes"
let_go
wait "$helper_pid" || fail "the second copy ended with status $?"
wait_gone "Attendere" 20
# The Esc typed during the wait comes after it, to the window then active.
shot "saved$wm.png"
dismiss
rows=$(/usr/bin/python3 - "$KOLU_DATA/PRODUZIO.DBF" <<'EOF'
import sys, dbfread
print('|'.join(r['PRODUZIONE'].strip() for r in dbfread.DBF(sys.argv[1], encoding='cp1252') ))
EOF
)
[ "$rows" = "GRANO" ] || fail "the productions' table holds \"$rows\""
wait_active "KOLU - Velmora"
alive
