#!/usr/bin/env bash
# Usage: run-tests.sh BUILD_DIR [ctest arguments...]
# Creates the build's Wine prefix once, starts a persistent wineserver and an Xvfb display
# outside CTest, runs CTest and stops both again, also when tests fail.
set -uo pipefail
build=$(cd "$1" && pwd); shift
. "$build/wine-env.sh"

. "$(dirname "$0")/wine-prefix.sh"

desktop_pid=
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [ -n "$desktop_pid" ] && kill "$desktop_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
}
trap cleanup EXIT

prepare_prefix
start_xvfb
# Persistent wineserver, its streams kept away from the test runner.
wineserver -p >/dev/null 2>&1 </dev/null &
sleep 0.2
wine cmd /c exit >/dev/null 2>&1 </dev/null || true
# The desktop process comes up now, holding /dev/null, and stays for the run: started by a window
# test it would keep that test's output pipe open, and CTest would wait for the pipe's end until
# its time limit. Wine ends the desktop once no program is attached to it, so the program that
# brings it up stays attached until the end below stops the prefix's programs.
if [ -f "$build/tests/tools/desktop-start/start_desktop.exe" ]; then
  desktop_ready="$WINEPREFIX/.pm-desktop-ready"
  rm -f "$desktop_ready"
  wine "$build/tests/tools/desktop-start/start_desktop.exe" "Z:$desktop_ready" >/dev/null 2>&1 </dev/null &
  desktop_pid=$!
  for _ in $(seq 300); do
    [ -e "$desktop_ready" ] && break
    kill -0 "$desktop_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -e "$desktop_ready" ] || echo "tests: the desktop process did not come up" >&2
fi

cd "$build"
# A case that fails runs once more before the run counts it as failed: under a busy machine a few
# window programs have been seen not to end after their case passed, and a few waits on other
# threads to miss (the README's list of what is not tested here names them). A run that asks for
# its own repeats (--repeat until-fail:N to hunt a flaky test) gets those instead: CTest takes
# only one.
repeat=(--repeat until-pass:2)
for arg in "$@"; do
  case "$arg" in --repeat|--repeat=*|--repeat-until-fail) repeat=() ;; esac
done
ctest --output-on-failure "${repeat[@]}" "$@"
