#!/usr/bin/env bash
# Stops the FTP servers that start.sh started (by the process ids it wrote). Usage: stop.sh STATE_DIR
set -uo pipefail
state=$1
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
echo "ftp-peers: stopped"
exit 0
