#!/usr/bin/env bash
# Configures and builds the project into build/ (programs in build/bin).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
cmake -S "$top" -B "$top/build" -G Ninja -Wno-dev >/dev/null
cmake --build "$top/build" "$@"
