#!/usr/bin/env bash
# Starts the HTTP peers of the transfer tests on 127.0.0.1 and waits until each one listens:
#   27210 nginx (nginx.conf.in): files, ranges, a location that ignores ranges, chunked bodies,
#         redirects of every form and loops, Basic authentication, cookies, Refresh,
#         Content-Disposition, a rate limit (2 KiB/s); its access log (STATE/access.log) records the
#         Range, User-Agent, Referer, Cookie, user and Connection of each request
#   27211 fault_peer.py: answers nginx will not give, an HTTP proxy that echoes requests, and files
#         of STATE/files whose first request stalls (its log: STATE/stall.log)
# Files: STATE/files/small.bin (5000 bytes) and big.bin (300000 bytes); byte i of each is
# (i * 31 + i / 7) mod 256. For the download channels, seeded pseudo-random files: mid.bin
# (2 MiB + 7 bytes) and hundred.bin (100 MiB + 1234 bytes, above the MD5 check's old limit and not
# a whole number of blocks). Each process runs under `timeout`, so it ends by itself even when
# stop.sh never runs. Usage: start.sh STATE_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../peer-fixture.sh"
state=$1
lifetime=${PM_HTTP_PEERS_LIFETIME:-1800}

bash "$here/stop.sh" "$state" >/dev/null 2>&1 || true
rm -rf "$state"
mkdir -p "$state/files" "$state/temp" "$state/logs"

# Builds side by side share these ports: one build's peers at a time.
peer_take_lock "http peers" /tmp/pm-http-peers-27210.lock || exit 1
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || { echo "http peers: nginx is missing (scripts/setup.sh installs it)" >&2; exit 1; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

# Another build's peers may hold the ports for a while: wait for them.
python3 "$here/../wait_for_ports.py" "http peers" 27210 27211 || exit 1

python3 - "$state/files" <<'PY'
import sys
for name, size in (("small.bin", 5000), ("big.bin", 300000)):
    with open(f"{sys.argv[1]}/{name}", "wb") as f:
        f.write(bytes((i * 31 + i // 7) & 0xFF for i in range(size)))
import random
for name, size, seed in (("mid.bin", 2 * 1048576 + 7, 3), ("hundred.bin", 100 * 1048576 + 1234, 5)):
    with open(f"{sys.argv[1]}/{name}", "wb") as f:
        f.write(random.Random(seed).randbytes(size))
PY
echo "u1:{PLAIN}p1" >"$state/htpasswd"
sed -e "s#@STATE@#$state#g" "$here/nginx.conf.in" >"$state/nginx.conf"
[ "$(id -u)" = 0 ] && sed -i "1i user root;" "$state/nginx.conf"
chmod -R a+rX "$state"

peer_start nginx "$nginx_bin" -p "$state" -c "$state/nginx.conf" -e "$state/logs/error.log" -g 'daemon off;'
peer_start fault python3 "$here/fault_peer.py" --port 27211 --lifetime "$lifetime" \
  --files "$state/files" --stall-log "$state/stall.log"

if ! peer_wait_listening "http peers" 27210 27211 || ! peer_check_running "http peers"
then
  tail -n 20 "$state"/*.log "$state"/logs/*.log >&2 || true
  bash "$here/stop.sh" "$state"
  exit 1
fi
echo "http peers: running (state in $state)"
