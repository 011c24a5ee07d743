#!/usr/bin/env bash
# Opens the about box from the "?" menu of the real farm program on a virtual X display with real
# X input (the menu bar clicked, the menus walked with the arrow keys), keeps a screenshot of it
# (kolu_about_box.png), then closes it with Esc and checks that it went.
# Usage (through kolu_xvfb_scenario): about_box_shot.sh
source "${KOLU_DRIVE:-$(dirname "$0")/../xvfb_drive.sh}"

start_kolu
wait_active "KOLU - Velmora"
IFS= read -r first < <(texts_of menubar)
step "\"$first\" clicked, Left wraps round to \"?\", Return chooses its first entry"
click_menu "$first"
key Left
wait_menu_item "Informazioni"
key Return
wait_opened
IFS= read -r about < <(windows | grep -vxF "KOLU - Velmora")
shot kolu_about_box.png
key Escape
wait_gone "$about"
wait_active "KOLU - Velmora"
alive
