# Sourced by the start.sh of each test peer fixture: the lock that keeps builds side by side off
# the same ports, and the start of one peer process. The caller sets `state` (its state folder)
# and `lifetime` (the seconds each process lives at most, so that it ends by itself even when
# stop.sh never runs). stop-peers.sh undoes both.

# peer_take_lock NAME LOCKFILE: holds LOCKFILE in a process of its own until stop-peers.sh ends
# it (or the lifetime passes). Another build's suite may keep its peers for several minutes: the
# wait is long (the fixture's start has the time limit to match).
peer_take_lock() {
  local name=$1 lockfile=$2 lock_wait=900
  peer_find_runner
  rm -f "$state/lock.held"
  setsid timeout "$lifetime" flock -o -w "$lock_wait" "$lockfile" \
    sh -c ': >"$1"; exec sleep "$2"' sh "$state/lock.held" "$lifetime" </dev/null >/dev/null 2>&1 &
  echo $! >"$state/lock.holder"
  until [ -f "$state/lock.held" ]; do
    kill -0 "$(cat "$state/lock.holder")" 2>/dev/null || {
      echo "$name: another build keeps the peers' ports" >&2
      return 1
    }
    if [ -n "$runner" ] && ! kill -0 "$runner" 2>/dev/null; then
      kill "$(cat "$state/lock.holder")" 2>/dev/null
      echo "$name: the test run that wanted the peers is gone" >&2
      return 1
    fi
    sleep 0.1
  done
  peer_watch_runner
}

# peer_find_runner: sets `runner` to the CTest process this start runs under (empty without one).
peer_find_runner() {
  local pid=$$
  runner=""
  while [ "${pid:-0}" -gt 1 ]; do
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = ctest ]; then runner=$pid; return 0; fi
    pid=$(awk '{print $4}' "/proc/$pid/stat" 2>/dev/null)
  done
}

# peer_watch_runner: when a CTest run started this fixture and ends without running its stop
# (killed, or stopped half-way), the peers would keep the ports and the lock for their whole
# lifetime and every other build's start would wait that long. A watcher of the run stops them
# once the run is gone; it ends by itself when stop.sh has ended the lock holder.
peer_watch_runner() {
  local holder stop_script
  [ -n "$runner" ] || return 0
  holder=$(cat "$state/lock.holder")
  stop_script="$(cd "$(dirname "$0")" && pwd)/stop.sh"
  setsid bash -c '
    while kill -0 "$1" 2>/dev/null && kill -0 "$2" 2>/dev/null; do sleep 5; done
    kill -0 "$2" 2>/dev/null && [ "$(cat "$3/lock.holder" 2>/dev/null)" = "$2" ] && bash "$4" "$3"
  ' sh "$runner" "$holder" "$state" "$stop_script" </dev/null >/dev/null 2>&1 &
}

# peer_start NAME COMMAND...: runs the command under `timeout` in a session of its own, its
# output in STATE/NAME.log (the suffix is ${peer_output:-log}), its pid in STATE/NAME.pid.
peer_start() {
  local name=$1
  shift
  setsid timeout "$lifetime" "$@" </dev/null >"$state/$name.${peer_output:-log}" 2>&1 &
  echo $! >"$state/$name.pid"
}

# peer_wait_listening NAME [--banner] PORT...: waits up to 15 s in all until each port takes a
# connection (with --banner: and sends its greeting); false, naming the port, when one does not.
peer_wait_listening() {
  local name=$1
  shift
  python3 - "$name" "$@" <<'PY'
import socket, sys, time
name, args = sys.argv[1], sys.argv[2:]
banner = args[:1] == ["--banner"]
ports = [int(p) for p in (args[1:] if banner else args)]
deadline = time.monotonic() + 15
for port in ports:
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=2 if banner else 1)
            if banner:
                s.recv(100)
            s.close()
            break
        except OSError:
            if time.monotonic() > deadline:
                print(f"{name}: nothing listens on {port}", file=sys.stderr)
                sys.exit(1)
            time.sleep(0.1)
PY
}

# peer_check_running NAME: listening is not enough, the ports must be served by the processes
# started here; false, naming the process, when one of them has ended.
peer_check_running() {
  local name=$1 f
  for f in "$state"/*.pid; do
    kill -0 "$(cat "$f")" 2>/dev/null && continue
    echo "$name: $(basename "$f" .pid) did not stay up" >&2
    return 1
  done
}
