#!/usr/bin/env bash
# Sets up the machine, configures, builds and runs every test. Usage: scripts/test.sh [ctest args]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${PM_BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh"
# The native build of the parsers and its short fuzz runs come first: seconds, and the Wine
# suite's summary stays the last thing printed.
bash "$root/scripts/fuzz-tests.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686.cmake" >/dev/null
cmake --build "$build" -j"$(nproc)"
bash "$root/scripts/run-tests.sh" "$build" -j"$(nproc)" "$@"
