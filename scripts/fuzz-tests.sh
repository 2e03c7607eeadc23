#!/usr/bin/env bash
# Builds the native fuzz targets (fuzz/, clang-14, 32-bit, ASan and UBSan) into a folder of their
# own and runs their CTest suite: every committed seed and regression input once, then each target
# briefly with a fixed seed and run count, side by side. Usage: scripts/fuzz-tests.sh [ctest args]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${PM_FUZZ_BUILD_DIR:-${PM_BUILD_DIR:-$root/build}-fuzz}"

cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
# New inputs of this run go to a scratch folder that starts empty.
rm -rf "$build/scratch"
cd "$build" && ctest -j"$(nproc)" --output-on-failure "$@"
