#!/usr/bin/env bash
# Starts the main program and a bare platform/ui dialog program the same way under Wine on a
# display of its own (Xvfb) and prints, for each, the time from start to first paint
# (main_window_bench.exe) and the CPU it takes while idle (read here from /proc, since Wine does
# not report another process's times).
# Usage: bench/main_window_bench.sh [BUILD_DIR] [idle seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
idle=${2:-30}
source "$build/wine-env.sh"
out=$(mktemp)
# The program's servers on the loopback discard port for the run: nothing leaves the machine.
ini="$build/app/deployment.ini"
[ -e "$ini" ] && { echo "$ini exists: move it away first" >&2; exit 1; }
printf '[Deployment]\r\n' >"$ini"
for key in gameHallServer statisticsHost supportSite webServer appsServer imageServer; do
  printf '%s=127.0.0.1:9\r\n' "$key" >>"$ini"
done
for key in statisticsReferrer portalUrl makerHomeUrl; do
  printf '%s=http://127.0.0.1:9/\r\n' "$key" >>"$ini"
done
trap 'rm -f "$out" "$ini"' EXIT
to_win() { winepath -w "$1" 2>/dev/null; }
main=$(to_win "$build/app/PelmarMorvaneUI.exe")
bare=$(to_win "$build/bench/bare_dialog_bench.exe")
xvfb-run -a wine "$build/bench/main_window_bench.exe" "$main" "$bare" "$idle" >"$out" 2>/dev/null &
runner=$!

ticks() {  # utime + stime of the host process whose program (first argument) is the named one
  local pid first
  for pid in $(pgrep -f "$1"); do
    first=$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | head -1)
    case "$first" in
      *"$1") awk '{ print $14 + $15 }' "/proc/$pid/stat"; return ;;
    esac
  done
  echo 0
}
hz=$(getconf CLK_TCK)
for round in 1 2; do
  while [ "$(grep -c "^idle-start" "$out" 2>/dev/null)" -lt "$round" ]; do
    kill -0 "$runner" 2>/dev/null || break 2
    sleep 0.2
  done
  name=$(grep "^idle-start" "$out" | sed -n "${round}p" | awk '{ print $2 }' | tr -d '\r')
  before=$(ticks "$name")
  sleep "$idle"
  after=$(ticks "$name")
  awk -v n="$name" -v b="$before" -v a="$after" -v hz="$hz" -v s="$idle" \
    'BEGIN { printf "idle CPU over %d s: %-24s %6.2f %% of one core\n", s, n, (a - b) / hz / s * 100 }'
done
wait "$runner" || true
grep -v "^idle-start" "$out" || true
