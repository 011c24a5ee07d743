#!/usr/bin/env bash
# Types into the form with every picture on a real X server with xdotool, as a user would: the
# fields by Tab, a date that does not exist, the combo box by arrow key. Confirming reports the
# date on red with its message; after the correction the form closes and the program prints what
# every field stored. Screenshots: form_filled.png, form_bad_date.png.
# Usage (through kolu_xvfb_scenario): form_x_input.sh <ui_form program>
source "$KOLU_DRIVE"

start_program "$1"
poll 60 'grep -q "^field 201" "$KOLU_LOG"' || :
grep -q "^field 201" "$KOLU_LOG" || fail "the program did not say where its fields are"
IFS= read -r form < <(windows)
wait_active "$form"

field() {
  local x y
  read -r x y < <(awk -v id="$1" '$1 == "field" && $2 == id { print $3, $4 }' "$KOLU_LOG")
  click_at "$x" "$y"
}
# Tab to the next field, then the text ("--": a text may begin with "-").
next() { key Tab; xdotool type --delay 40 -- "$1"; settle; }

step "every field typed into"
field 101
type_text "rossi"
next "310224"       # 102 date: the 31st of February
next "5.2"          # 103 @E 999,999.99: the point types the decimal comma
next "250,75"       # 104 @E 99,999.99
next "9,99x"        # 105 @E 9,999.99: the letter is refused
next "12"           # 106 @E 999.99
next "1500"         # 107 @E 9,999
next "-999"         # 108 @E 999: the minus sign is refused
next "42"           # 109 99
next "7a"           # 110 @9
key Tab Down        # 111 combo box: the first machine
shot form_filled.png

step "Conferma by its mnemonic: the impossible date is reported on red"
key alt+c
wait_opened 15 "$form"
shot form_bad_date.png
key Return          # closes the message; the date field has the focus again
wait_active "$form"
xdotool type --delay 40 "280224"
settle
key alt+c
poll 60 'grep -q "^value 111" "$KOLU_LOG"' || :
cat "$KOLU_LOG"
expect() { grep -qF -- "$1" "$KOLU_LOG" || fail "missing: $1"; }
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
