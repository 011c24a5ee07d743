#!/usr/bin/env bash
# Builds the project and runs every benchmark (or those named: bash bench/run.sh table).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# The report benchmark draws its pages: no display is needed.
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
bash "$top/scripts/build.sh" >/dev/null
if (($#)); then names=("$@"); else names=(); for b in "$top"/build/bin/bench_*; do names+=("${b##*/bench_}"); done; fi
for n in "${names[@]}"; do
  echo "== bench_$n"
  "$top/build/bin/bench_$n"
done
# The program's own actions, driven with X input under a virtual X server (alone: bash bench/actions.sh).
if ((!$#)); then echo "== actions"; bash "$top/bench/actions.sh"; fi
