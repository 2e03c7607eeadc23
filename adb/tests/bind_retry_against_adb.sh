#!/usr/bin/env bash
# Debian's adb server holds port 5037: the host's bind on 5037 ends nothing (the TCP table names
# no owner) and keeps retrying until the server goes away a few seconds later.
# Usage: bind_retry_against_adb.sh BUILD_DIR HOST_CHILD_EXE
set -u
build=$1
child=$2
skip=77

command -v adb >/dev/null || { echo "Debian's adb is not installed"; exit $skip; }
# The test holds 5037's lock: a program it did not start there fails it.
held_by_another() {
  echo "FAIL: port 5037 is held by a program this test did not start ($(ss -Hltnp 'sport = :5037' | grep -o 'users:.*' | head -1)), although the test holds the port's lock"
  exit 1
}
for _ in $(seq 40); do
  [ -z "$(ss -Hltn 'sport = :5037')" ] && break
  sleep 0.5
done
[ -z "$(ss -Hltn 'sport = :5037')" ] || held_by_another

work=$(mktemp -d "$build/adb-bind-retry.XXXXXX")
export HOME="$work/home"
mkdir -p "$HOME"

# Only adb servers this script started (they carry its HOME) are ever stopped.
our_servers() {
  local p
  for p in $(pgrep -x adb); do
    tr '\0' '\n' < "/proc/$p/environ" 2>/dev/null | grep -qxF "HOME=$HOME" && echo "$p"
  done
}
cleanup() {
  local p
  for p in $(our_servers); do kill "$p" 2>/dev/null; done
}
trap cleanup EXIT

adb -P 5037 start-server </dev/null >"$work/adb.txt" 2>&1 || { cat "$work/adb.txt"; exit 1; }
servers=$(our_servers)
holder=$(ss -Hltnp 'sport = :5037' | grep -o 'pid=[0-9]*' | head -1 | cut -d= -f2)
if [ -z "$servers" ] || ! echo "$servers" | grep -qx "$holder"; then held_by_another; fi

"$build/wine-run" "$child" retry >"$work/out.txt" 2>&1 </dev/null &
wine_pid=$!
for _ in $(seq 300); do
  grep -q binding "$work/out.txt" && break
  sleep 0.1
done
sleep 3
if ! kill -0 "$holder" 2>/dev/null; then
  echo "FAIL: the bind ended Debian's adb server"
  exit 1
fi
kill "$holder"
wait "$wine_pid"
rc=$?
cat "$work/out.txt"
rm -rf "$work"
if [ "$rc" -ne 0 ]; then echo "FAIL: the bind did not succeed once the port was free (rc $rc)"; exit 1; fi
echo "ok: bound once Debian's server had gone"
