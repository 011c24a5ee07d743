#!/usr/bin/env bash
# One page printed through the system's printer list to a real CUPS server: a private cupsd (its own
# folder and socket) with a cups-pdf queue; the PDF that cups-pdf writes is read back.
#   cups_print.sh <cups_print helper>
# Exit 77 (skipped) when no CUPS server with cups-pdf can run here.
set -uo pipefail
helper=$1
skip() { echo "skipped: $*"; exit 77; }
cupsd=$(command -v cupsd || echo /usr/sbin/cupsd)
backend=/usr/lib/cups/backend/cups-pdf
IFS= read -r ppd < <(ls /usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd /usr/share/ppd/cups-pdf/*.ppd 2>/dev/null)
[ -x "$cupsd" ] && command -v lpadmin >/dev/null || skip "no cupsd or lpadmin"
[ -e "$backend" ] && [ -n "$ppd" ] || skip "no cups-pdf backend"
# CUPS runs a backend that only root may run (as cups-pdf is) as root: a normal user's cupsd cannot.
[ "$(id -u)" = 0 ] || skip "cups-pdf needs a cupsd run by root"

dir=$(mktemp -d /tmp/kolu_cups_XXXXXX)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
chmod 755 "$dir"
mkdir -p "$dir"/{spool,cache,state,tmp,log,ppd}
chgrp lp "$dir/spool" "$dir/tmp" 2>/dev/null && chmod 770 "$dir/spool" "$dir/tmp"
cat > "$dir/cupsd.conf" <<CONF
Listen $dir/cups.sock
LogLevel warn
WebInterface No
Browsing No
<Location />
  Order allow,deny
  Allow all
</Location>
<Location /admin>
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
cat > "$dir/cups-files.conf" <<CONF
ServerRoot $dir
RequestRoot $dir/spool
CacheDir $dir/cache
StateDir $dir/state
TempDir $dir/tmp
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
CONF
"$cupsd" -f -c "$dir/cupsd.conf" -s "$dir/cups-files.conf" >"$dir/log/cupsd.out" 2>&1 &
pid=$!
export CUPS_SERVER=$dir/cups.sock
for _ in $(seq 50); do
  [ -S "$CUPS_SERVER" ] && lpstat -r >/dev/null 2>&1 && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
lpstat -r >/dev/null 2>&1 || { cat "$dir/log/cupsd.out" "$dir/log/error_log" 2>/dev/null; pid=; skip "cupsd did not start"; }
queue=KoluPdf
lpadmin -p "$queue" -v cups-pdf:/ -P "$ppd" -E 2>"$dir/log/lpadmin" || { cat "$dir/log/lpadmin"; skip "no cups-pdf queue"; }
echo "cupsd on $CUPS_SERVER with the queue $queue"

# Where cups-pdf writes: its configured folder, in the home of the job's owner.
home=$(getent passwd "$(id -un)" | cut -d: -f6)
out=$(awk '$1 == "Out" { print $2 }' /etc/cups/cups-pdf.conf 2>/dev/null | tail -n1)
out=${out:-/var/spool/cups-pdf/\$\{USER\}}
out=${out//\$\{HOME\}/$home}
out=${out//\$\{USER\}/$(id -un)}
title=KoluCups$$
QT_QPA_PLATFORM=offscreen "$helper" "$queue" "$title" || { echo "FAILED: the page was not sent"; exit 1; }
pdf=
for _ in $(seq 300); do  # the job done and its file there
  IFS= read -r pdf < <(ls "$out/$title"*.pdf 2>/dev/null)
  [ -n "$pdf" ] && [ -z "$(lpstat -o "$queue" 2>/dev/null)" ] && break
  sleep 0.1
done
[ -n "$pdf" ] || { echo "FAILED: no PDF from cups-pdf in $out"; lpstat -W all; tail -n 20 "$dir/log/error_log"; exit 1; }
echo "cups-pdf wrote $pdf"
trap 'rm -f "$pdf"; cleanup' EXIT
pages=$(pdfinfo "$pdf" | awk '/^Pages:/ { print $2 }')
[ "$pages" = 1 ] || { echo "FAILED: $pages pages"; exit 1; }
# cups-pdf rebuilds the page through PostScript with its own font encoding: the page's four words are
# found as at least four words, and the page carries ink.
words=$(pdftotext "$pdf" - 2>/dev/null | wc -w)
[ "$words" -ge 4 ] || { echo "FAILED: $words words on the page"; exit 1; }
ink=$(pdftoppm -r 40 -gray "$pdf" 2>/dev/null | convert - -format '%[fx:minima<0.5]' info:)
[ "$ink" = 1 ] || { echo "FAILED: the page is blank"; exit 1; }
echo "one page with its text"
