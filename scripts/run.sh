#!/usr/bin/env bash
# Sets up, builds and starts the farm program in the data folder given (the current folder by default).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
data=$(cd "${1:-.}" && pwd)
bash "$top/scripts/build.sh" --target KOLU SERVER
cd "$data"
exec "$top/build/bin/KOLU"
