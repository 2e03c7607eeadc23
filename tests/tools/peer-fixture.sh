# Sourced by the start.sh of each test peer fixture: the lock that keeps builds side by side off
# the same ports, and the start of one peer process. The caller sets `state` (its state folder)
# and `lifetime` (the seconds each process lives at most, so that it ends by itself even when
# stop.sh never runs). stop-peers.sh undoes both.

# peer_take_lock NAME LOCKFILE: holds LOCKFILE in a process of its own until stop-peers.sh ends
# it (or the lifetime passes). Another build's suite may keep its peers for several minutes: the
# wait is long (the fixture's start has the time limit to match).
peer_take_lock() {
  local name=$1 lockfile=$2 lock_wait=900
  rm -f "$state/lock.held"
  setsid timeout "$lifetime" flock -o -w "$lock_wait" "$lockfile" \
    sh -c ': >"$1"; exec sleep "$2"' sh "$state/lock.held" "$lifetime" </dev/null >/dev/null 2>&1 &
  echo $! >"$state/lock.holder"
  until [ -f "$state/lock.held" ]; do
    kill -0 "$(cat "$state/lock.holder")" 2>/dev/null || {
      echo "$name: another build keeps the peers' ports" >&2
      return 1
    }
    sleep 0.1
  done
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
