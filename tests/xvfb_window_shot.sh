#!/usr/bin/env bash
# A test window program on a real X server: it starts, says "ready", takes pointer moves across its
# window and clicks without ending, and leaves a screenshot for a person to look at.
#   xvfb_window_shot.sh <program> <png name>
source "${KOLU_DRIVE:-$(dirname "$0")/xvfb_drive.sh}"
KOLU_XVFB_SIZE=${KOLU_XVFB_SIZE:-800x600}
program=$1 png=$2
KOLU_SCENARIO=${png%.png}
start_program "$program"
while read -r x y w h; do
  sweep "$x" "$y" "$w" "$h" 23
done < <(rects_of window)
alive
shot "$png"
