#!/usr/bin/env bash
# Usage: port-locks.sh [-w SECONDS] [-t SECONDS] [LOCK...] -- COMMAND [ARG...]
# Runs COMMAND while this script holds the machine-wide lock file /tmp/pm-LOCK.lock of each
# portNNNN lock named (other names are CTest-only locks of one build and are skipped). Builds side
# by side share the machine's fixed ports and CTest's RESOURCE_LOCK orders the tests of one build
# only. The locks are taken in sorted order, so that builds never wait on each other in a circle,
# and stay with this script: COMMAND and any server it leaves running do not inherit them.
# -w bounds the wait for the locks; -t is the test's own time limit, counted once it holds them
# (so that a hanging test keeps the ports no longer than that).
set -uo pipefail
wait_s=900
limit=
while [ $# -gt 0 ]; do
  case $1 in
    -w) wait_s=$2; shift 2 ;;
    -t) limit=$2; shift 2 ;;
    *) break ;;
  esac
done
locks=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  [[ $1 =~ ^port[0-9]+$ ]] && locks+=("$1")
  shift
done
[ "${1:-}" = -- ] || { echo "port-locks: usage: port-locks.sh [-w SECONDS] [LOCK...] -- COMMAND..." >&2; exit 2; }
shift

fds=()
if [ ${#locks[@]} -gt 0 ]; then
  for lock in $(printf '%s\n' "${locks[@]}" | LC_ALL=C sort -u); do
    file=/tmp/pm-$lock.lock
    # Every user on the machine may take the lock, whoever made the file first.
    [ -e "$file" ] || (umask 0; : >>"$file") 2>/dev/null
    exec {fd}<"$file" || { echo "port-locks: cannot open $file" >&2; exit 1; }
    if ! flock -w "$wait_s" "$fd"; then
      echo "port-locks: $file stayed held by another build for $wait_s s; $lock is not free" >&2
      exit 1
    fi
    fds+=("$fd")
  done
fi
(
  for fd in "${fds[@]}"; do eval "exec $fd<&-"; done
  [ -n "$limit" ] || exec "$@"
  exec timeout -k 10 "$limit" "$@"
)
rc=$?
if [ -n "$limit" ] && [ $rc -eq 124 ]; then
  echo "port-locks: the test ran past its own limit of $limit s with ${locks[*]} held and was ended" >&2
fi
exit $rc
