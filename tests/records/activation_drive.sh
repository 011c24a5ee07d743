#!/usr/bin/env bash
# After a question box, a form or the wait box closes, the main window is active again and takes
# input: with no window manager the kit hands the activation back itself, with one (KOLU_XVFB_WM)
# the two must agree.
source "${KOLU_DRIVE:-$(dirname "$0")/../xvfb_drive.sh}"

start_kolu
wait_active "KOLU - Velmora"

for answer in Escape Return; do
  step "Manutenzione archivi, answered with $answer"
  answer_maintenance "$answer"
done

step "a form from the tool bar, closed with Esc"
click_control "Produzioni"
wait_window "Produzioni"
dismiss
wait_active "KOLU - Velmora"
step "and the menu still answers the keyboard"
key alt+m
wait_menu_item "Produzioni..."
key Escape
dismiss
alive
shot "activation${KOLU_XVFB_WM:+_$(basename "$KOLU_XVFB_WM")}.png"
