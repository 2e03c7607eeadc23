#!/usr/bin/env bash
# Serves a 256 MiB file from loopback nginx (the HTTP peers of the transfer tests) and times curl,
# wget and aria2c (-x5 -s5) on it, then transfer_bench.exe under Wine in the same run (handed the
# file's MD5 for the whole download path and aria2c's figure for the ratios).
# Usage: bench/transfer_bench.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
state="$build/bench-http-peers"
size=$((256 * 1024 * 1024))

bash "$root/tests/tools/http-peers/start.sh" "$state" >/dev/null
trap 'bash "$root/tests/tools/http-peers/stop.sh" "$state" >/dev/null' EXIT
head -c "$size" /dev/urandom >"$state/files/huge.bin"
url=http://127.0.0.1:27210/files/huge.bin

md5=$(md5sum "$state/files/huge.bin" | cut -d' ' -f1)
last_mibs=0

timed() {  # label command...
  local label=$1; shift
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v l="$label" -v s="$start" -v e="$end" -v n="$size" \
    'BEGIN { t = e - s; printf "%s: %.2f s, %.0f MiB/s\n", l, t, n / 1048576 / t }'
  last_mibs=$(awk -v s="$start" -v e="$end" -v n="$size" 'BEGIN { printf "%.1f", n / 1048576 / (e - s) }')
}
timed "curl to /dev/null" curl -s -o /dev/null "$url"
timed "wget to /dev/null" wget -q -O /dev/null "$url"
if command -v aria2c >/dev/null; then
  rm -rf "$state/aria2"; mkdir -p "$state/aria2"
  timed "aria2c -x5 -s5 (file)" aria2c -q -x5 -s5 -k1M -d "$state/aria2" -o huge.bin "$url"
  aria2c_mibs=$last_mibs
  rm -rf "$state/aria2"
fi
"$build/wine-run" "$build/bench/transfer_bench.exe" 127.0.0.1 27210 /files/huge.bin "$size" \
  "$md5" "${aria2c_mibs:-0}"
