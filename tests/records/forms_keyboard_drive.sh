#!/usr/bin/env bash
# Every form that the menu and the tool bar open, on a 1024 x 768 screen, worked with the keyboard
# alone: opened with Alt and the arrows, its record form opened with Alt and the button's letter,
# walked with Tab, left with Esc (the question answered with its letter), back to the main window;
# and in every window shown on the way, no control falls outside the window nor the window outside
# the screen. The tool bar's buttons open the same forms: each is clicked and left with Esc.
# In parts, each with a program of its own:
#   forms_keyboard_drive.sh lists     the first four entries of the menu Modifica
#   forms_keyboard_drive.sh stores    its last three, the warehouses
#   forms_keyboard_drive.sh toolbar   the tool bar's buttons
part=${1:?lists, stores or toolbar}
: "${KOLU_XVFB_SIZE:=1024x768}"
KOLU_SHOTS=${KOLU_SHOTS:-$PWD}/forms_keyboard_$part
source "${KOLU_DRIVE:-$(dirname "$0")/../xvfb_drive.sh}"

screen_w=${KOLU_XVFB_SIZE%x*} screen_h=${KOLU_XVFB_SIZE#*x}

# The active window's title.
active_title() {
  fresh
  probe_lines window | awk -F'\t' '$7 ~ /(^| )active( |$)/ && !n++ { print $2 }'
}

# Fails when a control of the active window lies outside the window's client area, or the window
# outside the screen. Controls of no size (hidden helpers) are left out; a control may overhang by up
# to 2 pixels (the status bar starts one pixel left of the client area, as on Windows).
check_inside() {
  local title problems
  title=$(active_title)
  [ -n "$title" ] || fail "no active window"
  problems=$(awk -F'\t' -v W="$screen_w" -v H="$screen_h" '
    $1 == "window" { inside = ($7 ~ /(^| )active( |$)/)
      if (inside) { wx = $3; wy = $4; ww = $5; wh = $6
        if (wx < 0 || wy < 0 || wx + ww > W || wy + wh > H) printf "window \"%s\" %d,%d %dx%d off the screen; ", $2, wx, wy, ww, wh } }
    $1 == "control" && inside && $5 > 0 && $6 > 0 {
      if ($3 < wx - 2 || $4 < wy - 2 || $3 + $5 > wx + ww + 2 || $4 + $6 > wy + wh + 2)
        printf "control \"%s\" (%s) %d,%d %dx%d outside %d,%d %dx%d; ", $2, $7, $3, $4, $5, $6, wx, wy, ww, wh }' \
    "$KOLU_PROBE_FILE")
  [ -z "$problems" ] || fail "in \"$title\": $problems"
  step "\"$title\": every control inside"
}

# Waits up to the seconds given (default 10) for another window than this one to be active; its
# title in t.
wait_active_other() {
  local until
  now_us; until=$((KOLU_NOW + ${2:-10} * 1000000))
  while :; do
    t=$(active_title)
    [ -n "$t" ] && [ "$t" != "$1" ] && return 0
    now_us; ((KOLU_NOW < until)) || return 0
  done
}

# Leaves the active window with Esc, answering a question with "s", until the main window is active.
leave_to_main() {
  local i
  t=$(active_title)
  for ((i = 0; i < 6; i++)); do
    [ "$t" = "KOLU - Velmora" ] && return 0
    if [ "$t" = "Attenzione" ]; then key s; else key Escape; fi
    wait_active_other "$t" 3
  done
  wait_active "KOLU - Velmora"
}

# Walks the active window's controls with Tab and back with Shift+Tab; the program keeps answering.
tab_walk() {
  key Tab Tab Tab Tab Tab Tab Tab Tab shift+Tab
  alive
}

start_kolu
wait_active "KOLU - Velmora"
check_inside

entries=("Produzioni" "Contributi statali" "Macchinari officina" "Riparazioni"
         "Magazzino macchine" "Magazzino materiali di consumo" "Magazzino materie prime")
case $part in
  lists) first=0 last=3 ;;
  stores) first=4 last=6 ;;
  *) first=0 last=-1 ;;
esac
((first > last)) || step "the menu Modifica with the keyboard"
for ((n = first; n <= last; n++)); do
  entry=${entries[n]}
  key alt+m
  wait_menu_item "Produzioni..."
  downs=()
  for ((i = 0; i < n; i++)); do downs+=(Down); done
  key "${downs[@]}" Return
  wait_window "$entry"
  wait_active "$entry"
  check_inside
  shot "list_$n.png"
  tab_walk
  step "its record form with Alt+A"
  key alt+a
  wait_active_other "$entry"
  step "opened \"$t\""
  check_inside
  shot "form_$n.png"
  tab_walk
  leave_to_main
done

if [ "$part" = toolbar ]; then
  step "the tool bar's buttons"
  for b in Produzioni Contributi Macchinari Riparazioni Macchine Materiali Materie; do
    click_control "$b"
    wait_active_other "KOLU - Velmora"
    step "\"$b\" opened \"$t\""
    check_inside
    leave_to_main
  done
fi

shot "main_after.png"
alive
