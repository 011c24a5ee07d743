#!/usr/bin/env bash
# The backup as a user meets it: "Salvataggio dati..." from the "Servizio" menu while another copy
# of the program holds the productions table locked (the backup waits behind the busy box, then
# completes), and again with a damaged table (saved as it is and named in the closing message).
# Argument: the core tests' second copy of the program (core_helper).
source "${KOLU_DRIVE:-$(dirname "$0")/../xvfb_drive.sh}"
helper=$(readlink -f "$1")

start_kolu
read -r session < <(compgen -G "$KOLU_WORK/TEMP/*/USER")
session=$(dirname "$session")

step "Servizio / Salvataggio dati..."
click_menu "Servizio" "Salvataggio dati..."
wait_window "Salvataggio dati"
shot backup_dialog.png

step "another copy locks the productions table until the busy box has shown; the proposed name accepted"
# The other copy holds the table until this opens the gate it waits at (see tests/gate.h), and
# lets go however this ends.
exec {release}>"$KOLU_DATA/PRODUZIO.release"
flock -x "$release"
(cd "$KOLU_DATA" && exec "$helper" "$KOLU_DATA" holdlock PRODUZIO file gate {release}>&-) &
trap 'rc=$?; flock -u "$release"; (exit $rc); _drive_cleanup' EXIT
poll 60 '[ -e "$KOLU_DATA/PRODUZIO.ready" ]' || :
[ -e "$KOLU_DATA/PRODUZIO.ready" ] || fail "the other copy did not lock the table"
# Sent without waiting for the program to settle: it turns no loop while it waits for the lock.
xdotool key Return
# Past the silent 3 seconds the busy box shows (the program handles no input while it waits).
wait_window "Attendere" 60
shot backup_busy.png
[ -z "$(compgen -G "$KOLU_DATA/*.ZIP")" ] || fail "the archive was written while the table was locked"
flock -u "$release"
wait_window "Attenzione" 30
shot backup_done.png
key Return
wait_gone "Attenzione"
wait_active "KOLU - Velmora"
alive
read -r archive < <(compgen -G "$KOLU_DATA/*.ZIP")
[ -n "$archive" ] || fail "no archive written"
grep -q "PRODUZIO.DBF" <<< "$(unzip -l "$archive")" || fail "the archive holds no PRODUZIO.DBF"
unzip -tq "$archive" >/dev/null || fail "the archive does not test whole"
[ "$(ls -A "$session")" = USER ] || fail "the session folder keeps: $(ls -A "$session")"

step "a damaged table: saved as it is, the others as usual, and named when the backup ends"
rm -f "$archive"
printf '\x07' | dd of="$KOLU_DATA/MAGPRIM.DBF" bs=1 seek=10 conv=notrunc status=none
click_menu "Servizio" "Salvataggio dati..."
wait_window "Salvataggio dati"
key Return
wait_window "Attenzione" 30
shot backup_damaged.png
key Return
wait_gone "Attenzione"
wait_active "KOLU - Velmora"
alive
read -r archive < <(compgen -G "$KOLU_DATA/*.ZIP")
[ -n "$archive" ] || fail "no archive written"
unzip -p "$archive" MAGPRIM.DBF | cmp -s - "$KOLU_DATA/MAGPRIM.DBF" || fail "the damaged table is not saved as it is"
grep -q "PRODUZIO.DBF" <<< "$(unzip -l "$archive")" || fail "the archive holds no PRODUZIO.DBF"
[ "$(ls -A "$session")" = USER ] || fail "the session folder keeps: $(ls -A "$session")"
