#!/usr/bin/env bash
# Stops the test peers a start.sh started (by the process ids it wrote into STATE_DIR) and lets
# go of the lock that keeps builds side by side off the same ports. Usage: stop-peers.sh STATE_DIR NAME
set -uo pipefail
state=$1; name=${2:-peers}
[ -d "$state" ] || exit 0
pids=()
for f in "$state"/*.pid; do
  [ -f "$f" ] || continue
  pid=$(cat "$f")
  rm -f "$f"
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && pids+=("$pid")
done
for _ in $(seq 50); do
  alive=0
  for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
  [ "$alive" = 0 ] && break
  sleep 0.1
done
for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null; done
# Only now may another build start its peers on the same ports.
if [ -f "$state/lock.holder" ]; then
  kill "$(cat "$state/lock.holder")" 2>/dev/null
  rm -f "$state/lock.holder" "$state/lock.held"
fi
echo "$name: stopped"
exit 0
