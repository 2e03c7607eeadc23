#!/usr/bin/env bash
# Starts the proxy peers of the socket tests on 127.0.0.1 and waits until each one listens:
#   27180 dante-server: SOCKS4 and SOCKS5 without authentication, UDP ASSOCIATE allowed
#   27181 microsocks: SOCKS5 with user name and password (RFC 1929)
#   27182 tinyproxy: HTTP CONNECT with Basic authentication
#   27183 tinyproxy: HTTP CONNECT without authentication (both tinyproxies also proxy plain
#         HTTP and tunnel to the http-peers nginx on 27210)
#   27184-27186 fake proxy, 27190 frame target, 27191 UDP echo (peers.py)
#   27187 dante-server: SOCKS5 with user name and password (a system account; root only)
#   27194-27199 scripted proxy, SOCKS5 method scenarios, a silent proxy, a black hole and a
#         greeting target for the transfer channels (transfer_peers.py)
# dante also allows BIND (with its replies) between loopback addresses.
# Every proxy forwards to 127.0.0.1 only. Each process runs under `timeout`, so it ends by
# itself even when stop.sh never runs. Usage: start.sh STATE_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../peer-fixture.sh"
state=$1
lifetime=${PM_PROXY_LIFETIME:-1800}
user=tuser
password=tpass42

bash "$here/stop.sh" "$state" >/dev/null 2>&1 || true
mkdir -p "$state"

# Builds side by side share these ports: one build's peers at a time.
peer_take_lock proxies /tmp/pm-proxies-27180.lock || exit 1

for tool in danted microsocks tinyproxy python3; do
  command -v "$tool" >/dev/null || { echo "proxies: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

# Another build's peers may hold the ports for a while (suites run side by side): wait for them.
if ! python3 "$here/../wait_for_ports.py" proxies 27180 27181 27182 27183 27184 27185 27186 27187 \
    27190 27194 27195 27196 27197 27198 27199 udp:27191
then
  bash "$here/stop.sh" "$state"
  exit 1
fi

privileged=
[ "$(id -u)" = 0 ] && privileged=yes

{
  echo "logoutput: stderr"
  echo "internal: 127.0.0.1 port = 27180"
  echo "external: 127.0.0.1"
  echo "socksmethod: none"
  echo "clientmethod: none"
  [ -n "$privileged" ] && { echo "user.privileged: root"; echo "user.unprivileged: nobody"; }
  cat <<'RULES'
timeout.negotiate: 10
timeout.io: 120
client pass {
  from: 127.0.0.0/8 to: 127.0.0.0/8
}
socks pass {
  from: 127.0.0.0/8 to: 127.0.0.0/8
  command: connect udpassociate
  protocol: tcp udp
}
socks pass {
  from: 127.0.0.0/8 to: 127.0.0.0/8
  command: bind bindreply
  protocol: tcp
}
socks pass {
  from: 127.0.0.0/8 to: 127.0.0.0/8
  command: udpreply
  protocol: udp
}
socks block {
  from: 0.0.0.0/0 to: 0.0.0.0/0
}
RULES
} >"$state/danted.conf"

echo '^127\.0\.0\.1$' >"$state/tinyproxy.filter"
tinyproxy_conf() {  # port [auth]
  {
    [ -n "$privileged" ] && { echo "User nobody"; echo "Group nogroup"; }
    echo "Port $1"
    echo "Listen 127.0.0.1"
    echo "Timeout 120"
    echo "MaxClients 64"
    echo "Allow 127.0.0.1"
    echo "ConnectPort 27190"
    echo "ConnectPort 27192"  # the stand-in platform server of the server channel tests
    echo "ConnectPort 27199"
    echo "ConnectPort 27210"
    # the FTP servers of the FTP client tests, control and passive data ports
    for p in $(seq 27220 27237); do echo "ConnectPort $p"; done
    echo "FilterDefaultDeny Yes"
    echo "FilterURLs Off"
    echo "Filter \"$state/tinyproxy.filter\""
    echo "LogLevel Info"
    [ -n "${2:-}" ] && echo "BasicAuth $user $password"
    true
  } >"$state/tinyproxy-$1.conf"
}
tinyproxy_conf 27182 auth
tinyproxy_conf 27183
chmod -R a+rX "$state"

peer_start danted danted -N 1 -f "$state/danted.conf"
peer_start microsocks microsocks -i 127.0.0.1 -p 27181 -b 127.0.0.1 -u "$user" -P "$password"
peer_start tinyproxy-auth tinyproxy -d -c "$state/tinyproxy-27182.conf"
peer_start tinyproxy tinyproxy -d -c "$state/tinyproxy-27183.conf"
peer_start peers python3 "$here/peers.py" --lifetime "$lifetime"
peer_start transfer-peers python3 "$here/transfer_peers.py" --base 27194 --lifetime "$lifetime"
if [ -n "$privileged" ]; then
  # dante checks user names and passwords against the system's accounts.
  id "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
  echo "$user:$password" | chpasswd
  sed -e 's/port = 27180/port = 27187/' -e 's/^socksmethod: none/socksmethod: username/' \
    "$state/danted.conf" >"$state/danted-auth.conf"
  peer_start danted-auth danted -N 1 -f "$state/danted-auth.conf"
fi

if ! peer_wait_listening proxies 27180 27181 27182 27183 27184 27185 27186 27190 27194 27195 \
    27196 27197 27199 ${privileged:+27187} \
    || ! peer_check_running proxies
then
  tail -n 20 "$state"/*.log >&2
  bash "$here/stop.sh" "$state"
  exit 1
fi
echo "proxies: running (state in $state)"
