#!/usr/bin/env bash
# Runs every fuzz target side by side for SECONDS (default 600; it stops by itself) from the
# committed corpus and prints per target: executions per second, coverage (edges and features),
# corpus growth and peak memory. Then decodes the phone records corpus (committed and grown) with
# the program's parsers (optimised, no sanitizers: yvo_decode_bench) and with the reference codec
# (tests/tools/yvo/yvo_codec.py) and prints both rates and their ratio, and whether both decided
# the same number of inputs decodable.
# Usage: bench/fuzz_bench.sh [SECONDS] [FUZZ_BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
build=${2:-${PM_FUZZ_BUILD_DIR:-$root/build-fuzz}}
cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
work="$build/bench"
rm -rf "$work"
mkdir -p "$work"

targets=()
for f in "$root"/fuzz/targets/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
echo "fuzzing ${#targets[@]} targets side by side for $seconds s (32-bit, ASan and UBSan)"
pids=()
for t in "${targets[@]}"; do
  PM_FUZZ_SCRATCH="$work" bash "$root/fuzz/run.sh" long "$build/fuzz_$t" "$t" "$seconds" \
    >"$work/$t.out" 2>&1 &
  pids+=($!)
done
failed=0
for p in "${pids[@]}"; do wait "$p" || failed=1; done

printf '%-15s %10s %8s %8s %8s %8s %8s\n' target exec/s edges features seeds new peak_MB
for t in "${targets[@]}"; do
  log="$work/$t/long.log"
  seeds=$(find "$root/fuzz/corpus/$t" -type f | wc -l)
  stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -1; }
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  printf '%-15s %10s %8s %8s %8s %8s %8s\n' "$t" "$(stat average_exec_per_sec)" "${cov:-?}" \
    "${ft:-?}" "$seeds" "$(stat new_units_added)" "$(stat peak_rss_mb)"
done
[ $failed -eq 0 ] || { echo "a target found something: see above and $work/*/artifacts"; exit 1; }

# Twice: the committed seeds (valid records), then with what the run added (mostly inputs that
# fail to decode, where the exception and its message cost most).
decode() {
  local label=$1 rounds=$2
  shift 2
  echo "decoding the phone records $label ($# inputs, $rounds rounds):"
  program=$("$build/yvo_decode_bench" "$rounds" "$@")
  reference=$(python3 "$root/bench/fuzz_reference_decode.py" "$rounds" "$@")
  echo "  program:   $program"
  echo "  reference: $reference"
  awk -v a="$program" -v b="$reference" 'BEGIN {
    split(a, x, " "); split(b, y, " ");
    printf "  program / reference decodes per second: %.1f\n", x[10] / y[10];
    if (x[4] != y[4]) printf "  the two decide differently: %d against %d decoded\n", x[4], y[4] }'
}
mapfile -t seeds < <(find "$root/fuzz/corpus/phone_records" -type f | sort)
mapfile -t grown < <(find "$work/phone_records/new" -type f | sort)
decode "seeds" 20 "${seeds[@]}"
decode "seeds and the inputs this run added" 20 "${seeds[@]}" "${grown[@]}"
