#!/usr/bin/env bash
# The record areas as a user meets them in the real program: every list and edit form opened from
# the menu, the tool bar and the phases' image buttons with real clicks and keys, filled in, saved
# and photographed; the warehouse values are read back from the tables after the saves and after
# the cascade deletes.
#   record_forms_drive.sh phases      the warehouses, a production, its phase, the phase's machines,
#                                     consumables and raw materials, the phase's hours and the
#                                     production's hectares changed, the production deleted
#   record_forms_drive.sh breakdowns  labour, a breakdown and its materials, the breakdown deleted
#   record_forms_drive.sh repairs     contributions, workshop machinery, a repair and its materials
#   record_forms_drive.sh thumb       three productions of one date: the list's vertical thumb at
#                                     the current row's place after each add, after the list is
#                                     opened again and after key moves
#   record_forms_drive.sh refused     usage rows whose movement the warehouse refuses: not saved
#   record_forms_drive.sh index       the productions' index file spoilt between two openings of
#                                     their list: built again, the list and its saves work on
part=${1:?phases, breakdowns, repairs or refused}
# Each part's pictures in a folder of their own.
KOLU_SHOTS=${KOLU_SHOTS:-$PWD}/record_forms_$part
source "${KOLU_DRIVE:-$(dirname "$0")/../xvfb_drive.sh}"

# Opens the add (202) or modify (203) form from the list window $1, types the keys given (xdotool
# names; anything else is typed as text), takes a picture, confirms and, when a notice follows,
# takes its picture and acknowledges it.
fill_form() {
  local list=$1 button=$2 picture=$3 k
  shift 3
  click_control "$button"
  wait_window "$button"
  wait_active "$button"
  for k in "$@"; do
    case $k in
      Tab | Down | space | ctrl+a) key "$k" ;;
      *) type_text "$k" ;;
    esac
  done
  shot "${picture}.png"
  click_control "Conferma"
  wait_gone "$button"
  fresh
  noticed=0
  if window_shown "Attenzione"; then
    noticed=1
    shot "${picture}_notice.png"
    key Return
    wait_gone "Attenzione"
  fi
  wait_active "$list"
  alive
}

add_row() {
  local list=$1 picture=$2
  shift 2
  fill_form "$list" Aggiungi "${picture}_edit" "$@"
  shot "${picture}_list.png"
}

close_list() {
  key Escape
  wait_gone "$1"
  alive
}

open_list() {
  wait_window "$1"
  wait_active "$1"
  [ -z "${2:-}" ] || shot "$2"
}

# A warehouse value read from the table file: check TABLE NAME FIELD EXPECTED.
check() {
  local got
  got=$(/usr/bin/python3 - "$KOLU_DATA/$1.DBF" "$2" "$3" <<'EOF'
import sys, dbfread
for row in dbfread.DBF(sys.argv[1], encoding='cp1252'):
    name = next(v for k, v in row.items() if k in ('MACCHINA', 'MATERIALE'))
    if name.strip() == sys.argv[2]:
        print('%.2f' % row[sys.argv[3]])
EOF
)
  [ "$got" = "$4" ] || fail "$1 $2 $3: $got, expected $4"
}

# The records a table file holds, deleted ones included: check_rows TABLE EXPECTED.
check_rows() {
  local got
  got=$(/usr/bin/python3 -c 'import struct, sys; print(struct.unpack("<I", open(sys.argv[1], "rb").read()[4:8])[0])' \
    "$KOLU_DATA/$1.DBF")
  [ "$got" = "$2" ] || fail "$1: $got records, expected $2"
}

confirm_delete() {
  click_control "Elimina"
  wait_window "Attenzione"
  [ -n "${1:-}" ] && shot "$1"
  key Return
  wait_gone "Attenzione"
  alive
}

start_kolu

if [ "$part" = phases ]; then
  step "warehouses from the menu"
  click_menu "Modifica" "Magazzino macchine..."
  open_list "Magazzino macchine" magmacc_empty.png
  # Leaving the value fills the residual value.
  add_row "Magazzino macchine" magmacc "ruspa" Tab "20" Tab "9000" Tab
  close_list "Magazzino macchine"
  click_menu "Modifica" "Magazzino materiali di consumo..."
  open_list "Magazzino materiali di consumo"
  add_row "Magazzino materiali di consumo" magcons "gasolio" Tab "1000" Tab "1,5" Tab "10"
  close_list "Magazzino materiali di consumo"
  click_menu "Modifica" "Magazzino materie prime..."
  open_list "Magazzino materie prime"
  add_row "Magazzino materie prime" magprim "seme" Tab "500" Tab "3" Tab "10"
  close_list "Magazzino materie prime"

  step "a production and its phase"
  click_menu "Modifica" "Produzioni..."
  open_list "Produzioni"
  add_row "Produzioni" produzione Tab "grano" Tab "4" Tab "5000"
  click_control "Fasi"
  open_list "GRANO"
  add_row "GRANO" fase "aratura" Tab "8"

  step "machines, consumables and raw materials from the phase's image buttons"
  click_control "Macchine"
  open_list "ARATURA"
  add_row "ARATURA" macchina Down
  close_list "ARATURA"
  click_control "Materiali di consumo"
  open_list "ARATURA"
  add_row "ARATURA" matcons Down Tab "3"
  # The modify form: 4 an hour instead of 3, charged on the phase's 8 hours.
  fill_form "ARATURA" Modifica matcons_modify Tab ctrl+a "4"
  close_list "ARATURA"
  click_control "Materie prime"
  open_list "ARATURA"
  add_row "ARATURA" matprim Down Tab "2,5"  # on the production's 4 hectares
  close_list "ARATURA"
  check MAGMACC RUSPA RESIDUO 8840.00
  check MAGCONS GASOLIO GIACENZA 968.00
  check MAGPRIM SEME GIACENZA 490.00

  step "the phase's hours from 8 to 10: the machine and the fuel move by the 2 hours more"
  fill_form "GRANO" Modifica fase_10_ore Tab ctrl+a "10"
  shot fasi_10_ore.png
  check MAGMACC RUSPA RESIDUO 8800.00
  check MAGCONS GASOLIO GIACENZA 960.00
  check MAGPRIM SEME GIACENZA 490.00
  close_list "GRANO"
  step "the production's hectares from 4 to 6: the seed moves by the 2 hectares more"
  fill_form "Produzioni" Modifica produzione_6_ha Tab Tab ctrl+a "6"
  shot produzioni_6_ha.png
  check MAGPRIM SEME GIACENZA 485.00
  check MAGCONS GASOLIO GIACENZA 960.00

  step "the production deleted with everything under it"
  confirm_delete produzioni_elimina.png
  shot produzioni_deleted.png
  close_list "Produzioni"
  check MAGMACC RUSPA RESIDUO 9000.00
  check MAGCONS GASOLIO GIACENZA 1000.00
  check MAGPRIM SEME GIACENZA 500.00
elif [ "$part" = breakdowns ]; then
  step "a production and its phase from the tool bar"
  click_control "Materiali"
  open_list "Magazzino materiali di consumo"
  add_row "Magazzino materiali di consumo" magcons "olio" Tab "100" Tab "9" Tab "5"
  close_list "Magazzino materiali di consumo"
  click_control "Produzioni"
  open_list "Produzioni"
  add_row "Produzioni" produzione Tab "orzo" Tab "3"
  click_control "Fasi"
  open_list "ORZO"
  add_row "ORZO" fase "semina" Tab "5"

  step "labour and a breakdown with its materials"
  click_control "Manodopera"
  open_list "SEMINA"
  add_row "SEMINA" manod "mario" Tab "10"
  close_list "SEMINA"
  click_control "Guasti"
  open_list "SEMINA"
  add_row "SEMINA" guasto "cinghia" Tab "50" Tab space
  click_control "Materiale"
  open_list "CINGHIA"
  add_row "CINGHIA" matguas Down Tab "2"
  close_list "CINGHIA"
  check MAGCONS OLIO GIACENZA 98.00

  step "the breakdown deleted with its materials"
  confirm_delete guasti_elimina.png
  shot guasti_deleted.png
  check MAGCONS OLIO GIACENZA 100.00
  close_list "SEMINA"
  close_list "ORZO"
  close_list "Produzioni"
elif [ "$part" = index ]; then
  step "two productions, then their index file spoilt as a power cut could leave it"
  click_menu "Modifica" "Produzioni..."
  open_list "Produzioni"
  add_row "Produzioni" produzione Tab "grano" Tab "4"
  add_row "Produzioni" produzione_2 Tab "orzo" Tab "3"
  close_list "Produzioni"
  /usr/bin/python3 -c 'import sys; open(sys.argv[1], "wb").write(b"x" * 2048)' "$KOLU_DATA/PRODUZIO.NTX"
  step "the list opened again: the index is built again from the table, no error"
  click_menu "Modifica" "Produzioni..."
  open_list "Produzioni" produzioni_rebuilt.png
  window_shown "Attenzione" && fail "a box over the list"
  add_row "Produzioni" produzione_3 Tab "mais" Tab "2"
  close_list "Produzioni"
  check_rows PRODUZIO 3
  /usr/bin/python3 - "$KOLU_DATA/PRODUZIO.NTX" <<'EOF' || fail "PRODUZIO.NTX is no index file"
import sys
data = open(sys.argv[1], 'rb').read()
sys.exit(0 if len(data) >= 1024 and b'PRODUZIO' in data and data != b'x' * 2048 else 1)
EOF
elif [ "$part" = refused ]; then
  step "an excavator of no residual value and little fuel"
  click_menu "Modifica" "Magazzino macchine..."
  open_list "Magazzino macchine"
  add_row "Magazzino macchine" magmacc "escavatore" Tab "9999,99" Tab "999999,99" Tab ctrl+a "0"
  close_list "Magazzino macchine"
  click_menu "Modifica" "Magazzino materiali di consumo..."
  open_list "Magazzino materiali di consumo"
  add_row "Magazzino materiali di consumo" magcons "gasolio" Tab "4456" Tab "1,5" Tab "10"
  close_list "Magazzino materiali di consumo"
  click_menu "Modifica" "Produzioni..."
  open_list "Produzioni"
  add_row "Produzioni" produzione Tab "grano" Tab "4"
  click_control "Fasi"
  open_list "GRANO"
  add_row "GRANO" fase "scavo" Tab "99"

  step "the excavator's 99 hours refused: no row"
  click_control "Macchine"
  open_list "SCAVO"
  add_row "SCAVO" refused_macchina Down
  [ "$noticed" = 1 ] || fail "no refusal shown"
  check_rows MACCHINE 0
  check MAGMACC ESCAVATORE RESIDUO 0.00
  close_list "SCAVO"

  step "a second fuel row refused: one row"
  click_control "Materiali di consumo"
  open_list "SCAVO"
  add_row "SCAVO" refused_matcons1 Down Tab "9999"
  add_row "SCAVO" refused_matcons2 Down Tab "9999"
  [ "$noticed" = 1 ] || fail "no refusal shown"
  check_rows MATCONS 1
  check MAGCONS GASOLIO GIACENZA -985445.00
  close_list "SCAVO"
  close_list "GRANO"

  step "the production deleted: the fuel comes back to where it was"
  confirm_delete
  close_list "Produzioni"
  check MAGCONS GASOLIO GIACENZA 4456.00
  check MAGMACC ESCAVATORE RESIDUO 0.00
elif [ "$part" = thumb ]; then
  step "three productions of one date, one after the other: the thumb follows the new row"
  click_menu "Modifica" "Produzioni..."
  open_list "Produzioni"
  add_row "Produzioni" thumb_grano Tab "grano" Tab "4"
  add_row "Produzioni" thumb_orzo Tab "orzo" Tab "3"
  thumb_at 2 2
  close_list "Produzioni"
  click_menu "Modifica" "Produzioni..."
  open_list "Produzioni" thumb_opened.png
  thumb_at 1 2
  add_row "Produzioni" thumb_mais Tab "mais" Tab "2"
  thumb_at 3 3
  step "the thumb follows the keys"
  key Up
  thumb_at 2 3
  shot thumb_up.png
  key Home
  thumb_at 1 3
  key End
  thumb_at 3 3
  close_list "Produzioni"
else
  step "contributions and workshop machinery from the tool bar"
  click_control "Contributi"
  open_list "Contributi statali"
  add_row "Contributi statali" contributo "pac" Tab "1000"
  fill_form "Contributi statali" Modifica contributo_modify Tab ctrl+a "1200"
  close_list "Contributi statali"
  click_control "Macchinari"
  open_list "Macchinari officina"
  add_row "Macchinari officina" officina "tornio" Tab "2000"
  close_list "Macchinari officina"

  step "a repair and its materials"
  click_control "Materiali"
  wait_window "Magazzino materiali di consumo"
  add_row "Magazzino materiali di consumo" magcons "gasolio" Tab "20" Tab "1,5" Tab "10"
  close_list "Magazzino materiali di consumo"
  click_menu "Modifica" "Riparazioni..."
  open_list "Riparazioni"
  add_row "Riparazioni" riparaz "010524" Tab "motore" Tab "90" Tab space
  fill_form "Riparazioni" Modifica riparaz_modify Tab Tab ctrl+a "95"
  click_control "Materiale"
  open_list "MOTORE"
  add_row "MOTORE" ripguas Down Tab "3"
  check MAGCONS GASOLIO GIACENZA 17.00
  # Down to 8, under the minimum of 10: the notice after the save.
  fill_form "MOTORE" Modifica ripguas_modify Tab ctrl+a "12"
  [ "$noticed" = 1 ] || fail "no under-minimum notice"
  check MAGCONS GASOLIO GIACENZA 8.00
  close_list "MOTORE"

  step "the repair deleted with its materials"
  confirm_delete riparazioni_elimina.png
  shot riparazioni_deleted.png
  close_list "Riparazioni"
  check MAGCONS GASOLIO GIACENZA 20.00
fi

wait_active "KOLU - Velmora"
alive
