#!/usr/bin/env bash
# Runs one fuzz target of the native build. Usage:
#   run.sh replay BINARY NAME         every committed seed and regression input once
#   run.sh short BINARY NAME          a brief bounded run from them (CI): fixed seed and run count
#   run.sh long BINARY NAME SECONDS   a longer run (scripts/fuzz-long.sh, bench/fuzz_bench.sh)
# New inputs go to a scratch folder beside the binary ($PM_FUZZ_SCRATCH), never into the
# committed corpus. A finding fails the run and names its input and the command that repeats it.
set -uo pipefail
mode=$1 binary=$2 name=$3
here=$(cd "$(dirname "$0")" && pwd)
corpus="$here/corpus/$name"
regressions="$here/regressions/$name"
scratch="${PM_FUZZ_SCRATCH:-$(dirname "$binary")/scratch}/$name"
mkdir -p "$scratch/new" "$scratch/artifacts"
log="$scratch/$mode.log"

# Sanitizer reports end the run; an allocation far beyond any input is a finding too.
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=0:quarantine_size_mb=64}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Reports name source lines.
export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-14/bin/llvm-symbolizer}"
common=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64 -artifact_prefix="$scratch/artifacts/")

inputs=()
for d in "$corpus" "$regressions"; do
  [ -d "$d" ] && while IFS= read -r f; do inputs+=("$f"); done < <(find "$d" -type f | sort)
done

# The regression inputs seed the fuzzing too (read only, like the corpus).
extra=()
[ -d "$regressions" ] && extra=("$regressions")

case $mode in
  replay)
    if [ ${#inputs[@]} -eq 0 ]; then echo "$name: no committed inputs"; exit 1; fi
    "$binary" "${common[@]}" -runs=1 "${inputs[@]}" >"$log" 2>&1
    ;;
  short)
    "$binary" "${common[@]}" -seed=1 -runs=20000 -max_total_time=5 -print_final_stats=1 \
      "$scratch/new" "$corpus" "${extra[@]}" >"$log" 2>&1
    ;;
  long)
    seconds=${4:-600}
    "$binary" "${common[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      "$scratch/new" "$corpus" "${extra[@]}" >"$log" 2>&1
    ;;
  *) echo "usage: run.sh replay|short|long BINARY NAME [SECONDS]"; exit 2 ;;
esac
rc=$?
if [ $rc -ne 0 ]; then
  tail -n 60 "$log"
  echo "$name: $mode run failed ($rc); full output in $log"
  for a in "$scratch"/artifacts/*; do
    [ -f "$a" ] && echo "$name: repeat with: $binary $a"
  done
  exit 1
fi
grep -E '^(Done|stat::number_of_executed_units|#[0-9]+.*DONE)' "$log" | tail -n 2
echo "$name: $mode run passed (${#inputs[@]} committed inputs)"
