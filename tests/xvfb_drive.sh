# Drives a real window program of this project under a virtual X server with real X input
# (xdotool), as a user would: pointer moves and clicks, keys, menus, screenshots.
#
# Usage. A scenario is a small bash script that sources this file:
#
#     source "$KOLU_DRIVE"                # CTest sets KOLU_DRIVE, KOLU and KOLU_SHOTS
#     start_kolu                          # Xvfb on a free display, KOLU in a scratch data folder,
#                                         # returns once the main window is up and the session started
#     click_menu "Modifica" "Produzioni..."   # clicks a menu-bar entry, then an entry of its popup
#     wait_window "Produzioni"            # waits until a window with this title is shown
#     key Escape                          # xdotool key names: Return, Escape, Tab, alt+m, shift+Tab, F4
#     type_text "FRUMENTO"                # types into the focused control
#     click_control "Produzioni"          # clicks a control found by its text, caption or tooltip
#     click_at 300 200; move_to 10 10     # screen pixels
#     wait_active "KOLU - Velmora"        # that window is the active one and takes input
#     alive                               # the program still runs and its event loop answers
#     shot produzioni.png                 # screenshot into $KOLU_SHOTS (the build tree's tests/shots)
#
# and is registered in a tests.cmake with `kolu_xvfb_scenario(<test name> <script>)`; each scenario
# gets its own X server. Every step fails the scenario (exit 1) when its check fails, after writing
# what went wrong, the program's log, what was on the screen and a screenshot <scenario>-failure.png.
# At exit the program, the X server and the data folder go away.
#
# What is on the screen comes from the program itself: with KOLU_PROBE set, the kit keeps a file that
# lists the shown windows, menu entries and controls with their screen rectangles (probe_lines).
#
# Other programs (a kit test window): `start_program <binary> [args]` starts one that prints "ready"
# once its window is shown. Settings (environment): KOLU_XVFB_SIZE (default 1280x800),
# KOLU_XVFB_WM (a window manager to run, for example openbox), KOLU_KEEP=1 keeps the data folder.
# Nothing waits a fixed time: each step waits for what it needs (the program's loop turning, a
# window, a line the program printed) against a deadline that only a failure reaches.

set -uo pipefail

: "${KOLU_XVFB_SIZE:=1280x800}"
: "${KOLU_SHOTS:=$PWD}"
mkdir -p "$KOLU_SHOTS"
KOLU_SHOTS=$(cd "$KOLU_SHOTS" && pwd)
[ -n "${KOLU:-}" ] && KOLU=$(readlink -f "$KOLU")

KOLU_SCENARIO=$(basename "${0%.sh}")
KOLU_WORK=$(mktemp -d /tmp/kolu_drive_XXXXXX)
KOLU_PROBE_FILE=$KOLU_WORK/probe
KOLU_LOG=$KOLU_WORK/program.log
KOLU_PID=
KOLU_XVFB_PID=
KOLU_WM_PID=

_drive_cleanup() {
  local rc=$?
  if [ -n "$KOLU_PID" ]; then
    kill "$KOLU_PID" 2>/dev/null
    for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$KOLU_PID" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$KOLU_PID" 2>/dev/null
  fi
  [ -n "$KOLU_WM_PID" ] && kill "$KOLU_WM_PID" 2>/dev/null
  [ -n "$KOLU_XVFB_PID" ] && kill "$KOLU_XVFB_PID" 2>/dev/null
  wait 2>/dev/null
  if [ "${KOLU_KEEP:-0}" = 1 ]; then echo "data folder kept: $KOLU_WORK"; else rm -rf "$KOLU_WORK"; fi
  exit "$rc"
}
trap _drive_cleanup EXIT

# ---- reporting ----------------------------------------------------------------------------------

step() { echo "-- $*"; }

fail() {
  echo "FAILED: $*" >&2
  if [ -n "$KOLU_PID" ] && ! kill -0 "$KOLU_PID" 2>/dev/null; then
    wait "$KOLU_PID" 2>/dev/null
    echo "the program has ended (status $?)" >&2
  fi
  echo "---- program log (last lines)" >&2
  tail -n 40 "$KOLU_LOG" >&2 2>/dev/null
  echo "---- on the screen" >&2
  cat "$KOLU_PROBE_FILE" >&2 2>/dev/null
  [ -n "${DISPLAY:-}" ] && import -window root "$KOLU_SHOTS/$KOLU_SCENARIO-failure.png" 2>/dev/null &&
    echo "screenshot: $KOLU_SHOTS/$KOLU_SCENARIO-failure.png" >&2
  exit 1
}

# ---- the X server ---------------------------------------------------------------------------------

# Starts Xvfb on a display number it picks itself (no race with other runs) and exports DISPLAY.
start_x() {
  [ -n "$KOLU_XVFB_PID" ] && return 0
  local dfile=$KOLU_WORK/display
  : > "$dfile"
  Xvfb -displayfd 9 -screen 0 "${KOLU_XVFB_SIZE}x24" -nolisten tcp 9>"$dfile" >"$KOLU_WORK/xvfb.log" 2>&1 &
  KOLU_XVFB_PID=$!
  for _ in $(seq 100); do
    [ -s "$dfile" ] && break
    kill -0 "$KOLU_XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$dfile" ] || { cat "$KOLU_WORK/xvfb.log" >&2; fail "Xvfb did not start"; }
  export DISPLAY=":$(head -n1 "$dfile" | tr -d '[:space:]')"
  if [ -n "${KOLU_XVFB_WM:-}" ]; then
    "$KOLU_XVFB_WM" >"$KOLU_WORK/wm.log" 2>&1 &
    KOLU_WM_PID=$!
    # The manager is up once it has named its check window on the root window.
    for _ in $(seq 100); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
      kill -0 "$KOLU_WM_PID" 2>/dev/null || { cat "$KOLU_WORK/wm.log" >&2; fail "the window manager ended"; }
      sleep 0.1
    done
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || fail "the window manager did not start"
  fi
  step "X server on $DISPLAY"
}

# ---- starting the program -----------------------------------------------------------------------

# Starts the farm program in a fresh data folder (drive C: is the scratch folder, the data folder
# C:\DATI, TEMP C:\TEMP) and waits until its main window is shown and its session has started.
# The environment variables given as arguments (NAME=value) are set for the program only.
start_kolu() {
  [ -n "${KOLU:-}" ] || fail "KOLU (the program to drive) is not set"
  start_x
  mkdir -p "$KOLU_WORK/DATI" "$KOLU_WORK/TEMP"
  KOLU_DATA=$KOLU_WORK/DATI
  (cd "$KOLU_DATA" && exec env KOLU_DRIVES="C=$KOLU_WORK" TEMP='C:\TEMP' QT_QPA_PLATFORM=xcb \
     KOLU_PROBE="$KOLU_PROBE_FILE" "$@" "$KOLU" >"$KOLU_LOG" 2>&1) &
  KOLU_PID=$!
  step "KOLU started (pid $KOLU_PID) in $KOLU_DATA"
  local i
  for i in $(seq 600); do
    kill -0 "$KOLU_PID" 2>/dev/null || fail "the program ended while starting"
    compgen -G "$KOLU_WORK/TEMP/*/USER" >/dev/null && break
    sleep 0.1
  done
  compgen -G "$KOLU_WORK/TEMP/*/USER" >/dev/null || fail "no session started within 60 seconds"
  wait_window "KOLU - Velmora"
  settle
  alive
}

# Starts any window program that prints "ready" once its window is shown.
start_program() {
  start_x
  (exec env QT_QPA_PLATFORM=xcb KOLU_PROBE="$KOLU_PROBE_FILE" "$@" >"$KOLU_LOG" 2>&1) &
  KOLU_PID=$!
  for _ in $(seq 300); do
    kill -0 "$KOLU_PID" 2>/dev/null || fail "the program ended while starting"
    grep -q ready "$KOLU_LOG" 2>/dev/null && break
    sleep 0.1
  done
  grep -q ready "$KOLU_LOG" || fail "the program did not say ready"
  settle
  alive
}

# ---- what is on the screen ----------------------------------------------------------------------

# The probe's lines of one kind (tick, window, menubar, menuitem, control), optionally only those
# whose text is exactly the second argument. Fields: kind, text, x, y, w, h, flags (tab-separated;
# a text may be empty, so split them with awk -F'\t' or use rects_of and texts_of).
probe_lines() {
  local kind=$1 text=${2-}
  [ -f "$KOLU_PROBE_FILE" ] || return 0
  if [ $# -ge 2 ]; then
    awk -F'\t' -v k="$kind" -v t="$text" '$1 == k && $2 == t' "$KOLU_PROBE_FILE"
  else
    awk -F'\t' -v k="$kind" '$1 == k' "$KOLU_PROBE_FILE"
  fi
}

# "x y w h" of every probe line of a kind, one a line (read -r x y w h).
rects_of() { probe_lines "$1" | awk -F'\t' '{ print $3, $4, $5, $6 }'; }

# The texts of the probe lines of a kind whose flags match an awk pattern (default: all).
texts_of() { probe_lines "$1" | awk -F'\t' -v p="${2-}" '$7 ~ p { print $2 }'; }

tick() { probe_lines tick | cut -f2; }

# Waits for the next rewrite of the probe file, so that what it says is fresh.
fresh() {
  local t0 t
  t0=$(tick)
  for _ in $(seq 50); do
    t=$(tick)
    [ -n "$t" ] && [ "$t" != "$t0" ] && return 0
    sleep 0.05
  done
  return 1
}

# The middle of the first probe line of a kind with a text: "x y", or nothing.
center_of() {
  probe_lines "$1" "$2" | head -n1 | awk -F'\t' '{ printf "%d %d\n", $3 + $5 / 2, $4 + $6 / 2 }'
}

window_shown() { [ -n "$(probe_lines window "$1")" ]; }

# The titles of the shown windows other than popup menus, one a line.
windows() { probe_lines window | awk -F'\t' '$7 !~ /popup/ { print $2 }'; }

wait_window() {
  local title=$1 timeout=${2:-15}
  for _ in $(seq $((timeout * 10))); do
    window_shown "$title" && return 0
    [ -n "$KOLU_PID" ] && ! kill -0 "$KOLU_PID" 2>/dev/null && fail "the program ended while waiting for \"$title\""
    sleep 0.1
  done
  fail "no window \"$title\" within $timeout seconds"
}

wait_gone() {
  local title=$1 timeout=${2:-15}
  for _ in $(seq $((timeout * 10))); do
    fresh
    window_shown "$title" || return 0
    sleep 0.1
  done
  fail "the window \"$title\" is still shown after $timeout seconds"
}

# Waits until the window with this title is the active one and takes input (not disabled).
wait_active() {
  local title=$1 timeout=${2:-10}
  for _ in $(seq $((timeout * 10))); do
    fresh
    probe_lines window "$title" | awk -F'\t' '$7 ~ /(^| )active( |$)/ && $7 !~ /disabled/ { found = 1 } END { exit !found }' &&
      return 0
    sleep 0.1
  done
  fail "the window \"$title\" is not active and enabled: $(probe_lines window "$title" | cut -f7)"
}

# Waits until a popup menu holding the entry is open.
wait_menu_item() {
  local text=$1
  for _ in $(seq 50); do
    [ -n "$(probe_lines menuitem "$text")" ] && return 0
    kill -0 "$KOLU_PID" 2>/dev/null || fail "the program ended while waiting for the menu entry \"$text\""
    sleep 0.1
  done
  fail "no open menu shows \"$text\""
}

# ---- checks ---------------------------------------------------------------------------------------

# The program still runs and its event loop answers (the probe keeps being rewritten).
alive() {
  kill -0 "$KOLU_PID" 2>/dev/null || fail "the program has ended"
  fresh || { kill -0 "$KOLU_PID" 2>/dev/null || fail "the program has ended"; fresh || fail "the program does not answer"; }
}

# After an input: the program's loop has turned twice since (the probe rewritten twice), so the
# input has been taken and what it changed is on the screen. A program that no longer answers is
# left to the next check.
settle() { fresh && fresh; return 0; }

# Waits until a window other than the main one (a form, a dialog, a message box; not a popup
# menu) is shown.
wait_opened() {
  local timeout=${1:-15} main=${2:-KOLU - Velmora}
  for _ in $(seq $((timeout * 10))); do
    fresh
    [ -n "$(probe_lines window | awk -F'\t' -v m="$main" '$2 != m && $7 !~ /popup/')" ] && return 0
    [ -n "$KOLU_PID" ] && ! kill -0 "$KOLU_PID" 2>/dev/null && fail "the program ended while waiting for a window"
    sleep 0.1
  done
  fail "nothing opened over \"$main\" within $timeout seconds"
}

# ---- input ----------------------------------------------------------------------------------------

move_to() { xdotool mousemove "$1" "$2"; settle; }

click_at() {
  local button=${3:-1}
  xdotool mousemove "$1" "$2" sleep 0.05 click "$button"
  settle
}

double_click_at() { xdotool mousemove "$1" "$2" sleep 0.05 click --repeat 2 --delay 80 1; settle; }

# xdotool key names, each pressed and released in turn: key alt+m Down Return
key() { xdotool key --delay 60 "$@"; settle; }

# The xdotool key name of a character: a letter or digit as it is, punctuation by its X name.
keysym_of() {
  case "$1" in
    [A-Za-z0-9]) printf '%s\n' "${1,,}" ;;
    '?') echo question ;; '!') echo exclam ;; '&') echo ampersand ;; '.') echo period ;;
    ',') echo comma ;; '-') echo minus ;; '+') echo plus ;; '/') echo slash ;; ' ') echo space ;;
    *) fail "no key name for \"$1\"" ;;
  esac
}

type_text() { xdotool type --delay 40 "$1"; settle; }

# Moves the pointer across a rectangle (x y w h) in steps of the given size (default 40 pixels),
# row by row, with real motion events all the way.
sweep() {
  local x0=$1 y0=$2 w=$3 h=$4 stepsize=${5:-40} x y args=()
  # Off the screen's edge (a control reaching past it) is left out.
  ((x0 < 0)) && { w=$((w + x0)); x0=0; }
  ((y0 < 0)) && { h=$((h + y0)); y0=0; }
  for ((y = y0; y < y0 + h; y += stepsize)); do
    for ((x = x0; x < x0 + w; x += stepsize)); do args+=(mousemove "$x" "$y" sleep 0.005); done
  done
  xdotool "${args[@]}"
  settle
}

# The middle of the control with this text in the active window, else of the first one shown
# (a form's button rather than the one of the same name in the window behind it).
click_control() {
  local at
  at=$(awk -F'\t' -v t="$1" '$1 == "window" { inside = ($7 ~ /(^| )active( |$)/) }
    $1 == "control" && $2 == t && inside { printf "%d %d\n", $3 + $5 / 2, $4 + $6 / 2; exit }' \
    "$KOLU_PROBE_FILE" 2>/dev/null)
  [ -n "$at" ] || at=$(center_of control "$1")
  [ -n "$at" ] || fail "no control \"$1\" is shown"
  # shellcheck disable=SC2086
  click_at $at
}

# Opens a menu-bar entry with a click; with further arguments, clicks the entries of the popups
# that open (a submenu's entry, then an entry of the submenu).
click_menu() {
  local at
  fresh
  at=$(center_of menubar "$1")
  [ -n "$at" ] || fail "no menu-bar entry \"$1\""
  # shellcheck disable=SC2086
  click_at $at
  shift
  local item
  for item in "$@"; do
    wait_menu_item "$item"
    at=$(center_of menuitem "$item")
    # shellcheck disable=SC2086
    click_at $at
  done
}

# Closes whatever windows stand over the main window (message boxes, forms, open menus) with Esc,
# at most n presses (default 6).
dismiss() {
  local n=${1:-6} main=${2:-KOLU - Velmora}
  for _ in $(seq "$n"); do
    fresh
    if [ -z "$(probe_lines window | awk -F'\t' -v m="$main" '$2 != m')" ]; then return 0; fi
    key Escape
  done
  fresh
  [ -z "$(probe_lines window | awk -F'\t' -v m="$main" '$2 != m')" ] || fail "windows still open after $n Esc: $(windows | tr '\n' ',')"
}

# ---- pictures -------------------------------------------------------------------------------------

# A screenshot of the whole screen into $KOLU_SHOTS; fails on a picture of a couple of colours.
shot() {
  local out=$KOLU_SHOTS/$1 colours
  import -window root "$out" || fail "no screenshot $out"
  colours=$(identify -format %k "$out")
  echo "screenshot $out: $colours colours"
  [ "$colours" -gt 8 ] || fail "the screenshot $out is nearly uniform ($colours colours)"
}

# ---- the active window's controls ----------------------------------------------------------------

# The active window's title.
active_title() {
  fresh
  probe_lines window | awk -F'\t' '$7 ~ /(^| )active( |$)/ { print $2; exit }'
}

# The id of the active window's control that has the focus.
focused_id() {
  fresh
  awk -F'\t' '$1 == "window" { inside = ($7 ~ /(^| )active( |$)/) }
    $1 == "control" && inside && $7 ~ /(^| )focus( |$)/ { if (match($7, /id=-?[0-9]+/)) print substr($7, RSTART + 3, RLENGTH - 3); exit }' \
    "$KOLU_PROBE_FILE"
}

# The text of the active window's control with this id.
text_of_id() {
  fresh
  awk -F'\t' -v id="$1" '$1 == "window" { inside = ($7 ~ /(^| )active( |$)/) }
    $1 == "control" && inside && $7 ~ ("(^| )id=" id "( |$)") { print $2; exit }' "$KOLU_PROBE_FILE"
}
