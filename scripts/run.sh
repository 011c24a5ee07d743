#!/usr/bin/env bash
# Sets up, builds and starts the farm program in the data folder given (the current folder by default).
# A folder that does not exist yet is where a new farm shall live: it is created.
# The program is the farmer's build, in a tree of its own (build/farm): no tests, and a fault its
# checks find goes to the program's trace (standard error) instead of ending it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p -- "${1:-.}"
data=$(cd "${1:-.}" && pwd)
bash "$top/scripts/setup.sh"
cmake -S "$top" -B "$top/build/farm" -G Ninja -Wno-dev -DKOLU_TESTS=OFF -DKOLU_CHECKS=OFF >/dev/null
cmake --build "$top/build/farm" --target KOLU SERVER
cd "$data"
exec "$top/build/farm/bin/KOLU"
