#!/usr/bin/env bash
# Starts the FTP servers of the FTP client tests on 127.0.0.1 and waits until each one listens:
#   27220 vsftpd: passive (data ports 27225-27228) and active, protocol log in STATE/vsftpd-27220.log
#   27221 vsftpd: active only (PASV refused)
#   27222 pyftpdlib without SIZE (passive 27229-27231)
#   27223 pyftpdlib without SIZE and STAT (passive 27232-27234)
#   27224 pyftpdlib whose PASV replies name another address (passive 27235-27237)
# Files are served from STATE/root (written by the Python block below). The tests take the lock port27220 for
# the block 27220-27239. Each server runs under `timeout`. Usage: start.sh STATE_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../peer-fixture.sh"
state=$(realpath -m "$1")
lifetime=${PM_FTP_LIFETIME:-1800}

bash "$here/stop.sh" "$state" >/dev/null 2>&1 || true
command -v vsftpd >/dev/null || PATH=$PATH:/usr/sbin
for tool in vsftpd; do
  command -v "$tool" >/dev/null || { echo "ftp-peers: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
/usr/bin/python3 -c 'import pyftpdlib' || { echo "ftp-peers: python3-pyftpdlib is missing" >&2; exit 1; }

rm -rf "$state"
mkdir -p "$state/root/pub/deep" "$state/empty"
/usr/bin/python3 - "$state/root" <<'PY'
import random, sys
root = sys.argv[1]
rng = random.Random(17)
def write(path, n):
    with open(f"{root}/{path}", "wb") as f:
        f.write(bytes(rng.getrandbits(8) for _ in range(n)))
write("pub/small.bin", 5000)
write("pub/blocks.bin", 3 * 32768 + 1234)
write("pub/deep/exact.bin", 2 * 32768)
write("top.bin", 777)
write("pub/empty.bin", 0)
PY
chmod -R a+rX,go-w "$state"
chmod 755 "$state/empty"

vsftpd_conf() {  # port pasv(YES/NO) pasv_min pasv_max
  cat <<CONF
listen=YES
listen_address=127.0.0.1
listen_port=$1
background=NO
anonymous_enable=YES
anon_root=$state/root
no_anon_password=NO
local_enable=NO
write_enable=NO
pasv_enable=$2
pasv_min_port=$3
pasv_max_port=$4
pasv_address=127.0.0.1
port_enable=YES
connect_from_port_20=NO
seccomp_sandbox=NO
secure_chroot_dir=$state/empty
ftp_username=ftp
nopriv_user=nobody
xferlog_enable=YES
log_ftp_protocol=YES
vsftpd_log_file=$state/vsftpd-$1.log
CONF
}
vsftpd_conf 27220 YES 27225 27228 >"$state/vsftpd-27220.conf"
vsftpd_conf 27221 NO 27225 27228 >"$state/vsftpd-27221.conf"

peer_output=out
peer_start vsftpd-passive vsftpd "$state/vsftpd-27220.conf"
peer_start vsftpd-active vsftpd "$state/vsftpd-27221.conf"
peer_start pyftpd /usr/bin/python3 "$here/pyftpd.py" --base 27222 --pasv 27229 --root "$state/root" \
  --lifetime "$lifetime"

if ! peer_wait_listening ftp-peers --banner 27220 27221 27222 27223 27224
then
  tail -n 20 "$state"/*.out >&2
  bash "$here/stop.sh" "$state"
  exit 1
fi
echo "ftp-peers: running (state in $state)"
