#!/usr/bin/env bash
# The multi-line field under Xvfb with real keys: in the unlimited field Enter breaks the line,
# Ctrl+X cuts, Ctrl+V pastes, Ctrl+Z undoes and Ctrl+C copies; the field limited to three characters
# keeps "abc" of "abcdef", takes the copied "uno" and then no line break and no letter more.
# Screenshots: core_mget_typed.png, core_mget_limited.png.
# Usage (through kolu_xvfb_scenario): mget_xvfb.sh <ui_mget program>
source "$KOLU_DRIVE"

# Waits until the field's last reported text is the given one.
shows() {
  local id=$1 text=$2 last
  poll 60 '[ "$(grep "^text $id " "$KOLU_LOG" | tail -n1)" = "text $id [$text]" ]' && return 0
  last=$(grep "^text $id " "$KOLU_LOG" | tail -n1)
  fail "field $id shows \"${last:-nothing}\", not [$text]"
}

start_program "$1"
fresh
read -r fx fy fw fh < <(probe_lines control | awk -F'\t' '$7 ~ /id=101( |$)/ && !n++ { print $3, $4, $5, $6 }')
read -r sx sy sw sh < <(probe_lines control | awk -F'\t' '$7 ~ /id=102( |$)/ && !n++ { print $3, $4, $5, $6 }')
[ -n "${fh:-}" ] && [ -n "${sh:-}" ] || fail "the two fields are not shown"

step "typing and Enter in the unlimited field"
click_at $((fx + fw / 2)) $((fy + fh / 2))
type_text "uno"
key Return
type_text "due tre"
shows 101 "uno|due tre"
step "Ctrl+X, Ctrl+V, Ctrl+Z"
key shift+Home ctrl+x
shows 101 "uno|"
key ctrl+v
shows 101 "uno|due tre"
key ctrl+z
shows 101 "uno|"
key ctrl+v
shows 101 "uno|due tre"
shot core_mget_typed.png
step "Ctrl+C copies the first line"
key ctrl+Home shift+End ctrl+c

step "the limited field keeps three characters, typed or pasted"
click_at $((sx + sw / 2)) $((sy + sh / 2))
type_text "abcdef"
shows 102 "abc"
key shift+Home BackSpace
shows 102 ""
key ctrl+v
shows 102 "uno"
key Return
type_text "xyz"
shows 102 "uno"
shot core_mget_limited.png

click_control "Chiudi"
# The program prints the stored values as the dialog closes, then ends.
wait "$KOLU_PID"
grep -qxF "value 101 [uno|due tre]" "$KOLU_LOG" || fail "field 101 stored: $(grep '^value 101' "$KOLU_LOG")"
grep -qxF "value 102 [uno]" "$KOLU_LOG" || fail "field 102 stored: $(grep '^value 102' "$KOLU_LOG")"
