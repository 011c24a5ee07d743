#!/usr/bin/env bash
# The company-value report in the real program on a virtual X display, driven as a user would:
# a click on tool-bar button 8, Enter on the period form, the preview (screenshot), a click on the
# page to zoom (screenshot), the print button and its dialog (screenshot), Esc, the exit button.
#   preview_shot.sh <KOLU binary> <report_data binary> <png prefix>
set -euo pipefail
kolu=$1 data=$2 prefix=$3
inner=$(cat <<'INNER'
set -euo pipefail
kolu=$1 data=$2 prefix=$3
work=$(mktemp -d /tmp/kolu_preview_shot_XXXXXX)
pid=
trap 'kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/DATI" "$work/TEMP"
cd "$work/DATI"
export KOLU_DRIVES="C=$work" TEMP='C:\TEMP'
QT_QPA_PLATFORM=offscreen "$data"
export QT_QPA_PLATFORM=xcb
"$kolu" > "$work/kolu.log" 2>&1 &
pid=$!
for _ in $(seq 1 300); do
  compgen -G "$work/TEMP/*/USER" >/dev/null && break
  kill -0 "$pid" || { echo "the program ended early"; cat "$work/kolu.log"; exit 1; }
  sleep 0.1
done
sleep 1.5
wait_window() {  # a window whose name matches, within 10 seconds
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 | grep . && return 0
    sleep 0.1
  done
  echo "no window named $1" >&2
  xwininfo -root -children >&2
  return 1
}
# Tool-bar button 8, "Valore".
xdotool mousemove 558 50 click 1
dlg=$(wait_window '^Stampa valore aziendale$')
sleep 0.5
import -window root "$prefix-period.png"
xdotool key --window "$dlg" alt+c
prev=$(wait_window ' - Stampa valore aziendale$')
sleep 1.5
import -window root "$prefix-page.png"
# A click in the page's middle zooms on it.
xdotool mousemove 640 420 click 1
sleep 1
import -window root "$prefix-zoom.png"
# The print button, the print dialog.
xdotool mousemove 197 18 click 1
wait_window '^Stampa$' >/dev/null
sleep 0.8
import -window root "$prefix-print-dialog.png"
xdotool key Escape
sleep 0.5
xdotool mousemove 238 18 click 1
for _ in $(seq 50); do xdotool search --onlyvisible --name ' - Stampa valore aziendale$' >/dev/null 2>&1 || break; sleep 0.1; done
if xdotool search --onlyvisible --name ' - Stampa valore aziendale$' >/dev/null 2>&1; then echo "the preview did not close"; exit 1; fi
# The preview's pages are gone from the session folder.
if compgen -G "$work/TEMP/*/*.WMF" >/dev/null; then echo "page files left"; exit 1; fi
INNER
)
ok=0
for attempt in 1 2 3; do
  if xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1280x800x24" bash -c "$inner" bash "$kolu" "$data" "$prefix"; then
    ok=1
    break
  fi
  echo "attempt $attempt failed" >&2
done
[ "$ok" = 1 ]
for shot in "$prefix-page.png" "$prefix-zoom.png" "$prefix-print-dialog.png"; do
  colours=$(identify -format %k "$shot")
  echo "screenshot $shot: $colours colours"
  [ "$colours" -gt 8 ]
done
