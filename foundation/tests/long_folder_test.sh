#!/bin/sh
# Usage: long_folder_test.sh WINE_ENV PROBE_EXE
# Copies the probe into a folder whose Windows path is longer than MAX_PATH, runs it there with
# that folder as its argument and passes when the probe's own checks pass (exit code 0).
set -eu
. "$1"
a=$(printf 'a%.0s' $(seq 100)); b=$(printf 'b%.0s' $(seq 100)); c=$(printf 'c%.0s' $(seq 100))
top="pm_long_$$"
unix="$WINEPREFIX/drive_c/$top/$a/$b/$c"
win="C:\\$top\\$a\\$b\\$c"
mkdir -p "$unix"
trap 'rm -rf "$WINEPREFIX/drive_c/$top"' EXIT
cp "$2" "$unix/exe_dir_probe.exe"
rc=0
wine "$win\\exe_dir_probe.exe" "$win" </dev/null || rc=$?
echo "probe in a folder of ${#win} characters: exit code $rc"
[ "$rc" -eq 0 ]
