#!/usr/bin/env bash
# The main window as a user meets it after the first start: the pointer crosses every area, every
# menu opens by a click and by Alt with its letter, each entry is chosen, each tool-bar button is
# clicked, whatever opens is closed with Esc; the program must stay alive and answering throughout.
source "${KOLU_DRIVE:-$(dirname "$0")/../xvfb_drive.sh}"

start_kolu
shot main_window.png

# Shown maximized, the window fills the screen even though no window manager runs here.
size=$(xdpyinfo | awk '/dimensions:/ {print $2}')
xwininfo -root -children | grep -q " ${size}+" || fail "no window fills the ${size} screen"

step "pointer across the whole screen"
w=${size%x*} h=${size#*x}
sweep 0 0 "$w" "$h" 37
alive
# Across the tool bar and the status bar, more closely, and out of the window and back.
while read -r x y cw ch; do
  sweep "$x" "$y" "$cw" "$ch" 9
done < <(rects_of control)
alive

mapfile -t menus < <(texts_of menubar)
[ "${#menus[@]}" -ge 3 ] || fail "the menu bar shows ${#menus[@]} entries"

for m in "${menus[@]}"; do
  step "menu $m by a click"
  click_menu "$m"
  mapfile -t items < <(probe_lines menuitem | awk -F'\t' '$7 !~ /disabled/ { print $2 }')
  [ "${#items[@]}" -ge 1 ] || fail "the menu $m opened with no entries"
  for it in "${items[@]}"; do
    at=$(center_of menuitem "$it")
    # shellcheck disable=SC2086
    move_to $at
  done
  shot "menu_${m//[^A-Za-z]/_}.png"
  key Escape
  dismiss
  alive

  step "menu $m by Alt+${m:0:1}"
  key "alt+$(keysym_of "${m:0:1}")"
  wait_menu_item "${items[0]}"
  key Escape
  dismiss
  alive

  for it in "${items[@]}"; do
    step "$m / $it"
    click_menu "$m" "$it"
    wait_opened
    dismiss
    alive
  done
done

step "a question, answered, then the wait box: the main window gets the activation back each time"
for answer in Escape Return; do
  click_menu "Servizio" "Manutenzione archivi"
  wait_window "Attenzione"
  shot "question_$answer.png"
  key "$answer"
  wait_gone "Attenzione" 60
  wait_gone "Attendere" 60
  wait_active "KOLU - Velmora"
  alive
done

step "keyboard: Alt, letter, Down, Enter"
key "alt+$(keysym_of "${menus[0]:0:1}")" Down Return
wait_opened
dismiss
alive

step "tool-bar buttons"
mapfile -t buttons < <(texts_of control 'class=TBTNBMP')
[ "${#buttons[@]}" -eq 8 ] || fail "the tool bar shows ${#buttons[@]} buttons, not 8"
for b in "${buttons[@]}"; do
  step "button $b"
  click_control "$b"
  wait_opened
  dismiss
  alive
done

step "Esc and Enter on the main window"
click_at $((w / 2)) $((h / 2))
key Escape Return
dismiss
alive
shot main_window_after.png
