#!/usr/bin/env bash
# Usage: wifi_netns_run.sh BUILD_DIR GUARD_EXE TEST_EXE PEER_SCRIPT [gtest arguments...]
# Runs the Wi-Fi link tests inside two network namespaces that it makes and removes itself: the
# PC's (10.200.0.1/24) and the phone's (10.200.0.2, .3 for a phone that comes back, .9 for a
# foreign host), joined by a veth pair, with no route anywhere else. The discovery sweeps the whole
# /24, and only these namespaces are there.
#
# Under Wine the sockets belong to the wineserver, so the test runs on its own copy of the build's
# prefix (an overlay, in a mount namespace of its own) with its own wineserver started inside the
# PC's namespace; a guard program must show only the namespace's address before any test starts.
# Everything started here is stopped by its PID. Exit 77 (skipped) without the rights to do so.
set -uo pipefail

if [ "${PM_WIFI_NETNS_INNER:-}" != 1 ]; then
  if [ "$(id -u)" != 0 ] || ! command -v ip >/dev/null || ! command -v unshare >/dev/null; then
    echo "wifi netns: needs root, ip and unshare; skipped"
    exit 77
  fi
  # The overlay mount lives and dies with this mount namespace.
  PM_WIFI_NETNS_INNER=1 exec unshare -m --propagation private bash "$0" "$@"
fi

build=$(cd "$1" && pwd)
guard=$2
test_exe=$3
peer_script=$4
shift 4

pc_address=10.200.0.1
phone_addresses=(10.200.0.2 10.200.0.3 10.200.0.9)
control_port=19690
tag="pmw$$"
pc_ns="${tag}pc"
phone_ns="${tag}ph"
work=$(mktemp -d "/tmp/pm-wifi-netns.XXXXXX")
wineserver_pid=
peer_pid=

cleanup() {
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null && wait "$peer_pid" 2>/dev/null
  if [ -n "$wineserver_pid" ]; then
    # The copy's server and every program of it (services, devices) end; a server that stays
    # would keep its processes, and what they inherited, for good.
    ip netns exec "$pc_ns" wineserver -k 2>/dev/null
    for _ in $(seq 50); do kill -0 "$wineserver_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$wineserver_pid" 2>/dev/null
    for p in $(grep -l "WINEPREFIX=$work/prefix" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3); do
      kill -9 "$p" 2>/dev/null
    done
  fi
  ip netns del "$pc_ns" 2>/dev/null
  ip netns del "$phone_ns" 2>/dev/null
  umount "$work/prefix" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# A stopped run cleans up too.
trap 'exit 143' TERM INT HUP

fail() {
  echo "wifi netns: $*" >&2
  exit 1
}

# ---- The namespaces ----
ip netns add "$pc_ns" || fail "cannot make namespace $pc_ns"
ip netns add "$phone_ns" || fail "cannot make namespace $phone_ns"
ip link add "${tag}a" netns "$pc_ns" type veth peer name "${tag}b" netns "$phone_ns" ||
  fail "cannot make the veth pair"
ip -n "$pc_ns" link set lo up
ip -n "$pc_ns" addr add "$pc_address/24" dev "${tag}a"
ip -n "$pc_ns" link set "${tag}a" up
ip -n "$phone_ns" link set lo up
for a in "${phone_addresses[@]}"; do ip -n "$phone_ns" addr add "$a/24" dev "${tag}b"; done
ip -n "$phone_ns" link set "${tag}b" up
# Neither namespace has a route beyond its /24.
[ -z "$(ip -n "$pc_ns" route show default)" ] || fail "the PC's namespace has a default route"

# ---- The prefix copy and its wineserver ----
. "$build/wine-env.sh"
[ -d "$WINEPREFIX/drive_c" ] || fail "no Wine prefix in $WINEPREFIX (run through scripts/run-tests.sh)"
mkdir -p "$work/upper" "$work/overlay-work" "$work/prefix" "$work/home"
mount -t overlay overlay -o "lowerdir=$WINEPREFIX,upperdir=$work/upper,workdir=$work/overlay-work" \
  "$work/prefix" || fail "cannot mount the prefix copy"
export WINEPREFIX="$work/prefix"
export HOME="$work/home"
in_pc() { ip netns exec "$pc_ns" "$@"; }

in_pc wineserver -f -p </dev/null >"$work/wineserver.log" 2>&1 &
wineserver_pid=$!
guard_out=$(in_pc wine "$guard" </dev/null 2>"$work/guard.err" | tr -d '\r')
echo "$guard_out"
[ -n "$guard_out" ] || fail "the guard printed nothing: $(cat "$work/guard.err")"
while read -r kind address; do
  [ "$address" = "$pc_address" ] || fail "Wine sees $kind address $address outside the namespace; stopped"
done <<<"$guard_out"

# ---- The phone ----
ip netns exec "$phone_ns" /usr/bin/python3 "$peer_script" --control-port "$control_port" --lifetime 600 \
  $(printf -- '--address %s ' "${phone_addresses[@]}") </dev/null >"$work/peer.log" 2>&1 &
peer_pid=$!
for _ in $(seq 100); do
  grep -q READY "$work/peer.log" && break
  kill -0 "$peer_pid" 2>/dev/null || fail "the Wi-Fi peer ended: $(cat "$work/peer.log")"
  sleep 0.1
done
grep -q READY "$work/peer.log" || fail "the Wi-Fi peer did not start"

# ---- The tests ----
PM_WIFI_PEER_CONTROL="${phone_addresses[0]}:$control_port" in_pc wine "$test_exe" "$@" </dev/null
status=$?
[ "$status" = 0 ] || { echo "--- peer log"; cat "$work/peer.log"; }
exit "$status"
