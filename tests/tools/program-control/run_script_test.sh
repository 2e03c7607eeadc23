#!/usr/bin/env bash
# scripts/run.sh as a user runs it, ended as soon as the window shows: the program must come up
# against the stand-in platform server (the run's deployment file points every host at it) and
# end by its own exit command. Usage: run_script_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build=$2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
if ! PM_RUN_PREPARED=1 PM_BUILD_DIR="$build" bash "$source_dir/scripts/run.sh" --until-window >"$out" 2>&1; then
  cat "$out"
  echo "FAIL: run.sh did not end the program by its exit command" >&2
  exit 1
fi
cat "$out"
# The start request (command 1) reached the stand-in, not a shipped host.
grep -q '^[0-9]* POST /devud/m 1 ' "$build/run/platform/requests.log" || {
  echo "FAIL: the start request did not reach the stand-in platform server" >&2
  exit 1
}
grep -q '^run: the program has ended$' "$out"
