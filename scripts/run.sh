#!/usr/bin/env bash
# Sets up, builds and starts the farm program in the data folder given (the current folder by default).
# A folder that does not exist yet is where a new farm shall live: it is created.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p -- "${1:-.}"
data=$(cd "${1:-.}" && pwd)
bash "$top/scripts/build.sh" --target KOLU SERVER
cd "$data"
exec "$top/build/bin/KOLU"
