#!/usr/bin/env bash
# Fuzzes longer than CI does: every target (or the ones named) side by side for SECONDS each
# (default 600), from the committed corpus, with a random seed. New inputs collect in
# build-fuzz/long/NAME/new; a finding's input is in build-fuzz/long/NAME/artifacts. To keep an
# input that found a fault, copy it to fuzz/regressions/NAME/ after the fix.
# Usage: scripts/fuzz-long.sh [SECONDS] [NAME...]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${PM_FUZZ_BUILD_DIR:-${PM_BUILD_DIR:-$root/build}-fuzz}"
seconds=${1:-600}
shift || true
cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" || exit 1
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$root"/fuzz/targets/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
pids=() failed=0
for t in "${targets[@]}"; do
  PM_FUZZ_SCRATCH="$build/long" bash "$root/fuzz/run.sh" long "$build/fuzz_$t" "$t" "$seconds" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || failed=1; done
exit $failed
