#!/bin/sh
# Usage: kernel_end_test.sh WINE_RUN PROBE [RUNS]
# Runs the probe (a thread of it still throws into its own catch when its run ends) RUNS times
# (10): each run must end with its passed case's result, not in std::terminate. The unwinder's
# tables go at the ordinary exit's end, so a single run that returned from main would die there
# only now and then; ten in a row catch it.
wine_run=$1
probe=$2
runs=${3:-10}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
i=1
while [ "$i" -le "$runs" ]; do
  "$wine_run" "$probe" >"$out" 2>&1
  rc=$?
  if [ "$rc" -ne 0 ] || grep -q "terminate called" "$out" || ! grep -q "\[  PASSED  \] 1 test" "$out"; then
    echo "run $i of $runs ended with exit code $rc:"
    cat "$out"
    exit 1
  fi
  i=$((i + 1))
done
echo "$runs runs ended with their result"
