#!/usr/bin/env bash
# Idle CPU of the USB/driver thread's watch phase with a phone connected (usb_watch_bench.exe
# under Wine), beside Debian's adb server idle with the simulated phone connected to it, over the
# same time; prints both figures and the ratio.
# Usage: bench/usb_watch_bench.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
seconds=${2:-60}
work=$(mktemp -d)
adb_port=27291   # the anchor's own server port, clear of 5037
sim_pid=""
cleanup() {
  ANDROID_ADB_SERVER_PORT=$adb_port adb kill-server >/dev/null 2>&1 || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

python3 "$root/tests/tools/phone-sim/phone_sim.py" --port 0 --ready-file "$work/ready" \
  --lifetime $((seconds + 120)) >/dev/null 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/ready" ] && break; sleep 0.1; done
sim_port=$(awk '{print $1}' "$work/ready")

export ANDROID_ADB_SERVER_PORT=$adb_port
adb start-server >/dev/null 2>&1
adb connect "127.0.0.1:$sim_port" >/dev/null
adb wait-for-device
server_pid=$(python3 - "$adb_port" <<'PY'
import os, sys
port = sys.argv[1]
for pid in os.listdir("/proc"):
    if not pid.isdigit():
        continue
    try:
        words = open("/proc/%s/cmdline" % pid, "rb").read().split(b"\0")
    except OSError:
        continue
    if b"fork-server" in words and any(port.encode() in w for w in words):
        print(pid)
        break
PY
)
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

before=$(ticks "$server_pid")
line=$("$build/wine-run" "$build/bench/usb_watch_bench.exe" "$seconds" | tr -d '\r')
after=$(ticks "$server_pid")
adb_ms=$(awk -v b="$before" -v a="$after" -v hz="$hz" 'BEGIN { printf "%.1f", (a - b) * 1000 / hz }')
ours_ms=$(echo "$line" | sed -n 's/.*cpu_ms=\([0-9.]*\).*/\1/p')
echo "usb_watch_bench: $line"
awk -v o="$ours_ms" -v a="$adb_ms" -v s="$seconds" 'BEGIN {
  printf "watch phase (Wine):       %.1f ms CPU in %d s (%.3f %%)\n", o, s, o / (s * 10)
  printf "Debian adb server, idle:  %.1f ms CPU over the same run\n", a
  if (a > 0) printf "ratio watch / adb server: %.2f\n", o / a
}'
