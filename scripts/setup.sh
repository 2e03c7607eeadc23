#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine. Idempotent: quick when
# everything is present. Later parts of the system add their packages to the list below.
set -euo pipefail

packages=(
  # cross compilers and build tools
  cmake ninja-build mingw-w64 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686
  googletest
  # Wine for running the tests, Xvfb for windows
  wine wine32:i386 wine64 xvfb xauth
  # Debian's adb client and server, a black-box peer for the simulated phone (python3)
  adb python3
  # Real proxies the socket framework and transfer channel tests connect through (tests/tools/proxies)
  dante-server microsocks tinyproxy
  # Web server the HTTP client tests fetch from (tests/tools/http-peers)
  nginx-light
  # FTP servers the FTP client tests download from (transfer/tests/ftp-peers)
  vsftpd python3-pyftpdlib
  # the download tools the transfer benchmark runs beside the library (bench/transfer_bench.sh)
  wget aria2
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# Wine runs the tests in the zh_CN.UTF-8 locale (ANSI code page 936, non-ASCII file names).
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
  localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi
echo "setup: all packages present"
