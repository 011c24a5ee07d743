#!/usr/bin/env bash
# Sets up, builds and runs every test (GUI tests offscreen).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/build.sh"
# The fuzz targets need clang's libFuzzer: a second tree, run by the main test list.
if [[ -f "$top/tests/fuzz/CMakeLists.txt" ]]; then
  cmake -S "$top" -B "$top/build/fuzz" -G Ninja -Wno-dev -DKOLU_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build "$top/build/fuzz"
fi
cd "$top/build"
status=0
QT_QPA_PLATFORM=offscreen ctest -j"$(nproc)" --output-on-failure "$@" || status=$?
if (( status != 0 )); then
  # A test program run whole prints a long log: repeat its failures last, where a short tail shows them.
  echo "== what failed =="
  grep -a -B2 -A6 -E '^\S+:[0-9]+: Failure$' Testing/Temporary/LastTest.log | tail -n 60 || true
  grep -a -E '^\[  FAILED  \] [A-Za-z]|^FAILED: ' Testing/Temporary/LastTest.log | sort -u | tail -n 20 || true
fi
exit "$status"
