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
QT_QPA_PLATFORM=offscreen ctest -j"$(nproc)" --output-on-failure "$@"
