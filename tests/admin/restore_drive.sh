#!/usr/bin/env bash
# The restore as a user meets it: "Servizio" / "Ripristino dati...", the question, the open dialog
# with a typed archive name. An archive whose PRODUZIO.DBF is damaged is refused with the engine's
# message and changes nothing; a second restore in the same session, from a good archive, completes.
source "${KOLU_DRIVE:-$(dirname "$0")/../xvfb_drive.sh}"

# The file dialog answers with the host's own paths: drive C: is the root here, as it is for a user.
start_kolu KOLU_DRIVES=C=/ TEMP="C:$(echo "$KOLU_WORK/TEMP" | tr / '\\')"

# The archives: the program's own tables (good), and the same with PRODUZIO.DBF garbage (bad).
python3 - "$KOLU_DATA" "$KOLU_WORK" <<'PY'
import sys, zipfile, pathlib
data, work = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
tables = sorted(p for p in data.iterdir() if p.suffix.upper() == ".DBF")
with zipfile.ZipFile(work / "good.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for p in tables:
        z.write(p, p.name)
with zipfile.ZipFile(work / "bad.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for p in tables:
        z.writestr(p.name, b"\xee" * 3000 if p.name == "PRODUZIO.DBF" else p.read_bytes())
PY
before=$(cd "$KOLU_DATA" && find . -type f | sort | xargs sha1sum)

# Runs "Ripristino dati..." up to the message that ends it, choosing the archive by its typed name.
restore_from() {
  click_menu "Servizio" "Ripristino dati..."
  wait_window "Attenzione"
  shot "restore_question.png"
  key Return
  wait_window "Ripristina dati da"
  shot "restore_dialog.png"
  type_text "$KOLU_WORK/$1"
  key Return
  wait_gone "Ripristina dati da" 30
  wait_window "Attenzione" 120
}

step "a damaged table in the archive"
restore_from bad.zip
shot restore_refused.png
key Return
wait_gone "Attenzione" 30
# Nothing follows the refusal: no maintenance, no "Ripristino completato.". The program answers two
# sync requests, so its loop has turned twice since the box went: what the refusal would post by then
# would be on the screen.
fresh 30 && fresh 30 || fail "the program did not answer after the refusal"
! window_shown "Attenzione" && ! window_shown "Attendere" || fail "a window followed the refusal: $(windows | tr '\n' ',')"
wait_active "KOLU - Velmora"
after=$(cd "$KOLU_DATA" && find . -type f | sort | xargs sha1sum)
[ "$before" = "$after" ] || fail "the refused restore changed the data folder"
alive

step "a second restore in the same session"
restore_from good.zip
shot restore_completed.png
key Return
wait_gone "Attenzione" 30
wait_active "KOLU - Velmora"
alive
after=$(cd "$KOLU_DATA" && find . -type f -name '*.DBF' | sort | xargs sha1sum)
[ "$after" = "$(cd "$KOLU_DATA" && echo "$before" | grep '\.DBF$')" ] || fail "the restored tables differ from the archive's"
