#!/usr/bin/env bash
# Sets up the machine, builds and runs the main program under Wine, in a prefix and home of its
# own (build/run/). By default against the stand-in platform server of tests/tools, through a
# copy of the program folder whose deployment.ini points every host at it; Ctrl-C ends the program
# by its tray menu's exit command, then the stand-ins.
# Usage: scripts/run.sh [--real-servers] [--until-window]
#   --real-servers  the program as built, with the shipped host names
#   --until-window  end the program as soon as its window shows (a check that the run works)
# PM_RUN_PREPARED=1 leaves out the set-up and the build (the test of this script sets it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${PM_BUILD_DIR:-$root/build}"
real=0
until_window=0
for arg in "$@"; do
  case "$arg" in
    --real-servers) real=1 ;;
    --until-window) until_window=1 ;;
    *) echo "usage: scripts/run.sh [--real-servers] [--until-window]" >&2; exit 64 ;;
  esac
done

if [ "${PM_RUN_PREPARED:-0}" != 1 ]; then
  bash "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686.cmake" >/dev/null
  cmake --build "$build" -j"$(nproc)"
fi
build=$(cd "$build" && pwd)
run="$build/run"
mkdir -p "$run"
. "$build/wine-env.sh"
# Not the tests' prefix: a run of the program keeps its settings and downloads apart from them.
export WINEPREFIX="$run/wine" HOME="$run/home"
. "$root/scripts/wine-prefix.sh"

server_pid=
log_pid=
started_xvfb=0
cleanup() {
  trap - EXIT INT TERM
  [ -n "$log_pid" ] && kill "$log_pid" 2>/dev/null
  if [ -n "$server_pid" ]; then
    # The stand-in's own end, then the process if it did not listen.
    python3 - "$(cat "$run/platform.port" 2>/dev/null)" <<'PY' >/dev/null 2>&1 || true
import sys, urllib.request
urllib.request.urlopen("http://127.0.0.1:%s/__quit" % sys.argv[1], timeout=5).read()
PY
    for _ in $(seq 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$server_pid" 2>/dev/null || true
  fi
  # What the program left in this prefix (its detached adb server among them).
  wineserver -k >/dev/null 2>&1 || true
  [ "$started_xvfb" = 1 ] && [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  return 0
}
trap cleanup EXIT

prepare_prefix
if [ -z "${DISPLAY:-}" ]; then
  start_xvfb
  [ -n "$xvfb_pid" ] && started_xvfb=1
  echo "run: the program's windows are on the Xvfb display $DISPLAY"
fi

if [ "$real" = 1 ]; then
  program="$build/app/PelmarMorvaneUI.exe"
  if [ -e "$build/app/deployment.ini" ]; then
    echo "run: $build/app/deployment.ini would replace the shipped hosts: move it away first" >&2
    exit 1
  fi
else
  # The program folder, copied: its own deployment.ini must not change the build's program.
  folder="$run/program"
  mkdir -p "$folder/config"
  for item in PelmarMorvaneUI.exe norb.exe AdbWinApi.dll YvoDLL.dll PelmarProcMsgHelper.dll; do
    cp -f "$build/app/$item" "$folder/"
  done
  cp -rf "$build/app/image" "$build/app/resources" "$folder/"
  program="$folder/PelmarMorvaneUI.exe"

  rm -rf "$run/platform" "$run/platform.port"
  mkdir -p "$run/platform"
  setsid python3 "$root/tests/tools/platform-server/platform_server.py" --port 0 \
    --port-file "$run/platform.port" --record-dir "$run/platform" --lifetime 86400 \
    >"$run/platform.out" 2>&1 </dev/null &
  server_pid=$!
  for _ in $(seq 100); do [ -s "$run/platform.port" ] && break; sleep 0.1; done
  [ -s "$run/platform.port" ] || { echo "run: the stand-in platform server did not start" >&2; exit 1; }
  port=$(cat "$run/platform.port")
  {
    printf '[Deployment]\r\n'
    for key in gameHallServer statisticsHost supportSite webServer appsServer imageServer; do
      printf '%s=127.0.0.1:%s\r\n' "$key" "$port"
    done
    for key in statisticsReferrer portalUrl makerHomeUrl; do
      printf '%s=http://127.0.0.1:%s/\r\n' "$key" "$port"
    done
  } >"$folder/deployment.ini"
  echo "run: the stand-in platform server listens on 127.0.0.1:$port (records in $run/platform)"
  touch "$run/platform/requests.log"
  tail -n +1 -F "$run/platform/requests.log" 2>/dev/null | sed -u 's/^/server: /' &
  log_pid=$!
fi

handle="$run/window.handle"
rm -f "$handle"
to_win() { winepath -w "$1" 2>/dev/null; }
# In a session of its own, so that Ctrl-C reaches this script only and the program ends by its
# own exit command.
setsid wine "$build/tests/tools/program-control/program_control.exe" start \
  "$(to_win "$handle")" "$(to_win "$program")" </dev/null &
control_pid=$!

end_program() {
  echo "run: ending the program (the tray menu's exit)"
  wine "$build/tests/tools/program-control/program_control.exe" exit "$(to_win "$handle")" </dev/null || true
}
trap 'end_program' INT TERM

for _ in $(seq 1200); do
  [ -s "$handle" ] && break
  kill -0 "$control_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$handle" ]; then
  wait "$control_pid" || true
  echo "run: the program's window did not show" >&2
  exit 1
fi
if [ "$until_window" = 1 ]; then
  end_program
else
  echo "run: the program runs; Ctrl-C ends it"
fi
# wait returns early when a signal arrives: wait again until the program has ended.
code=
while [ -z "$code" ]; do
  if wait "$control_pid"; then code=0; else code=$?; fi
  kill -0 "$control_pid" 2>/dev/null && code=
done
# The program ends with 1 when its exit command ends it.
if [ "$code" = 1 ]; then
  echo "run: the program has ended"
  exit 0
fi
echo "run: the program ended with $code" >&2
exit 1
