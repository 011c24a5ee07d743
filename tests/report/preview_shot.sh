#!/usr/bin/env bash
# The company-value report in the real program, driven as a user would: "Visualizza" / "Valore
# aziendale..." with the pointer, the period form confirmed, the preview's first page, a click on the
# page to zoom and the zoom button back, a second page, the print dialog, the exit button.
#   preview_shot.sh <report_data binary>   (the farm written into the data folder before the start)
source "${KOLU_DRIVE:-$(dirname "$0")/../xvfb_drive.sh}"
data=$1

mkdir -p "$KOLU_WORK/DATI" "$KOLU_WORK/TEMP"
(cd "$KOLU_WORK/DATI" && KOLU_DRIVES="C=$KOLU_WORK" TEMP='C:\TEMP' QT_QPA_PLATFORM=offscreen "$data") ||
  fail "the farm's tables could not be written"
start_kolu
wait_active "KOLU - Velmora"

step "Visualizza / Valore aziendale..."
click_menu "Visualizza" "Valore aziendale..."
wait_window "Stampa valore aziendale"
settle
shot report_period.png
click_control "Conferma"

title="KOLU - Velmora - Stampa valore aziendale"
wait_window "$title"
wait_active "$title"
shot report_preview_page1.png
window_shown "KOLU - Velmora" && fail "the main window is still shown under the preview"

step "the window manager is told the smallest height: tool bar, status bar and 100 pixels of page"
fresh
bar_h=$(probe_lines control | awk -F'\t' '$7 ~ /class=TBAR( |$)/ && !n++ { print $6 }')
msg_h=$(probe_lines control | awk -F'\t' '$7 ~ /class=TMSGBAR( |$)/ && !n++ { print $6 }')
[ -n "$bar_h" ] && [ -n "$msg_h" ] || fail "no tool bar or status bar shown"
read -r win < <(xdotool search --onlyvisible --name "^$title\$")
[ -n "$win" ] || fail "no X window titled \"$title\""
min_h=$(xprop -id "$win" WM_NORMAL_HINTS | sed -n 's/.*program specified minimum size: [0-9]* by \([0-9]*\).*/\1/p')
[ "$min_h" = $((bar_h + msg_h + 100)) ] ||
  fail "minimum height \"$min_h\", not $bar_h + $msg_h + 100: $(xprop -id "$win" WM_NORMAL_HINTS)"

page_view() { fresh; probe_lines control | awk -F'\t' '$7 ~ /class=TMETAFILE/ && !n++ { print $3, $4, $5, $6 }'; }
# Waits until the page view's rectangle is (=) or is no longer (!=) the given one.
view_is() {
  poll 25 "[ \"\$(page_view)\" $1 $(printf %q "$2") ]" && return 0
  fail "the page view is $(page_view) ($1 $2 expected)"
}

step "a click in the page's middle zooms on it"
whole=$(page_view)
read -r x y w h <<<"$whole"
[ -n "${w:-}" ] || fail "no page view shown"
click_at $((x + w / 2)) $((y + h / 3))
view_is != "$whole"
shot report_preview_zoom.png
key Down Down
step "the zoom button: the whole page again, then the next page"
click_control "Zoom"
view_is = "$whole"
click_control "Pagina successiva"
shot report_preview_page2.png

step "the print dialog"
click_control "Stampa documento"
wait_window "Stampa"
settle
fresh
[[ "$(probe_lines control | awk -F'\t' '$7 ~ /id=105/')" == *disabled* ]] || fail "the page range is not greyed while \"Tutte\" is chosen"
shot report_print_dialog.png
click_control "Selezione"
fresh
[[ "$(probe_lines control | awk -F'\t' '$7 ~ /id=105/')" != *disabled* ]] || fail "\"Selezione\" leaves the page range greyed"
shot report_print_selection.png
key Escape
wait_gone "Stampa"
alive

step "the exit button"
click_control "Esci dall'anteprima di stampa"
wait_gone "$title"
wait_window "KOLU - Velmora"
compgen -G "$KOLU_WORK/TEMP/*/*.WMF" >/dev/null && fail "page files left in the session folder"
alive
