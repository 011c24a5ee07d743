#!/usr/bin/env bash
# The login forms, the user form and the users' list in a real window program under Xvfb, driven
# with X input as a user types and clicks; a screenshot of each form.
# Usage: users_shots.sh <users_forms program> <part>, the part one of the program's modes:
#   login  the login with a password: a wrong one, then the right one
#   ask    the login without a password
#   add    the add form
#   list   the users' list: modify, add, delete, close
KOLU_SHOTS=${KOLU_SHOTS:-$PWD}/users
source "${KOLU_DRIVE:-$(dirname "$0")/../xvfb_drive.sh}"

prog=$(readlink -f "${1:?the users_forms program}")
part=${2:?login, ask, add or list}

# Runs the program in a fresh data folder in one of its modes (login, ask, add, list).
run() {
  local data=$KOLU_WORK/$1
  mkdir -p "$data"
  start_program "$prog" "$data" "$1"
}

# Clicks the control with this id in the active window (the fields have no text to find them by).
click_id() {
  local at
  fresh
  at=$(awk -F'\t' -v id="id=$1" '$1 == "window" { inside = ($7 ~ /(^| )active( |$)/) }
    $1 == "control" && inside && (" " $7 " ") ~ (" " id " ") { printf "%d %d\n", $3 + $5 / 2, $4 + $6 / 2; exit }' \
    "$KOLU_PROBE_FILE")
  [ -n "$at" ] || fail "no control $1 in the active window"
  # shellcheck disable=SC2086
  click_at $at
}

# Waits until the program has ended and said what it should.
finish() {
  local until
  # A deadline that only a failure reaches: a busy machine ends the program slowly.
  now_us; until=$((KOLU_NOW + 60000000))
  while kill -0 "$KOLU_PID" 2>/dev/null; do now_us; ((KOLU_NOW < until)) || break; nap 0.1; done
  kill -0 "$KOLU_PID" 2>/dev/null && fail "the program did not end"
  wait "$KOLU_PID"
  KOLU_PID=
  grep -qxE "$1" "$KOLU_LOG" || fail "the program did not say \"$1\": $(cat "$KOLU_LOG")"
}

case $part in
login)
  step "the login with a password: a wrong one, then the right one"
  run login
  wait_active "Utente"
  type_text "rossi"
  key Tab
  type_text "sbagliata"
  shot login_password.png
  click_control "Conferma"
  wait_window "Attenzione"
  shot login_refused.png
  key Return
  wait_active "Utente"  # the form again, the password cleared
  click_control "Conferma"  # the empty password is refused by the form itself
  wait_window "Attenzione"
  key Return
  wait_active "Utente"
  click_id 102
  type_text "parola123"
  click_control "Conferma"
  finish "login ROSSI level 4"
  ;;
ask)
  step "the login without a password"
  run ask
  wait_active "Utente"
  type_text "bianchi"
  shot login_id.png
  click_control "Conferma"
  finish "login BIANCHI level [0-9]"
  ;;
add)
  step "the add form: id, password and level 3 with the arrow keys"
  run add
  wait_active "Aggiungi"
  type_text "verdi"
  key Tab
  type_text "password9"
  key Tab Down Down
  shot user_add.png
  click_control "Conferma"
  finish "row VERDI level 3"
  ;;
list)
  step "the list: modify the first user, add one, delete one, close"
  run list
  wait_active "Configurazione utenti"
  shot users_list.png
  click_control "Modifica"
  wait_active "Modifica"
  shot user_modify.png
  key Escape
  wait_active "Configurazione utenti"
  click_control "Aggiungi"
  wait_active "Aggiungi"
  type_text "neri"
  key Tab
  type_text "password8"
  click_control "Conferma"
  wait_active "Configurazione utenti"
  shot users_list_added.png
  click_control "Elimina"
  wait_window "Attenzione"
  shot users_delete.png
  key Return
  wait_active "Configurazione utenti"
  click_control "Chiudi"
  finish "closed"
  [ "$(grep -c '^row ' "$KOLU_LOG")" = 2 ] || fail "not two users left: $(cat "$KOLU_LOG")"
  ;;
*) fail "no part $part" ;;
esac
