#!/usr/bin/env bash
# The lookup list on a real X server with real X input (xdotool): the button next to the field
# drops the list; the arrows move the field along; Esc puts the field's value back. Opened again,
# typing searches, a click on a row takes it (its price, the code, goes to the second field); a
# click outside the open list cancels it.
# Screenshots: the open list after typing, and the form after the row was taken.
#   lookup_xvfb.sh <ui_lookup binary>   (a kolu_xvfb_scenario; with KOLU_XVFB_WM, under that window
#   manager, whose caption the list's placement allows for)
source "$KOLU_DRIVE"
prog=$1
wm=${KOLU_XVFB_WM:+_$(basename "$KOLU_XVFB_WM")}

# What the program last reported its field showing.
field_text() { sed -n 's/^field \[\(.*\)\] \[.*\]$/\1/p' "$KOLU_LOG" | tail -1; }
price_text() { sed -n 's/^field \[.*\] \[\(.*\)\]$/\1/p' "$KOLU_LOG" | tail -1; }
expect_field() {
  local want=$1
  poll 60 '[ "$(field_text)" = "$want" ]' && return 0
  fail "after $2 the field shows '$(field_text)', expected '$1'"
}
list_lines() { grep -c '^list ' "$KOLU_LOG"; }
wait_list() {
  local lines=$1
  poll 60 '[ "$(list_lines)" -ge "$lines" ]' && return 0
  fail "the lookup list did not open"
}

start_program "$prog"
wait_window "Scelta del materiale"

step "open the list with the button, move with the arrows, leave with Esc"
click_at $(center_of control "Materiale:" | awk '{print $1 + 60, $2}')
type_text "olio"
expect_field "OLIO" "typing into the field"
click_control "..."
wait_list 1
expect_field "OLIO IDRAULICO" "opening the list on the field's value"
grep -q disabled <<< "$(probe_lines control "...")" || fail "the button is not disabled while the list is open"
key Down Down
expect_field "RAME OSSICLORURO" "Down Down"
key Escape
expect_field "OLIO" "Esc"
fresh
grep -q disabled <<< "$(probe_lines control "...")" && fail "the button is still disabled after the list closed"
alive

step "open it again, type a search, take a row with a click"
click_control "..."
wait_list 2
read -r _ lx ly lw lh r < <(grep '^list ' "$KOLU_LOG" | tail -1)
type_text "ur"
expect_field "UREA AGRICOLA" "typing ur"
settle
shot "lookup_open$wm.png"
key Home
expect_field "AMMENDANTE COMPOSTATO" "Home"
click_at $((lx + 40)) $((ly + 2 * r + r / 2))
expect_field "CONCIME AZOTATO GRANULARE" "the click on the third row"
poll 60 "grep -q '^change \\[CONCIME' \"\$KOLU_LOG\"" || :
grep -qF 'change [CONCIME AZOTATO GRANULARE] [  18.50]' "$KOLU_LOG" || fail "the change action did not run with the row's code"
poll 60 '[ "$(price_text)" = "18,50" ]' || :
[ "$(price_text)" = "18,50" ] || fail "the price field shows '$(price_text)', not the row's code"
shot "lookup_taken$wm.png"
alive

step "a click outside the open list cancels it"
click_control "..."
wait_list 3
expect_field "CONCIME AZOTATO GRANULARE" "opening the list on the taken row"
key Down
expect_field "DISERBANTE PRE-EMERGENZA" "Down"
click_at $(center_of control "Materiale:")
expect_field "CONCIME AZOTATO GRANULARE" "the click outside the list"
poll 10 "[ -z \"\$(probe_lines control | awk -F'\\t' '\$7 ~ /class=TWBROWSE/')\" ]"
[ -z "$(probe_lines control | awk -F'\t' '$7 ~ /class=TWBROWSE/')" ] || fail "the list is still open"
alive
