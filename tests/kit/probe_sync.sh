#!/usr/bin/env bash
# The probe's answer to a sync request comes only after the input sent before the request: each
# letter typed into the edit box is in the probe file as soon as the request that follows it is
# answered, with no other wait; and each answer carries the number asked for.
#   probe_sync.sh <kit_smoke program>
source "${KOLU_DRIVE:-$(dirname "$0")/../xvfb_drive.sh}"
KOLU_XVFB_SIZE=800x600
start_program "$1"

edit_text() { probe_lines control | awk -F'\t' '$7 ~ /class=EDIT/ && !n++ { print $2 }'; }

_probe_head
[ -n "$KOLU_SYNC" ] || fail "the probe has no sync line: $(head -n2 "$KOLU_PROBE_FILE" | tr '\n\t' '| ')"
# shellcheck disable=SC2046
click_at $(probe_lines control | awk -F'\t' '$7 ~ /class=EDIT/ && !n++ { printf "%d %d\n", $3 + $5 / 2, $4 + $6 / 2 }')
# Emptied: its text "Produzioni" deleted (an empty box shows in the probe by its caption).
# shellcheck disable=SC2046
key End $(printf 'BackSpace %.0s' {1..10})
step "a letter, a request, the letter in the probe"
typed=
last=$KOLU_SYNC
for letter in a b c d e f g h i j k l m n o p q r s t; do
  xdotool type "$letter"
  typed+=$letter
  fresh || fail "no answer to the request after \"$typed\""
  [ "$(edit_text)" = "$typed" ] || fail "after \"$typed\" and its answer the probe shows \"$(edit_text)\""
  ((KOLU_SYNC > last)) || fail "the answer $KOLU_SYNC does not follow $last"
  last=$KOLU_SYNC
done
alive
