#!/usr/bin/env bash
# What a farmer meets at the keyboard and the screen, in the real program with real X input,
# without and with a window manager (KOLU_XVFB_WM):
#   farmer_drive.sh stock    a stock that movements took past its picture: the list shows that it
#                            does not fit, the form shows it whole and refuses it as too large
#   farmer_drive.sh frames   forms and message boxes carry no minimise or maximise button and
#                            cannot be minimised; Enter on a focused button presses it; message
#                            boxes answer their letters; tool-bar bitmaps come back after a form
#   farmer_drive.sh files    the backup and restore file dialogs open in the data folder and speak
#                            Italian, as does the printer set-up's output file chooser
part=${1:?stock, frames or files}
KOLU_SHOTS=${KOLU_SHOTS:-$PWD}/farmer_$part
source "${KOLU_DRIVE:-$(dirname "$0")/../xvfb_drive.sh}"
wm=${KOLU_XVFB_WM:+_$(basename "$KOLU_XVFB_WM")}

# The text of the first control of the active window whose flags match an awk pattern.
active_control_text() {
  fresh
  awk -F'\t' -v p="$1" '$1 == "window" { inside = ($7 ~ /(^| )active( |$)/) }
    $1 == "control" && inside && $7 ~ p { print $2; exit }' "$KOLU_PROBE_FILE"
}

# Whether the active window shows a control with exactly this text.
active_has() {
  fresh
  awk -F'\t' -v t="$1" '$1 == "window" { inside = ($7 ~ /(^| )active( |$)/) }
    $1 == "control" && inside && $2 == t { found = 1 } END { exit !found }' "$KOLU_PROBE_FILE"
}

# The X window id of the shown window with this title.
xid_of() { xdotool search --onlyvisible --name "^$1\$" | tail -n1; }

# A window's decorations and functions as the window system is told them (_MOTIF_WM_HINTS: flags,
# functions, decorations): fails when minimise or maximise is offered.
check_no_minimise() {
  local title=$1 id hints functions
  id=$(xid_of "$title")
  [ -n "$id" ] || fail "no X window \"$title\""
  hints=$(xprop -id "$id" _MOTIF_WM_HINTS | sed 's/.*= //')
  functions=$(echo "$hints" | cut -d, -f2 | tr -d ' ')
  step "\"$title\" window hints: $hints"
  [ -n "$functions" ] || fail "\"$title\" tells the window system nothing of its buttons"
  # MWM_FUNC_ALL 1, MINIMIZE 8, MAXIMIZE 16
  ((functions & 1)) && fail "\"$title\" offers every function"
  ((functions & 8)) && fail "\"$title\" can be minimised"
  ((functions & 16)) && fail "\"$title\" can be maximised"
  return 0
}

# A table's numeric field set in place, as another copy's movements would leave it.
set_field() {
  /usr/bin/python3 - "$KOLU_DATA/$1.DBF" "$2" "$3" "$4" <<'EOF'
import struct, sys
path, name, field, value = sys.argv[1:]
with open(path, 'r+b') as f:
    head = f.read(32)
    count, hlen, rlen = struct.unpack_from('<IHH', head, 4)
    fields, off = [], 1
    while True:
        d = f.read(32)
        if d[0] == 0x0D:
            break
        fields.append((d[:11].split(b'\0')[0].decode(), off, d[16], d[17]))
        off += d[16]
    first = fields[0]
    target = next(x for x in fields if x[0] == field)
    for i in range(count):
        f.seek(hlen + i * rlen)
        row = f.read(rlen)
        if row[first[1]:first[1] + first[2]].decode('cp1252').strip() == name:
            text = ('%.*f' % (target[3], float(value))).rjust(target[2]).encode()
            f.seek(hlen + i * rlen + target[1])
            f.write(text)
            break
    else:
        sys.exit('no row ' + name)
EOF
}

start_kolu
wait_active "KOLU - Velmora"

if [ "$part" = stock ]; then
  step "a consumable whose stock movements took to -985445"
  click_menu "Modifica" "Magazzino materiali di consumo..."
  wait_active "Magazzino materiali di consumo"
  click_control "Aggiungi"
  wait_active "Aggiungi"
  type_text "concime"; key Tab; key minus; type_text "5"; key Tab; type_text "2"; key Tab; type_text "1"
  click_control "Conferma"
  wait_gone "Aggiungi"
  wait_active "Magazzino materiali di consumo"
  key Escape
  wait_gone "Magazzino materiali di consumo"
  set_field MAGCONS CONCIME GIACENZA -985445 || fail "could not set the stock"
  click_menu "Modifica" "Magazzino materiali di consumo..."
  wait_active "Magazzino materiali di consumo"
  shot "magcons_negative$wm.png"
  click_control "Modifica"
  wait_active "Modifica"
  shown=$(active_control_text 'class=EDIT.* id=102( |$)')
  step "the form's stock field shows \"$shown\""
  [ "$shown" = "-985445" ] || fail "the stock field shows \"$shown\", not -985445"
  shot "magcons2_negative$wm.png"
  step "confirmed unchanged: too large for the picture, as often as it is confirmed"
  for round in 1 2; do
    click_control "Conferma"
    wait_window "Attenzione"
    wait_active "Attenzione"
    active_has "Numero troppo grande." || fail "confirming says: $(texts_of control | tr '\n' '|')"
    [ $round = 1 ] && shot "magcons2_too_large$wm.png"
    key Return
    wait_gone "Attenzione"
    wait_active "Modifica"
  done
  step "a stock that fits is taken"
  key ctrl+a minus; type_text "12"
  click_control "Conferma"
  wait_gone "Modifica"
  wait_active "Magazzino materiali di consumo"
  shot "magcons_fixed$wm.png"
  key Escape
  wait_gone "Magazzino materiali di consumo"
  alive
elif [ "$part" = frames ]; then
  step "the add form of the raw materials: no minimise, no maximise"
  click_menu "Modifica" "Magazzino materie prime..."
  wait_active "Magazzino materie prime"
  check_no_minimise "Magazzino materie prime"
  click_control "Aggiungi"
  wait_active "Aggiungi"
  check_no_minimise "Aggiungi"
  step "a minimise asked of the window system is undone: the program stays on the screen"
  for t in "Aggiungi" "Magazzino materie prime"; do
    xdotool windowminimize "$(xid_of "$t")"
    # The window manager's turn, which nothing reports; then each window must come back in time.
    nap 1
    for w in "KOLU - Velmora" "Magazzino materie prime" "Aggiungi"; do
      poll 15 'grep -q IsViewable <<< "$(xwininfo -id "$(xdotool search --name "^$w\$" | tail -n1)")"' ||
        fail "after minimising \"$t\", \"$w\" is off the screen"
    done
  done
  wait_active "Aggiungi"
  shot "aggiungi_frame$wm.png"

  step "Tab reaches the buttons: the focus is drawn; Enter presses the focused button"
  type_text "seme"
  # Fields 101-104, then the buttons: Conferma, Annulla
  key Tab Tab Tab Tab Tab
  shot "focus_on_button$wm.png"
  focused=$(xdotool getwindowfocus getwindowname 2>/dev/null)
  step "the focus is in \"$focused\""
  key Return
  wait_window "Attenzione"
  wait_active "Attenzione"
  active_has "Annullo le modifiche?" || fail "Enter on Annulla brought: $(texts_of control | tr '\n' '|')"
  step "the question answered with its letter"
  shot "annullo$wm.png"
  check_no_minimise "Attenzione"
  key s
  wait_gone "Attenzione"
  wait_gone "Aggiungi"
  wait_active "Magazzino materie prime"

  step "and with Alt and its letter"
  click_control "Aggiungi"
  wait_active "Aggiungi"
  type_text "seme"
  key Escape
  wait_window "Attenzione"
  key alt+n
  wait_gone "Attenzione"
  wait_active "Aggiungi"
  key Escape
  wait_active "Attenzione"
  key alt+s
  wait_gone "Attenzione"
  wait_gone "Aggiungi"
  key Escape
  wait_gone "Magazzino materie prime"
  wait_active "KOLU - Velmora"

  step "the tool-bar buttons keep their bitmaps after their forms"
  for b in Produzioni Materiali; do
    click_control "$b"
    wait_opened
    # the pointer leaves the button while the form is open
    move_to 600 500
    dismiss
    wait_active "KOLU - Velmora"
  done
  move_to 700 600
  shot "toolbar_after_forms$wm.png"
  alive
else
  step "the restore's file dialog"
  click_menu "Servizio" "Ripristino dati..."
  wait_window "Attenzione"
  wait_active "Attenzione"
  key Return
  wait_window "Ripristina dati da"
  wait_active "Ripristina dati da"
  shot "ripristino_file$wm.png"
  check_no_minimise "Ripristina dati da"
  for t in "Apri" "Annulla" "Cerca in:" "Nome del file:" "File di tipo:"; do
    active_has "$t" || fail "the restore's dialog shows no \"$t\": $(texts_of control | tr '\n' '|')"
  done
  active_has "File ZIP (*.zip)" || fail "the restore's dialog names its files otherwise: $(texts_of control | tr '\n' '|')"
  dir=$(active_control_text 'class=qt:QComboBox')
  step "it looks in \"$dir\""
  [ "$dir" = "$KOLU_DATA" ] || fail "the restore's dialog looks in \"$dir\", not the data folder $KOLU_DATA"
  key Escape
  wait_gone "Ripristina dati da"
  wait_active "KOLU - Velmora"

  step "the backup's file dialog"
  click_menu "Servizio" "Salvataggio dati..."
  wait_window "Salvataggio dati"
  wait_active "Salvataggio dati"
  shot "salvataggio_file$wm.png"
  active_has "Salva" || fail "the backup's dialog shows no \"Salva\": $(texts_of control | tr '\n' '|')"
  dir=$(active_control_text 'class=qt:QComboBox')
  [ "$dir" = "$KOLU_DATA" ] || fail "the backup's dialog looks in \"$dir\", not the data folder $KOLU_DATA"
  name=$(active_control_text 'class=qt:QLineEdit')
  step "proposed name \"$name\""
  [[ $name == "Salvataggio archivi "*".zip" ]] || fail "the proposed name is \"$name\""
  key Return
  wait_gone "Salvataggio dati" 30
  wait_window "Attenzione" 30
  shot "salvataggio_fatto$wm.png"
  key Return
  wait_gone "Attenzione"
  # in the data folder, its name upper-cased as every file the program creates
  grep -qi '^salvataggio archivi .*\.zip$' <<< "$(ls "$KOLU_DATA")" || fail "no archive in the data folder: $(ls "$KOLU_DATA" | tr '\n' ' ')"

  step "the printer set-up's output file chooser, over the data folder with a folder in it"
  mkdir -p "$KOLU_DATA/STAMPE"
  click_menu "Servizio" "Imposta stampante..."
  wait_active "Imposta stampante"
  click_control "..."
  poll 15 '[ -n "$(active_title)" ] && [ "$(active_title)" != "Imposta stampante" ]' || fail "the output file chooser did not open"
  chooser=$(active_title)
  step "the chooser \"$chooser\""
  key ctrl+a; type_text "$KOLU_DATA/"; key Return
  poll 10 '[ "$(active_control_text "class=qt:QComboBox")" = "$KOLU_DATA" ]' || fail "the chooser did not go to the data folder"
  shot "stampa_su_file$wm.png"
  for t in "Cerca in:" "Nome del file:" "Annulla"; do
    active_has "$t" || fail "the chooser shows no \"$t\": $(texts_of control | tr '\n' '|')"
  done
  # The first Esc may only close the name's completion list.
  key Escape
  window_shown "$chooser" && key Escape
  wait_gone "$chooser"
  wait_window "Imposta stampante"
  click_control "Annulla"
  wait_gone "Imposta stampante"
  wait_active "KOLU - Velmora"
  alive
fi
