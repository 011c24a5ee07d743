# Sourced by the scenarios after xvfb_drive.sh, with $helper the records_helper program.
#
# hold_copy TABLE SECONDS: a second copy takes the table's file lock and holds it until let_go. It
# says "held" on its output (a pipe read here, for at most SECONDS), then waits at the gate this
# script keeps shut. Whatever ends the script opens the gate, or the end's wait for every job would
# wait for the copy.
hold_copy() {
  exec {hold_gate}>"$KOLU_DATA/hold.lock"
  flock -x "$hold_gate"
  trap 'rc=$?; flock -u "$hold_gate"; (exit "$rc"); _drive_cleanup' EXIT
  mkfifo "$KOLU_WORK/held"
  (cd "$KOLU_DATA" && exec env QT_QPA_PLATFORM=offscreen "$helper" "$KOLU_DATA" hold "$1" \
    {hold_gate}>&- >"$KOLU_WORK/held" 2>"$KOLU_WORK/helper.log") &
  helper_pid=$!
  local said=
  read -r -t "$2" said <>"$KOLU_WORK/held" || :
  [ "$said" = held ] || fail "the second copy did not take the lock: $(cat "$KOLU_WORK/helper.log")"
}
let_go() { flock -u "$hold_gate"; }
