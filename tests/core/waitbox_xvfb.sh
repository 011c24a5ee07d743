#!/usr/bin/env bash
# A question asked while a wait box stands, with real X input, without and with a window manager
# (KOLU_XVFB_WM): Avvia on the form "Lavoro" opens the wait box over it; a click on the main
# window's Conta meanwhile goes nowhere; the question opened then above the wait box takes a click
# on its "Sì" (No is its default) and answers with it; after the wait Conta counts again.
# Screenshot: core_waitbox_question<wm>.png, the question over the wait box.
# Usage (through kolu_xvfb_scenario): waitbox_xvfb.sh <ui_waitbox program>
: "${KOLU_STEP_WAIT:=0.15}"
source "$KOLU_DRIVE"
wm=${KOLU_XVFB_WM:+_$(basename "$KOLU_XVFB_WM")}

said() { grep -c -x "$1" "$KOLU_LOG"; }

start_program "$1"
wait_window "Principale"
wait_window "Lavoro"

step "Avvia: the wait box stands over the form"
click_control "Avvia"
wait_window "Attendere"
poll 10 '[ "$(said "waiting Lavoro")" = 1 ]' || fail "the wait did not start over the form: $(cat "$KOLU_LOG")"

step "a click on the main window during the wait goes nowhere"
click_control "Conta"

step "the question opened during the wait takes a click"
kill -USR1 "$KOLU_PID"
wait_window "Attenzione"
wait_active "Attenzione"
window_shown "Attendere" || fail "the wait box went before the question"
shot "core_waitbox_question$wm.png"
click_control "Sì"
poll 10 '[ "$(said "wait over")" = 1 ]' || fail "the question did not take the click: $(cat "$KOLU_LOG")"
[ "$(said "answer 6")" = 1 ] || fail "the question answered otherwise: $(cat "$KOLU_LOG")"
wait_gone "Attendere"
[ "$(said conta)" = 0 ] || fail "the click on the main window during the wait was taken"

step "after the wait the main window takes clicks"
click_control "Conta"
poll 10 '[ "$(said conta)" = 1 ]' || fail "Conta took no click after the wait"
click_control "Fine"
poll 10 '! kill -0 "$KOLU_PID" 2>/dev/null' || fail "the program did not end"
