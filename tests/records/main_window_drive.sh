#!/usr/bin/env bash
# The main window as a user meets it after the first start: the pointer crosses every area, every
# menu opens by a click and by Alt with its letter, each entry is chosen, each tool-bar button is
# clicked, whatever opens is closed with Esc; the program must stay alive and answering throughout.
# In parts, each with a program of its own:
#   main_window_drive.sh pointer   the pointer across the screen, the tool bar and the status bar
#   main_window_drive.sh menus     every menu opened by a click and by Alt with its letter
#   main_window_drive.sh entries   every menu entry chosen, what it opens closed with Esc
#   main_window_drive.sh toolbar   a question answered both ways, a form by the keyboard, every
#                                  tool-bar button, Esc and Enter on the main window
part=${1:?pointer, menus, entries or toolbar}
source "${KOLU_DRIVE:-$(dirname "$0")/../xvfb_drive.sh}"

start_kolu
size=$(xdpyinfo | awk '/dimensions:/ {print $2}')
w=${size%x*} h=${size#*x}
mapfile -t menus < <(texts_of menubar)
[ "${#menus[@]}" -ge 3 ] || fail "the menu bar shows ${#menus[@]} entries"

# Opens a menu by a click and leaves it open; its entries that can be chosen in items.
open_menu() {
  click_menu "$1"
  mapfile -t items < <(probe_lines menuitem | awk -F'\t' '$7 !~ /disabled/ { print $2 }')
  [ "${#items[@]}" -ge 1 ] || fail "the menu $1 opened with no entries"
}

if [ "$part" = pointer ]; then
  shot main_window.png
  # Shown maximized, the window fills the screen even though no window manager runs here.
  grep -q " ${size}+" <<< "$(xwininfo -root -children)" || fail "no window fills the ${size} screen"

  step "pointer across the whole screen"
  sweep 0 0 "$w" "$h" 37
  alive
  # Across the tool bar and the status bar, more closely, and out of the window and back.
  while read -r x y cw ch; do
    sweep "$x" "$y" "$cw" "$ch" 9
  done < <(rects_of control)
  alive
elif [ "$part" = menus ]; then
  for m in "${menus[@]}"; do
    step "menu $m by a click"
    open_menu "$m"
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
  done
elif [ "$part" = entries ]; then
  for m in "${menus[@]}"; do
    open_menu "$m"
    key Escape
    dismiss
    for it in "${items[@]}"; do
      step "$m / $it"
      click_menu "$m" "$it"
      wait_opened
      dismiss
      alive
    done
  done
else
  step "a question, answered, then the wait box: the main window gets the activation back each time"
  for answer in Escape Return; do
    answer_maintenance "$answer" "question_$answer.png"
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
fi
