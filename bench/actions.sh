#!/usr/bin/env bash
# The program's own actions timed as a user feels them: the real program (build/bin/KOLU) on a
# virtual X server, driven with real X input (xdotool), on a data folder of 100 rows and one of
# 300,000 rows (bench/actions_data.cpp writes them; the large one is about 100 MB). For each action,
# the time from the input to its result on the screen and in the files, and the device flushes it
# made:
#   start-up            the program started, until its main window is active and the session open
#   productions list    a click on the tool bar's "Produzioni", until the list is active
#   usage row saved     a click on "Conferma" of a new consumable of a phase, until the form is gone,
#                       the phase's list is active, the row is in MATCONS.DBF and the stock moved
#   phase deleted       Enter on "Confermi la cancellazione?" of a phase, until the phases list is
#                       active and the phase, its machines, materials, labour, breakdown and the
#                       breakdown's materials are flagged deleted in their tables
#   maintenance         Enter on the question of "Manutenzione archivi" (menu "Servizio"), until the
#                       main window is active alone, every index file is written anew and the deleted
#                       phases are packed out of FASI.DBF
#
# Method. The program's kit rewrites the probe file (KOLU_PROBE: its windows and controls) every
# KOLU_PROBE_MS milliseconds from its event loop; a poller hands the input to an xdotool that runs
# all along (its commands read from a pipe, so its start-up is not inside the figure), then reads the
# probe and the table files every millisecond. A result
# is seen at most one probe step plus one poll after it is there: the time printed is the time seen
# less that granularity (the time seen is printed too). Each action is timed three times; the best
# round is printed. The program runs under strace restricted to the flush calls (fsync, fdatasync,
# sync_file_range, msync, syncfs; seccomp keeps every other call untraced), which gives the program's
# own flushes and the time spent in them; the device flushes are the flush counters of
# /proc/diskstats for the disk that holds the data folder (the whole machine's flushes of that disk:
# on a shared machine they include other programs' flushes). "beyond flushes" is the time less the
# time the program spent in its flush calls. Goals: 150 ms or less beyond flushes, and the same at
# 300,000 rows as at 100 (within 20% or 10 ms).
#
# Usage: bash bench/actions.sh [rows...]      (default: 100 300000)
# Screenshots of each step go to build/bench/actions/<rows>/; with KOLU_ACTIONS_PROFILE set to an
# action's name ("phase deleted"), perf records each of its rounds there too.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${KOLU_BIN:-$top/build/bin}
[ -x "$bin/KOLU" ] && [ -x "$bin/actions_data" ] || { echo "build the project first (bash scripts/build.sh)" >&2; exit 1; }
for tool in Xvfb xdotool strace python3 import; do
  command -v "$tool" >/dev/null || { echo "actions: $tool is not installed, nothing measured" >&2; exit 1; }
done

if [ "${1:-}" != --one ]; then
  sizes=("$@")
  ((${#sizes[@]})) || sizes=(100 300000)
  results=$(mktemp /tmp/kolu_actions_XXXXXX)
  for n in "${sizes[@]}"; do
    bash "$0" --one "$n" "$results" || { echo "actions: the run on $n rows failed" >&2; rm -f "$results"; exit 1; }
  done
  python3 - "$results" <<'EOF'
import sys
rows = [l.rstrip('\n').split('\t') for l in open(sys.argv[1]) if l.strip()]
order, by = [], {}
for r in rows:
    n, name = int(r[0]), r[1]
    if name not in order: order.append(name)
    by[(name, n)] = r
sizes = sorted({int(r[0]) for r in rows})
print()
print('Method: xdotool gives the input; a poller reads the program\'s probe file (its windows, rewritten')
print('every few milliseconds from its event loop) and the table files every millisecond until the result')
print('is there; "time" is the time seen less one probe step and one poll (the granularity), best of')
print('three rounds. "flushes": the program\'s own flush calls (strace: fsync, fdatasync, sync_file_range,')
print('msync, syncfs) and the time in them; "device fl.": flush requests the disk holding the data folder')
print('completed meanwhile (/proc/diskstats; the whole machine\'s, "none" where the kernel gives none);')
print('"beyond": time less the program\'s flush time.')
print()
print('%-20s %8s %9s %9s %10s %11s %11s  %s' % ('action', 'rows', 'time ms', 'seen ms', 'flushes', 'device fl.', 'beyond ms', 'goal'))
failed = []
for name in order:
    base = None
    for n in sizes:
        r = by.get((name, n))
        if not r: continue
        t, seen, fl, flms, dev, devms, beyond = float(r[2]), float(r[3]), int(r[4]), float(r[5]), r[6], r[7], float(r[8])
        verdict = []
        if beyond > 150: verdict.append('over 150 ms')
        if base is None: base = beyond
        elif beyond > max(base * 1.2, base + 10): verdict.append('%.1fx the %d-row time' % (beyond / max(base, 0.1), sizes[0]))
        ok = 'met' if not verdict else 'NOT met: ' + ', '.join(verdict)
        if verdict: failed.append('%s at %d rows' % (name, n))
        print('%-20s %8d %9.1f %9.1f %4d %5.1fms %4s %6s %11.1f  %s' % (name, n, t, seen, fl, flms, dev, devms, beyond, ok))
print()
same = '; the same at %d rows as at %d' % (sizes[-1], sizes[0]) if len(sizes) > 1 else ''
print('goals (150 ms or less beyond flushes%s): %s' % (same, 'all met' if not failed else 'not met for ' + '; '.join(failed)))
EOF
  rm -f "$results"
  exit 0
fi

# ---- one data folder --------------------------------------------------------------------------------
rows=$2 results=$3
: "${KOLU_PROBE_MS:=5}"
POLL_MS=1
rounds=3
KOLU=$bin/KOLU
KOLU_SHOTS=$top/build/bench/actions/$rows
source "$top/tests/xvfb_drive.sh"
# The probe, rewritten every few milliseconds, lives in memory: replacing a file on the data folder's
# disk that often would start the disk's write-back behind the program's back.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  KOLU_PROBE_DIR=$(mktemp -d /dev/shm/kolu_probe_XXXXXX)
  KOLU_PROBE_FILE=$KOLU_PROBE_DIR/probe
fi
KOLU_STRACE_PID= KOLU_XDO_PID=
_actions_cleanup() {
  local rc=$?
  [ -n "$KOLU_PID" ] && kill "$KOLU_PID" 2>/dev/null
  [ -n "$KOLU_STRACE_PID" ] && kill "$KOLU_STRACE_PID" 2>/dev/null
  exec 7>&-
  [ -n "$KOLU_XDO_PID" ] && kill "$KOLU_XDO_PID" 2>/dev/null
  [ -n "${KOLU_PROBE_DIR:-}" ] && rm -rf "$KOLU_PROBE_DIR"
  # the harness's own clean-up ends the X server and removes the work folder
  (exit "$rc")
  _drive_cleanup
}
trap _actions_cleanup EXIT

echo "== $rows rows"
start_x
step "writing the data folder"
mkdir -p "$KOLU_WORK/TEMP"
KOLU_DATA=$KOLU_WORK/DATI
QT_QPA_PLATFORM=offscreen "$bin/actions_data" "$KOLU_DATA" "$rows" 2>/dev/null || fail "the data folder was not written"
windows_log=$KOLU_WORK/windows.tsv
: > "$windows_log"

# The poller: starts a command (xdotool, or the program), then polls every millisecond until every
# condition holds; writes "t0 t1 seen device-flushes device-flush-ms" to the windows log and prints
# the time seen. Conditions (arguments after --when):
#   active:TITLE      a window of this title is the active one and enabled
#   gone:TITLE        no window of this title is shown
#   only:TITLE        no window but this one is shown (popup menus aside)
#   count:TABLE:N     the table's header counts N records
#   deleted:TABLE:R   record R is flagged deleted
#   field:TABLE:R:FIELD:TEXT   record R's field holds this text (trailing blanks aside)
#   changed:TABLE:R:FIELD      record R's field differs from what it held before the input
#   newer:PATTERN     every file of the data folder matching the pattern was written after the input
#   exists:PATTERN    a file matches the pattern (relative to the work folder)
cat > "$KOLU_WORK/timed.py" <<'EOF'
import fnmatch, glob, os, struct, subprocess, sys, time

args = sys.argv[1:]
name, probe, data, work, log, step_ms, poll_ms = args[:7]
rest = args[7:]
split = rest.index('--')
whens = rest[:split]
cmd = rest[split + 1:]
launch = cmd and cmd[0] == 'launch'
if launch: cmd = cmd[1:]
step, poll = float(step_ms) / 1000, float(poll_ms) / 1000

def disk():
    # the flush counters of the disk holding the data folder
    st = os.stat(data)
    maj, mnr = os.major(st.st_dev), os.minor(st.st_dev)
    try:
        dev = os.path.basename(os.path.realpath('/sys/dev/block/%d:%d' % (maj, mnr)))
        if os.path.exists('/sys/dev/block/%d:%d/partition' % (maj, mnr)):
            dev = os.path.basename(os.path.dirname(os.path.realpath('/sys/dev/block/%d:%d' % (maj, mnr))))
        for line in open('/proc/diskstats'):
            f = line.split()
            if f[2] == dev and len(f) >= 20:
                return int(f[18]), int(f[19])
    except OSError:
        pass
    return None

def probe_lines():
    try:
        with open(probe, encoding='utf-8', errors='replace') as f:
            return [l.rstrip('\n').split('\t') for l in f]
    except OSError:
        return []

def tick(lines):
    for l in lines:
        if l[0] == 'tick': return int(l[1])
    return 0

def table(t):
    with open(os.path.join(data, t + '.DBF'), 'rb') as f:
        head = f.read(32)
        count, hlen, rlen = struct.unpack_from('<IHH', head, 4)
        fields, off = {}, 1
        while True:
            d = f.read(32)
            if not d or d[0] == 0x0D: break
            fields[d[:11].split(b'\0')[0].decode()] = (off, d[16])
            off += d[16]
    return count, hlen, rlen, fields

def record(t, r):
    count, hlen, rlen, fields = table(t)
    if r > count: return None, fields
    with open(os.path.join(data, t + '.DBF'), 'rb') as f:
        f.seek(hlen + (r - 1) * rlen)
        return f.read(rlen), fields

def field(t, r, name):
    rec, fields = record(t, r)
    if rec is None: return None
    off, width = fields[name]
    return rec[off:off + width].decode('cp1252').rstrip()

before = {}
for w in whens:
    k = w.split(':')
    if k[0] == 'changed': before[w] = field(k[1], int(k[2]), k[3])

def holds(w, lines, t0_ns):
    k = w.split(':', 1)
    kind, a = k[0], k[1]
    wins = [l for l in lines if l[0] == 'window']
    if kind == 'active':
        return any(l[1] == a and 'active' in l[6].split() and 'disabled' not in l[6].split() for l in wins)
    if kind == 'gone':
        return not any(l[1] == a for l in wins)
    if kind == 'only':
        shown = [l[1] for l in wins if 'popup' not in l[6].split()]
        return shown == [a]
    p = a.split(':')
    try:
        if kind == 'count': return table(p[0])[0] == int(p[1])
        if kind == 'deleted':
            rec, _ = record(p[0], int(p[1]))
            return rec is not None and rec[:1] == b'*'
        if kind == 'field': return field(p[0], int(p[1]), p[2]) == p[3]
        if kind == 'changed': return field(p[0], int(p[1]), p[2]) != before[w]
        if kind == 'newer':
            files = [n for n in os.listdir(data) if fnmatch.fnmatch(n, a)]
            # file times come from the kernel's coarse clock, a tick behind
            return files and all(os.stat(os.path.join(data, n)).st_mtime_ns >= t0_ns - 20_000_000 for n in files)
        if kind == 'exists': return bool(glob.glob(os.path.join(work, a)))
    except (OSError, KeyError, ValueError, struct.error):
        return False
    raise SystemExit('unknown condition ' + w)

tick0 = tick(probe_lines())
d0 = disk()
t0_ns = time.time_ns()
c0 = time.perf_counter()
if launch:
    out = open(os.path.join(work, 'program.log'), 'ab')
    proc = subprocess.Popen(cmd, cwd=data, stdout=out, stderr=subprocess.STDOUT)
    print(proc.pid, file=open(os.path.join(work, 'launched.pid'), 'w'))
else:
    # one line to the xdotool that runs all along: the input leaves within a tenth of a millisecond
    with open(os.path.join(work, 'xdo'), 'w') as f:
        f.write(' '.join(cmd) + '\n')
seen = None
deadline = c0 + 600
while time.perf_counter() < deadline:
    lines = probe_lines()
    if tick(lines) > tick0 and all(holds(w, lines, t0_ns) for w in whens):
        seen = time.perf_counter() - c0
        break
    time.sleep(poll)
t1_ns = time.time_ns()
d1 = disk()
if seen is None:
    print('no result within 600 s: ' + ' '.join(whens), file=sys.stderr)
    sys.exit(1)
dev = '%d %d' % (d1[0] - d0[0], d1[1] - d0[1]) if d0 and d1 else 'none none'
with open(log, 'a') as f:
    f.write('%s\t%d\t%d\t%.3f\t%s\n' % (name, t0_ns, t1_ns, seen * 1000, dev.replace(' ', '\t')))
print('%.1f' % (seen * 1000))
EOF

# timed NAME CONDITIONS... -- COMMAND: one timed input; prints the time seen.
timed() {
  local name=$1 ms
  shift
  local whens=()
  while [ "$1" != -- ]; do whens+=("$1"); shift; done
  # KOLU_ACTIONS_PROFILE=<action> records where the program spends that action's rounds (perf).
  local perf=
  if [ "${KOLU_ACTIONS_PROFILE:-}" = "$name" ] && [ -n "$KOLU_PID" ] && command -v perf >/dev/null; then
    perf record -q -F 2000 --call-graph dwarf,32768 -p "$KOLU_PID" -o "$KOLU_SHOTS/${name// /_}.$KOLU_PERF_N.perf" 2>/dev/null &
    perf=$!
    sleep 0.3
  fi
  ms=$(python3 "$KOLU_WORK/timed.py" "$name" "$KOLU_PROBE_FILE" "$KOLU_DATA" "$KOLU_WORK" "$windows_log" \
       "$KOLU_PROBE_MS" "$POLL_MS" "${whens[@]}" "$@") || fail "$name: no result"
  if [ -n "$perf" ]; then kill -INT "$perf"; wait "$perf"; KOLU_PERF_N=$((KOLU_PERF_N + 1)); fi
  step "$name: seen after $ms ms"
}
KOLU_PERF_N=0

# The middle of a control of the active window: "x y".
control_at() {
  fresh
  awk -F'\t' -v t="$1" '$1 == "window" { inside = ($7 ~ /(^| )active( |$)/) }
    $1 == "control" && $2 == t && inside { printf "%d %d\n", $3 + $5 / 2, $4 + $6 / 2; exit }' "$KOLU_PROBE_FILE"
}

# Points at a control (untimed), then times the click on it.
timed_click() {
  local name=$1 control=$2 at
  shift 2
  at=$(control_at "$control")
  [ -n "$at" ] || fail "no control \"$control\" in the active window"
  # shellcheck disable=SC2086
  move_to $at
  timed "$name" "$@" -- click 1
}

# The program, under strace for its flush calls, started by the poller.
launch_kolu() {
  local name=$1 n=$2
  rm -rf "$KOLU_WORK/TEMP" && mkdir -p "$KOLU_WORK/TEMP"
  rm -f "$KOLU_PROBE_FILE"
  timed "$name" "active:KOLU - Velmora" "exists:TEMP/*/USER" -- launch \
    strace -f -qq --seccomp-bpf -T -ttt -e trace=fsync,fdatasync,sync_file_range,msync,syncfs,sync \
    -o "$KOLU_WORK/strace.$n" \
    env KOLU_DRIVES="C=$KOLU_WORK" TEMP='C:\TEMP' QT_QPA_PLATFORM=xcb KOLU_PROBE="$KOLU_PROBE_FILE" \
    KOLU_PROBE_MS="$KOLU_PROBE_MS" "$KOLU"
  KOLU_STRACE_PID=$(cat "$KOLU_WORK/launched.pid")
  read -r KOLU_PID < <(ps --ppid "$KOLU_STRACE_PID" -o pid=)
  [ -n "$KOLU_PID" ] || fail "the program is not running under strace"
  settle
}

stop_kolu() {
  kill "$KOLU_PID" 2>/dev/null
  for _ in $(seq 100); do kill -0 "$KOLU_STRACE_PID" 2>/dev/null || break; sleep 0.05; done
  wait "$KOLU_STRACE_PID" 2>/dev/null
  KOLU_PID= KOLU_STRACE_PID=
}

# The xdotool that gives the timed inputs reads its commands from a pipe; it is started and has
# connected to the X server before the first timed input.
mkfifo "$KOLU_WORK/xdo"
xdotool - < "$KOLU_WORK/xdo" > "$KOLU_WORK/xdo.log" 2>&1 &
KOLU_XDO_PID=$!
exec 7> "$KOLU_WORK/xdo"
echo getmouselocation >&7
for _ in $(seq 100); do [ -s "$KOLU_WORK/xdo.log" ] && break; sleep 0.05; done
[ -s "$KOLU_WORK/xdo.log" ] || fail "the timing xdotool does not answer"

step "start-up: a first start, then $rounds timed"
launch_kolu "first start" 0
shot startup.png
stop_kolu
for r in $(seq "$rounds"); do
  launch_kolu "start-up" "$r"
  ((r < rounds)) && stop_kolu
done

step "the productions list"
for r in $(seq "$rounds"); do
  timed_click "productions list" "Produzioni" "active:Produzioni"
  ((r == 1)) && shot produzioni.png
  key Escape
  wait_gone "Produzioni"
  wait_active "KOLU - Velmora"
done

step "usage rows saved: consumables of the phase ARATURA of GRANO"
click_control "Produzioni"
wait_active "Produzioni"
key Return
wait_active "GRANO"
click_control "Materiali di consumo"
wait_active "ARATURA"
shot matcons_list.png
count=$(python3 -c 'import struct,sys; print(struct.unpack("<I", open(sys.argv[1],"rb").read()[4:8])[0])' "$KOLU_DATA/MATCONS.DBF")
for r in $(seq "$rounds"); do
  click_control "Aggiungi"
  wait_active "Aggiungi"
  key Down
  key Tab
  type_text "3"
  ((r == 1)) && shot matcons_add.png
  count=$((count + 1))
  timed_click "usage row saved" "Conferma" "gone:Aggiungi" "active:ARATURA" "count:MATCONS:$count" \
    "field:MATCONS:$count:MATERIALE:GASOLIO" "field:MATCONS:$count:QUANTITA:   3" "changed:MAGCONS:1:GIACENZA"
  ((r == 1)) && shot matcons_saved.png
done
key Escape
wait_gone "ARATURA"
wait_active "GRANO"

step "phases deleted with their rows: CONCIMAZIONE, IRRIGAZIONE, SEMINA"
key Down
for f in 2 3 4; do
  click_control "Elimina"
  wait_active "Attenzione"
  ((f == 2)) && shot fase_elimina.png
  # Each of phases 1 to 4 has two rows in every resource table and breakdown f with two materials.
  timed "phase deleted" "gone:Attenzione" "active:GRANO" "deleted:FASI:$f" \
    "deleted:MACCHINE:$((2 * f - 1))" "deleted:MACCHINE:$((2 * f))" "deleted:MATCONS:$((2 * f))" \
    "deleted:MATPRIM:$((2 * f))" "deleted:MANOD:$((2 * f))" "deleted:GUASTI:$f" "deleted:MATGUAS:$((2 * f))" \
    -- key Return
  ((f == 2)) && shot fase_eliminata.png
done
key Escape
wait_gone "GRANO"
key Escape
wait_gone "Produzioni"
wait_active "KOLU - Velmora"

step "the maintenance from the menu Servizio"
phases=$((rows - 3))
for r in $(seq "$rounds"); do
  click_menu "Servizio" "Manutenzione archivi"
  wait_active "Attenzione"
  ((r == 1)) && shot manutenzione_domanda.png
  timed "maintenance" "only:KOLU - Velmora" "active:KOLU - Velmora" "newer:*.NTX" "count:FASI:$phases" \
    -- key Return
  ((r == 1)) && shot manutenzione_fatta.png
done
alive
size=$(du -sm "$KOLU_DATA" | cut -f1)
step "data folder after the maintenance: $size MB"
stop_kolu

# The program's flush calls inside each timed window, from the strace logs.
python3 - "$windows_log" "$rows" "$KOLU_PROBE_MS" "$POLL_MS" "$KOLU_WORK" >> "$results" <<'EOF'
import glob, re, sys
log, rows, step, poll, work = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
calls = []
pat = re.compile(r'^\d+\s+(\d+\.\d+)\s+(<\.\.\. )?(\w+).*<(\d+\.\d+)>\s*$')
for path in glob.glob(work + '/strace.*'):
    for line in open(path, errors='replace'):
        m = pat.match(line)
        if not m: continue
        ts, dur = float(m.group(1)), float(m.group(4))
        start = ts - dur if m.group(2) else ts  # a resumed call is stamped when it returns
        calls.append((start, dur))
best = {}
for line in open(log):
    name, t0, t1, seen, dev, devms = line.rstrip('\n').split('\t')
    if name == 'first start': continue
    t0, t1, seen = int(t0) / 1e9, int(t1) / 1e9, float(seen)
    inside = [d for s, d in calls if t0 <= s <= t1]
    flms = sum(inside) * 1000
    t = max(seen - step - poll, 0.0)
    row = (t, seen, len(inside), flms, dev, devms, max(t - flms, 0.0))
    if name not in best or row[0] < best[name][0]: best[name] = row
for name, r in best.items():
    print('%d\t%s\t%.1f\t%.1f\t%d\t%.1f\t%s\t%s\t%.1f' % ((rows, name) + r))
EOF
step "screenshots in $KOLU_SHOTS"
exit 0
