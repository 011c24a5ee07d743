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
#     thumb_at 2 3                        # the list's vertical thumb stands at row 2 of 3
#
# and is registered in a tests.cmake with `kolu_xvfb_scenario(<test name> <script>)`; each scenario
# gets its own X server. Every step fails the scenario (exit 1) when its check fails, after writing
# what went wrong, the program's log, what was on the screen and a screenshot <scenario>-failure.png.
# At exit the program, the X server and the data folder go away.
#
# What is on the screen comes from the program itself: with KOLU_PROBE set, the kit keeps a file that
# lists the shown windows, menu entries and controls with their screen rectangles (probe_lines).
# After each input the driver asks the program, through the X server (a root window property that
# reaches the program after the input), to rewrite that file once it has taken the input (fresh);
# waits ask again until what they wait for shows or their deadline passes.
#
# Other programs (a kit test window): `start_program <binary> [args]` starts one that prints "ready"
# once its window is shown. Settings (environment): KOLU_XVFB_SIZE (default 1280x800),
# KOLU_XVFB_WM (a window manager to run, for example openbox), KOLU_KEEP=1 keeps the data folder.
# Nothing waits a fixed time: each step waits for what it needs (the program's loop turning, a
# window, a line the program printed) against a deadline that only a failure reaches.

set -uo pipefail
# Under pipefail a line fails when any command of its pipe does. A reader that stops early (grep -q,
# head, awk's exit) closes the pipe under a writer that may still be writing, which then dies of
# SIGPIPE although the text was there. A command's output is read whole: grep -q TEXT <<<
# "$(command)", read -r first < <(command), awk's '!n++' for the first line wanted
# (tests/pipe_readers.sh holds every script here to that).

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

# A pause without starting a process: a read that times out on a pipe nobody writes to.
exec {KOLU_NAP_FD}<> <(:)
nap() { read -r -t "$1" -u "$KOLU_NAP_FD"; return 0; }

# Microseconds since the epoch, for deadlines.
now_us() { KOLU_NOW=${EPOCHREALTIME//[!0-9]/}; }

_drive_cleanup() {
  local rc=$? i
  if [ -n "$KOLU_PID" ]; then
    kill "$KOLU_PID" 2>/dev/null
    for ((i = 0; i < 50; i++)); do kill -0 "$KOLU_PID" 2>/dev/null || break; nap 0.02; done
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
  local i
  for ((i = 0; i < 1000; i++)); do
    [ -s "$dfile" ] && break
    kill -0 "$KOLU_XVFB_PID" 2>/dev/null || break
    nap 0.01
  done
  [ -s "$dfile" ] || { cat "$KOLU_WORK/xvfb.log" >&2; fail "Xvfb did not start"; }
  export DISPLAY=":$(head -n1 "$dfile" | tr -d '[:space:]')"
  # Clients connect once the server answers: under load a window manager started at once has
  # found no display.
  for ((i = 0; i < 1000; i++)); do
    xprop -root >/dev/null 2>&1 && break
    kill -0 "$KOLU_XVFB_PID" 2>/dev/null || break
    nap 0.01
  done
  if [ -n "${KOLU_XVFB_WM:-}" ]; then
    # The manager is up once it has named its check window on the root window. Under heavy load
    # it has been seen to find no display although the server answered: it gets three tries.
    local try
    for try in 1 2 3; do
      "$KOLU_XVFB_WM" >"$KOLU_WORK/wm.log" 2>&1 &
      KOLU_WM_PID=$!
      for ((i = 0; i < 500; i++)); do
        grep -q 'window id' <<< "$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null)" && break 2
        kill -0 "$KOLU_WM_PID" 2>/dev/null || break
        nap 0.02
      done
      kill -0 "$KOLU_WM_PID" 2>/dev/null && break
      step "the window manager ended (try $try): $(cat "$KOLU_WORK/wm.log")"
      kill -0 "$KOLU_XVFB_PID" 2>/dev/null || { cat "$KOLU_WORK/xvfb.log" >&2; fail "the X server ended"; }
    done
    kill -0 "$KOLU_WM_PID" 2>/dev/null || { cat "$KOLU_WORK/wm.log" "$KOLU_WORK/xvfb.log" >&2; fail "the window manager ended"; }
    grep -q 'window id' <<< "$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null)" || fail "the window manager did not start"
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
  local until
  now_us; until=$((KOLU_NOW + 60000000))
  while ! compgen -G "$KOLU_WORK/TEMP/*/USER" >/dev/null; do
    kill -0 "$KOLU_PID" 2>/dev/null || fail "the program ended while starting"
    now_us; ((KOLU_NOW < until)) || fail "no session started within 60 seconds"
    nap 0.02
  done
  wait_window "KOLU - Velmora"
  settle
  alive
}

# Starts any window program that prints "ready" once its window is shown.
start_program() {
  start_x
  (exec env QT_QPA_PLATFORM=xcb KOLU_PROBE="$KOLU_PROBE_FILE" "$@" >"$KOLU_LOG" 2>&1) &
  KOLU_PID=$!
  local i
  for ((i = 0; i < 1500; i++)); do
    kill -0 "$KOLU_PID" 2>/dev/null || fail "the program ended while starting"
    grep -q ready "$KOLU_LOG" 2>/dev/null && break
    nap 0.02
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

# The probe's first lines without starting a process: KOLU_TICK and KOLU_SYNC (empty when the
# program answers no sync requests).
_probe_head() {
  local k v
  KOLU_TICK= KOLU_SYNC=
  {
    IFS=$'\t' read -r k v && [ "$k" = tick ] && KOLU_TICK=$v
    IFS=$'\t' read -r k v && [ "$k" = sync ] && KOLU_SYNC=$v
  } 2>/dev/null < "$KOLU_PROBE_FILE"
  return 0
}

# A request's number: tenths of milliseconds since the driver started, so that it grows from one
# request to the next even when they come from subshells.
now_us; KOLU_SYNC_EPOCH=$KOLU_NOW

# Makes the probe file fresh: asks the program to rewrite it once it has taken every input sent so
# far and the loop has turned since (the request travels through the X server behind the input);
# a program that answers no requests, by its next two rewrites. Returns 1 when no answer comes
# within the seconds given (default 5).
fresh() {
  local timeout=${1:-5} until t0 asked
  now_us; until=$((KOLU_NOW + timeout * 1000000))
  _probe_head
  if [ -n "$KOLU_SYNC" ]; then
    asked=$(((KOLU_NOW - KOLU_SYNC_EPOCH) / 100 + 1))
    xprop -root -f _KOLU_PROBE_SYNC 32c -set _KOLU_PROBE_SYNC "$asked" || return 1
    while :; do
      nap 0.005
      _probe_head
      [ -n "$KOLU_SYNC" ] && ((KOLU_SYNC >= asked)) && return 0
      now_us; ((KOLU_NOW < until)) || return 1
    done
  fi
  local rewrites=0
  t0=$KOLU_TICK
  while ((rewrites < 2)); do
    nap 0.02
    _probe_head
    if [ -n "$KOLU_TICK" ] && [ "$KOLU_TICK" != "$t0" ]; then
      rewrites=$((rewrites + 1)) t0=$KOLU_TICK
    fi
    now_us; ((KOLU_NOW < until)) || return 1
  done
}

# The steps below read the probe with the shell's own commands: starting a process costs far more
# than reading the file (tens of milliseconds each on a busy machine).
# _probe_scan KIND TEST: the first line of the kind (any kind when empty) for which the function TEST succeeds, its
# fields (kind text x y w h flags) in KOLU_F for TEST and after; returns 1 when there is none.
_probe_scan() {
  local kind=$1 test=$2 line
  KOLU_LINES=()
  [ -f "$KOLU_PROBE_FILE" ] && mapfile -t KOLU_LINES < "$KOLU_PROBE_FILE"
  for line in "${KOLU_LINES[@]}"; do
    [ -z "$kind" ] || [[ $line == "$kind"$'\t'* ]] || continue
    # A field separator that is not white space, so that an empty text keeps its place.
    IFS=$'\x1f' read -r -a KOLU_F <<< "${line//$'\t'/$'\x1f'}"
    KOLU_F[6]=${KOLU_F[6]-}
    "$test" && return 0
  done
  return 1
}
# Tests for _probe_scan on the wanted text (KOLU_WANT) and the flags.
_text_is() { [ "${KOLU_F[1]-}" = "$KOLU_WANT" ]; }
_active_text_is() { _text_is && [[ " ${KOLU_F[6]} " == *" active "* && ${KOLU_F[6]} != *disabled* ]]; }
_text_is_not() { [ "${KOLU_F[1]-}" != "$KOLU_WANT" ]; }
_opened_over() { _text_is_not && [[ ${KOLU_F[6]} != *popup* ]]; }

# The middle of the probe line in KOLU_F into KOLU_AT: "x y".
_middle() { KOLU_AT="$((KOLU_F[2] + KOLU_F[4] / 2)) $((KOLU_F[3] + KOLU_F[5] / 2))"; }

# The middle of the first probe line of a kind with a text: "x y", or nothing.
center_of() {
  KOLU_WANT=$2
  _probe_scan "$1" _text_is || return 0
  _middle
  echo "$KOLU_AT"
}

window_shown() { KOLU_WANT=$1; _probe_scan window _text_is; }

# The titles of the shown windows other than popup menus, one a line.
windows() { probe_lines window | awk -F'\t' '$7 !~ /popup/ { print $2 }'; }

# One turn of a wait: the probe made fresh (or a short pause while the program does not answer).
_wait_turn() { fresh 2 || nap 0.02; }

# The waits' limits are failure bounds only: a loaded machine answers late, a passing wait never
# sits them out.
wait_window() {
  local title=$1 timeout=${2:-30} until
  now_us; until=$((KOLU_NOW + timeout * 1000000))
  while ! window_shown "$title"; do
    [ -n "$KOLU_PID" ] && ! kill -0 "$KOLU_PID" 2>/dev/null && fail "the program ended while waiting for \"$title\""
    now_us; ((KOLU_NOW < until)) || fail "no window \"$title\" within $timeout seconds"
    _wait_turn
  done
}

wait_gone() {
  local title=$1 timeout=${2:-30} until
  now_us; until=$((KOLU_NOW + timeout * 1000000))
  fresh 2
  while window_shown "$title"; do
    now_us; ((KOLU_NOW < until)) || fail "the window \"$title\" is still shown after $timeout seconds"
    _wait_turn
  done
}

# Waits until the window with this title is the active one and takes input (not disabled).
wait_active() {
  local title=$1 timeout=${2:-30} until
  now_us; until=$((KOLU_NOW + timeout * 1000000))
  fresh 2
  KOLU_WANT=$title
  while ! _probe_scan window _active_text_is; do
    now_us; ((KOLU_NOW < until)) ||
      fail "the window \"$title\" is not active and enabled: $(probe_lines window "$title" | cut -f7)"
    _wait_turn
  done
}

# Tries a command (a function or a pipeline in a string for eval) until it succeeds, the probe made
# fresh before each try; returns 1 when the seconds pass first: poll SECONDS COMMAND...
poll() {
  local timeout=$1 until
  shift
  now_us; until=$((KOLU_NOW + timeout * 1000000))
  while :; do
    fresh 2 || nap 0.02
    eval "$@" && return 0
    now_us; ((KOLU_NOW < until)) || return 1
  done
}

# Waits until a popup menu holding the entry is open.
wait_menu_item() {
  local text=$1 until
  now_us; until=$((KOLU_NOW + 5000000))
  KOLU_WANT=$text
  while ! _probe_scan menuitem _text_is; do
    kill -0 "$KOLU_PID" 2>/dev/null || fail "the program ended while waiting for the menu entry \"$text\""
    now_us; ((KOLU_NOW < until)) || fail "no open menu shows \"$text\""
    _wait_turn
  done
}

# ---- checks ---------------------------------------------------------------------------------------

# The program still runs and its event loop answers (the probe keeps being rewritten).
alive() {
  kill -0 "$KOLU_PID" 2>/dev/null || fail "the program has ended"
  fresh || { kill -0 "$KOLU_PID" 2>/dev/null || fail "the program has ended"; fresh || fail "the program does not answer"; }
}

# After an input: the program has taken it and its loop has turned since (the probe made fresh),
# so what it changed is on the screen. A program that no longer answers is left to the next check.
settle() { fresh; return 0; }

# Waits until a window other than the main one (a form, a dialog, a message box; not a popup
# menu) is shown.
wait_opened() {
  local timeout=${1:-30} main=${2:-KOLU - Velmora} until
  now_us; until=$((KOLU_NOW + timeout * 1000000))
  fresh 2
  KOLU_WANT=$main
  while ! _probe_scan window _opened_over; do
    [ -n "$KOLU_PID" ] && ! kill -0 "$KOLU_PID" 2>/dev/null && fail "the program ended while waiting for a window"
    now_us; ((KOLU_NOW < until)) || fail "nothing opened over \"$main\" within $timeout seconds"
    _wait_turn
  done
}

# The archive maintenance from the menu (Servizio / Manutenzione archivi), its question answered
# with a key (Escape: no; Return: yes, then the wait box), a picture of the question when a name
# is given; the main window must be active again and the program answering.
answer_maintenance() {
  click_menu "Servizio" "Manutenzione archivi"
  wait_window "Attenzione"
  [ -z "${2:-}" ] || shot "$2"
  key "$1"
  wait_gone "Attenzione" 60
  wait_gone "Attendere" 60
  wait_active "KOLU - Velmora"
  alive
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
    for ((x = x0; x < x0 + w; x += stepsize)); do args+=(mousemove "$x" "$y" sleep 0.002); done
  done
  xdotool "${args[@]}"
  settle
}

# The middle of the control with this text in the active window, else of the first one shown
# (a form's button rather than the one of the same name in the window behind it).
click_control() {
  KOLU_WANT=$1 KOLU_INSIDE=0
  if _probe_scan '' _control_in_active || _probe_scan control _text_is; then
    _middle
  else
    fail "no control \"$1\" is shown"
  fi
  # shellcheck disable=SC2086
  click_at $KOLU_AT
}
# Over all lines: a control with the wanted text in the active window.
_control_in_active() {
  case ${KOLU_F[0]} in
    window) [[ " ${KOLU_F[6]} " == *" active "* ]] && KOLU_INSIDE=1 || KOLU_INSIDE=0; return 1 ;;
    control) ((KOLU_INSIDE)) && _text_is ;;
    *) return 1 ;;
  esac
}

# Opens a menu-bar entry with a click; with further arguments, clicks the entries of the popups
# that open (a submenu's entry, then an entry of the submenu).
click_menu() {
  fresh
  KOLU_WANT=$1
  _probe_scan menubar _text_is || fail "no menu-bar entry \"$1\""
  _middle
  # shellcheck disable=SC2086
  click_at $KOLU_AT
  shift
  local item
  for item in "$@"; do
    wait_menu_item "$item"
    _middle
    # shellcheck disable=SC2086
    click_at $KOLU_AT
  done
}

# Closes whatever windows stand over the main window (message boxes, forms, open menus) with Esc,
# at most n presses (default 6).
dismiss() {
  local n=${1:-6} main=${2:-KOLU - Velmora} i
  fresh
  for ((i = 0; i < n; i++)); do
    KOLU_WANT=$main
    _probe_scan window _text_is_not || return 0
    key Escape
  done
  KOLU_WANT=$main
  ! _probe_scan window _text_is_not || fail "windows still open after $n Esc: $(windows | tr '\n' ',')"
}

# ---- pictures -------------------------------------------------------------------------------------

# A screenshot of the whole screen into $KOLU_SHOTS; fails on a picture of a couple of colours.
# A window the program has shown may reach the screen later (a window manager maps it in its own
# time): a blank picture is taken again until the deadline, which only a failure reaches.
shot() {
  local out=$KOLU_SHOTS/$1 colours until
  now_us; until=$((KOLU_NOW + 30000000))
  while :; do
    import -window root "$out" || fail "no screenshot $out"
    colours=$(identify -format %k "$out")
    [ "$colours" -gt 8 ] && break
    now_us; ((KOLU_NOW < until)) || fail "the screenshot $out is nearly uniform ($colours colours)"
    _wait_turn
  done
  echo "screenshot $out: $colours colours"
}

# ---- the active window's controls ----------------------------------------------------------------

# The active window's title.
active_title() {
  fresh
  probe_lines window | awk -F'\t' '$7 ~ /(^| )active( |$)/ && !n++ { print $2 }'
}

# The id of the active window's control that has the focus.
focused_id() {
  fresh
  awk -F'\t' '$1 == "window" { inside = ($7 ~ /(^| )active( |$)/) }
    $1 == "control" && inside && $7 ~ /(^| )focus( |$)/ { if (match($7, /id=-?[0-9]+/)) print substr($7, RSTART + 3, RLENGTH - 3); exit }' \
    "$KOLU_PROBE_FILE"
}

# Checks the vertical scroll bar of the active window's control with id $3 (default 101, a list's
# grid): its thumb, where the probe says it is drawn, stands at row $1's place among $2 rows (its top
# (k-1)/(n-1) of the way down the room the track leaves it, within a pixel), and on the screen it
# is darker than the track beside it, so that it reads as the thumb.
thumb_at() {
  local k=$1 n=$2 id=${3:-101} flags tx ty th y w h want free grey
  fresh
  flags=$(awk -F'\t' -v id="$id" '$1 == "window" { inside = ($7 ~ /(^| )active( |$)/) }
    $1 == "control" && inside && $7 ~ ("(^| )id=" id "( |$)") { print $7; exit }' "$KOLU_PROBE_FILE")
  [[ $flags =~ vtrack=([0-9]+),([0-9]+),[0-9]+,([0-9]+) ]] || fail "no vertical bar on control $id: $flags"
  tx=${BASH_REMATCH[1]} ty=${BASH_REMATCH[2]} th=${BASH_REMATCH[3]}
  [[ $flags =~ vthumb=[0-9]+,([0-9]+),([0-9]+),([0-9]+) ]] || fail "no thumb on the bar of control $id: $flags"
  y=${BASH_REMATCH[1]} w=${BASH_REMATCH[2]} h=${BASH_REMATCH[3]}
  want=$((ty + ((k - 1) * (th - h) + (n - 1) / 2) / (n - 1)))
  ((y >= want - 1 && y <= want + 1)) ||
    fail "row $k of $n: the thumb's top at $y, expected $want (track $ty to $((ty + th - 1)), thumb $h high)"
  # The middle of the larger stretch of track beside the thumb.
  if ((y - ty > ty + th - y - h)); then free=$(((ty + y) / 2)); else free=$(((y + h + ty + th) / 2)); fi
  import -window root "$KOLU_WORK/thumb.png" || fail "no screenshot"
  read -r grey[0] grey[1] < <(convert "$KOLU_WORK/thumb.png" -format \
    "%[fx:int(255*p{$((tx + w / 2)),$((y + h / 2))}.intensity)] %[fx:int(255*p{$((tx + w / 2)),$free}.intensity)]" info:)
  ((grey[0] + 20 < grey[1])) || fail "row $k of $n: the thumb (grey ${grey[0]}) is not darker than its track (${grey[1]})"
}

# The text of the active window's control with this id.
text_of_id() {
  fresh
  awk -F'\t' -v id="$1" '$1 == "window" { inside = ($7 ~ /(^| )active( |$)/) }
    $1 == "control" && inside && $7 ~ ("(^| )id=" id "( |$)") { print $2; exit }' "$KOLU_PROBE_FILE"
}
