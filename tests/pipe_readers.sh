#!/usr/bin/env bash
# The shell scripts run under pipefail (the test drivers, the build and bench scripts) pipe nothing
# into a reader that stops before its input ends: grep -q or -m, head, awk leaving a rule with exit.
# The writer, still writing, would die of SIGPIPE and fail the line although the text was there
# (unzip -l writes line by line: about one try in a few hundred on a quiet machine).
# Usage: pipe_readers.sh <source folder>; prints each such line and fails when there is one.
set -uo pipefail
cd "${1:-$(dirname "$0")/..}" || exit 2

found=$(grep -rnE --include='*.sh' \
  -e '\|[[:space:]]*grep([[:space:]]+-[[:alnum:]-]+)*[[:space:]]+(-[[:alpha:]]*[qm][[:alnum:]]*|--quiet|--silent|--max-count[=[:alnum:]]*)([[:space:]]|$)' \
  -e '\|[[:space:]]*head([[:space:]]|$)' \
  -e "\\|[[:space:]]*awk[[:space:]].*[{;][[:space:]]*exit[[:space:]]*}" \
  tests scripts bench |
  grep -vE "END[[:space:]]*\{[[:space:]]*exit|^[^:]+:[0-9]+:[[:space:]]*#")
if [ -n "$found" ]; then
  echo "FAILED: a pipe into a reader that stops early (read the output whole instead):"
  echo "$found"
  exit 1
fi
echo "no pipe into a reader that stops early"
