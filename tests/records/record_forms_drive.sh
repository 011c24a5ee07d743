#!/usr/bin/env bash
# The record areas as a user meets them in the real program: every list and edit form opened from
# the menu, the tool bar and the phases' buttons with real clicks and keys, filled in, saved, and
# photographed; at the end a production and a repair are deleted.
source "${KOLU_DRIVE:-$(dirname "$0")/../xvfb_drive.sh}"

# Clicks the smallest shown control with this text (a form's image button rather than the tool-bar
# button of the same name behind it).
click_small() {
  local at
  at=$(probe_lines control "$1" | awk -F'\t' '{ print $5 * $6, int($3 + $5 / 2), int($4 + $6 / 2) }' |
    sort -n | head -n1 | cut -d' ' -f2-)
  [ -n "$at" ] || fail "no control \"$1\" is shown"
  # shellcheck disable=SC2086
  click_at $at
}

# Fills the edit form that opens from the button "Aggiungi" of the list window $1: the keys given
# (xdotool names; a text is typed), a screenshot, then "Conferma"; back on the list, another one.
add_row() {
  local list=$1 picture=$2
  shift 2
  click_control "Aggiungi"
  wait_window "Aggiungi"
  wait_active "Aggiungi"
  for k in "$@"; do
    case $k in
      Tab | Down | space | Return) key "$k" ;;
      *) type_text "$k" ;;
    esac
  done
  shot "${picture}_edit.png"
  click_control "Conferma"
  wait_gone "Aggiungi"
  wait_active "$list"
  alive
  shot "${picture}_list.png"
}

close_list() {
  key Escape
  wait_gone "$1"
  alive
}

start_kolu

step "warehouses"
click_menu "Modifica" "Magazzino macchine..."
wait_window "Magazzino macchine"
wait_active "Magazzino macchine"
shot magmacc_empty.png
# Leaving the value fills the residual value.
add_row "Magazzino macchine" magmacc "trattore" Tab "12,5" Tab "10000" Tab
add_row "Magazzino macchine" magmacc2 "ruspa" Tab "20" Tab "9000" Tab
close_list "Magazzino macchine"

click_menu "Modifica" "Magazzino materiali di consumo..."
wait_window "Magazzino materiali di consumo"
add_row "Magazzino materiali di consumo" magcons "gasolio" Tab "1000" Tab "1,5" Tab "10"
add_row "Magazzino materiali di consumo" magcons2 "olio" Tab "100" Tab "9" Tab "5"
close_list "Magazzino materiali di consumo"

click_control "Materie"
wait_window "Magazzino materie prime"
add_row "Magazzino materie prime" magprim "seme" Tab "500" Tab "3" Tab "10"
close_list "Magazzino materie prime"

step "a production and its phase"
click_control "Produzioni"
wait_window "Produzioni"
shot produzioni_empty.png
add_row "Produzioni" produzione Tab "grano" Tab "4" Tab "5000"
click_control "Fasi"
wait_window "GRANO"
add_row "GRANO" fase "aratura" Tab "8"

step "the phase's lists from its image buttons"
click_small "Macchine"
wait_window "ARATURA"
add_row "ARATURA" macchina Down
close_list "ARATURA"
click_small "Materiali di consumo"
wait_window "ARATURA"
add_row "ARATURA" matcons Down Tab "3"
close_list "ARATURA"
click_small "Materie prime"
wait_window "ARATURA"
add_row "ARATURA" matprim Down Tab "2,5"
close_list "ARATURA"
click_small "Manodopera"
wait_window "ARATURA"
add_row "ARATURA" manod "mario" Tab "10"
close_list "ARATURA"
click_small "Guasti"
wait_window "ARATURA"
add_row "ARATURA" guasto "cinghia" Tab "50" Tab space
click_control "Materiale"
wait_window "CINGHIA"
add_row "CINGHIA" matguas Down Down Tab "2"
close_list "CINGHIA"
close_list "ARATURA"
close_list "GRANO"
close_list "Produzioni"

step "contributions, workshop, repairs"
click_control "Contributi"
wait_window "Contributi statali"
add_row "Contributi statali" contributo "pac" Tab "1000"
close_list "Contributi statali"
click_control "Macchinari"
wait_window "Macchinari officina"
add_row "Macchinari officina" officina "tornio" Tab "2000"
close_list "Macchinari officina"
click_menu "Modifica" "Riparazioni..."
wait_window "Riparazioni"
add_row "Riparazioni" riparaz "010524" Tab "motore" Tab "90" Tab space
click_control "Materiale"
wait_window "MOTORE"
add_row "MOTORE" ripguas Down Tab "3"
close_list "MOTORE"

step "deletes"
click_control "Elimina"
wait_window "Attenzione"
shot elimina.png
key Return
wait_gone "Attenzione"
alive
close_list "Riparazioni"
click_control "Produzioni"
wait_window "Produzioni"
click_control "Elimina"
wait_window "Attenzione"
key Return
wait_gone "Attenzione"
shot produzioni_deleted.png
close_list "Produzioni"
click_control "Macchine"
wait_window "Magazzino macchine"
shot magmacc_after.png
close_list "Magazzino macchine"
wait_active "KOLU - Velmora"
alive
