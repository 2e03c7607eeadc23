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
