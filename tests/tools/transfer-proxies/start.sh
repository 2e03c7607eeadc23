#!/usr/bin/env bash
# Starts the proxy peers of the transfer library's tests on 127.0.0.1 and waits until each one
# listens. Ports from BASE (27200 unless PM_TRANSFER_PROXY_BASE says otherwise):
#   BASE+0  dante-server: SOCKS4 and SOCKS5, CONNECT and BIND, no authentication
#   BASE+1  dante-server: SOCKS5 with user name and password (RFC 1929, a system account)
#   BASE+2  tinyproxy: HTTP CONNECT
#   BASE+3  tinyproxy: HTTP CONNECT with Basic authentication
#   BASE+4..BASE+8, BASE+10  scripted proxy, method scenarios, black hole and target (peers.py)
# The proxies forward to 127.0.0.1 only. Each process runs under `timeout`, so it ends by itself
# even when stop.sh never runs. The user names and passwords are test values of these peers only.
# Usage: start.sh STATE_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
state=$1
base=${PM_TRANSFER_PROXY_BASE:-27200}
lifetime=${PM_PROXY_LIFETIME:-1800}
socks_user=ondrelpx
socks_password=ondrel-px-pw
http_user=pu
http_password=pp

bash "$here/stop.sh" "$state" >/dev/null 2>&1 || true
mkdir -p "$state"

for tool in danted tinyproxy python3 timeout; do
  command -v "$tool" >/dev/null || { echo "transfer-proxies: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
[ "$(id -u)" = 0 ] || { echo "transfer-proxies: dante's password check needs root" >&2; exit 1; }

# dante checks user names and passwords against the system's accounts.
if ! id "$socks_user" >/dev/null 2>&1; then
  useradd --system --no-create-home --shell /usr/sbin/nologin "$socks_user"
fi
echo "$socks_user:$socks_password" | chpasswd

dante_conf() {  # port method
  cat <<CONF
logoutput: stderr
internal: 127.0.0.1 port = $1
external: 127.0.0.1
clientmethod: none
socksmethod: $2
user.privileged: root
user.unprivileged: nobody
timeout.negotiate: 10
timeout.io: 120
client pass {
  from: 127.0.0.0/8 to: 0.0.0.0/0
}
socks pass {
  from: 127.0.0.0/8 to: 127.0.0.0/8
  command: bind connect bindreply
  protocol: tcp
}
socks pass {
  from: 0.0.0.0/0 to: 127.0.0.0/8
  command: bindreply
  protocol: tcp
}
socks block {
  from: 0.0.0.0/0 to: 0.0.0.0/0
}
CONF
}
dante_conf $((base)) none >"$state/danted-open.conf"
dante_conf $((base + 1)) username >"$state/danted-auth.conf"

echo '^127\.0\.0\.1$' >"$state/tinyproxy.filter"
tinyproxy_conf() {  # port [auth]
  {
    echo "User nobody"
    echo "Group nogroup"
    echo "Port $1"
    echo "Listen 127.0.0.1"
    echo "Timeout 120"
    echo "MaxClients 64"
    echo "Allow 127.0.0.1"
    echo "DisableViaHeader Yes"
    echo "FilterDefaultDeny Yes"
    echo "FilterURLs Off"
    echo "Filter \"$state/tinyproxy.filter\""
    echo "LogLevel Info"
    [ -n "${2:-}" ] && echo "BasicAuth $http_user $http_password"
    true
  } >"$state/tinyproxy-$1.conf"
}
tinyproxy_conf $((base + 2))
tinyproxy_conf $((base + 3)) auth
chmod -R a+rX "$state"

start() {  # name command...
  local name=$1; shift
  setsid timeout "$lifetime" "$@" </dev/null >"$state/$name.log" 2>&1 &
  echo $! >"$state/$name.pid"
}
start danted-open danted -N 1 -f "$state/danted-open.conf"
start danted-auth danted -N 1 -f "$state/danted-auth.conf"
start tinyproxy tinyproxy -d -c "$state/tinyproxy-$((base + 2)).conf"
start tinyproxy-auth tinyproxy -d -c "$state/tinyproxy-$((base + 3)).conf"
start peers python3 "$here/peers.py" --base "$base" --lifetime "$lifetime"

if ! python3 - "$base" <<'PY'
import socket, sys, time
base = int(sys.argv[1])
ports = [base + i for i in (0, 1, 2, 3, 4, 5, 6, 7, 10)]
deadline = time.monotonic() + 15
for port in ports:
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            if time.monotonic() > deadline:
                print(f"transfer-proxies: nothing listens on {port}", file=sys.stderr)
                sys.exit(1)
            time.sleep(0.1)
PY
then
  tail -n 20 "$state"/*.log >&2
  bash "$here/stop.sh" "$state"
  exit 1
fi
echo "transfer-proxies: running on $base-$((base + 10)) (state in $state)"
