#!/usr/bin/env bash
# The list grid's in-place cell editor under Xvfb with real X input: a double-click on the name of
# row 2 opens the editor over that cell; the typed text (upper-cased by the "@!" picture) and Enter
# store it in the table; Enter on the grid opens the editor again and Esc leaves the name alone.
# Screenshots: core_celledit_editor.png (typing in the editor), core_celledit_saved.png; with
# KOLU_XVFB_WM (run under that window manager) the manager's name is added to their names.
# Usage (through kolu_xvfb_scenario): celledit_xvfb.sh <ui_celledit program>
source "$KOLU_DRIVE"
wm=${KOLU_XVFB_WM:+_$(basename "$KOLU_XVFB_WM")}

# Waits until the program has printed the line.
printed() {
  local line=$1
  poll 60 'grep -qxF "$line" "$KOLU_LOG"' && return 0
  fail "the program did not print \"$1\""
}

# The rectangle "x y w h" of the shown window without a title (the editor), or nothing.
editor_rect() { fresh; probe_lines window "" | awk -F'\t' '!n++ { print $3, $4, $5, $6 }'; }

start_program "$1"
# The name cell of row 2 on the screen: its offset in the grid, from where the grid is shown now.
fresh
read -r gx gy _ < <(probe_lines control | awk -F'\t' '$7 ~ /class=TWBROWSE/ && !n++ { print $3, $4 }')
[ -n "${gy:-}" ] || fail "no grid is shown"
read -r _ dx dy < <(grep '^row2 ' "$KOLU_LOG")
x2=$((gx + dx)) y2=$((gy + dy))

step "double-click on the name of row 2 opens the editor over the cell"
double_click_at "$x2" "$y2"
printed "current Gasolio agricolo"
read -r ex ey ew eh < <(editor_rect)
[ -n "${ex:-}" ] || fail "no editor is shown"
((ey <= y2 && y2 < ey + eh && ex <= x2 && x2 < ex + ew)) ||
  fail "the editor ($ex $ey $ew $eh) is not over the cell at $x2 $y2"
type_text "concime fogliare"
shot "core_celledit_editor$wm.png"

step "Enter stores the text"
key Return
printed "edcol true CONCIME FOGLIARE"
[ -z "$(editor_rect)" ] || fail "the editor is still shown"
shot "core_celledit_saved$wm.png"

step "Enter on the grid opens it again, Esc leaves the name alone"
key Return
[ -n "$(editor_rect)" ] || fail "Enter on the grid opened no editor"
key Escape
printed "edcol false CONCIME FOGLIARE"
alive
