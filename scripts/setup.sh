#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine. Idempotent: quick when
# everything is present. Later parts of the system add their packages to the list below.
set -euo pipefail

packages=(
  # cross compilers and build tools
  cmake ninja-build mingw-w64 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686
  googletest
  # zlib for mingw (its static libz.a is linked by path), and what unpacks Debian's source packages
  libz-mingw-w64-dev dpkg-dev
  # Wine for running the tests, Xvfb for windows
  wine wine32:i386 wine64 xvfb xauth
  # Debian's adb client and server, a black-box peer for the simulated phone (python3)
  adb python3
  # Real proxies the socket framework and transfer channel tests connect through (tests/tools/proxies)
  dante-server microsocks tinyproxy
  # Web server the HTTP client tests fetch from (tests/tools/http-peers)
  nginx-light
  # FTP servers the FTP client tests download from (tests/tools/ftp-peers)
  vsftpd python3-pyftpdlib
  # the download tools the transfer benchmark runs beside the library (bench/transfer_bench.sh)
  wget aria2
  # the ZIP tools the archive tests compare with and the extraction benchmark runs beside
  unzip zip
  # widl and the IDL files it imports (oaidl.idl, objsafe.idl): the COM object's type library
  mingw-w64-tools libwine-dev
  # a font with the Chinese glyphs; the Wine prefix maps the windows' faces to it
  fonts-wqy-microhei
  # the native 32-bit build of the parsers with libFuzzer and the sanitizers (fuzz/)
  # (gcc-multilib for the /usr/include/asm the 32-bit system headers include, llvm-14 for
  # llvm-symbolizer, which names the source lines of a report)
  clang-14 libclang-rt-14-dev llvm-14 libc6-dev-i386 lib32stdc++-12-dev gcc-multilib
  # the MSI builder that makes the driver flow's msi test package
  wixl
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
  # apt is shared by several set-up runs on one machine: wait for the lock instead of failing.
  apt-get -o DPkg::Lock::Timeout=300 update -qq
  apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Outside sources compiled with the cross compiler (cmake/minizip, TinyXML): Debian's source
# packages, fetched into a folder of their own outside the checkout. The machine's apt sources
# carry no deb-src entries, so a deb-src copy of its Debian entries (same URIs, suites and keyring)
# is written there and apt runs with that copy and its own package lists alone: the machine's own
# sources and lists stay as they are. "minizip" and "tinyxml" name stable links to the unpacked
# folders; nothing is fetched when both are present.
sources_dir=${PM_SOURCES_DIR:-/opt/pelmar-sources}
declare -A source_marker=([minizip]=unzip.c [tinyxml]=tinyxml.cpp)
sources_ready() {
  [ -f "$sources_dir/minizip/unzip.c" ] && [ -f "$sources_dir/tinyxml/tinyxml.cpp" ]
}
if ! sources_ready; then
  mkdir -p "$sources_dir"
  exec 7>"$sources_dir/.lock"
  flock 7
  if ! sources_ready; then
    echo "setup: fetching the minizip and tinyxml sources into $sources_dir"
    apt_dir="$sources_dir/apt"
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    : >"$apt_dir/sources.list"
    {
      # deb822 entries: the stanzas whose URIs are Debian's, Types turned into deb-src.
      for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             /URIs:[^\n]*debian/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
      done
    } >"$apt_dir/sources.list.d/debian-src.sources"
    # One-line entries (older machines): each Debian "deb" line repeated as "deb-src".
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      sed -n 's/^[[:space:]]*deb\([[:space:]].*debian.*\)$/deb-src\1/p' "$f"
    done >>"$apt_dir/sources.list"
    apt_own=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list"
             -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
             -o "Dir::State::Lists=$apt_dir/lists"
             -o "Dir::Cache=$apt_dir/cache"
             -o DPkg::Lock::Timeout=300
             -o APT::Sandbox::User=root)
    apt-get "${apt_own[@]}" update -qq
    for name in minizip tinyxml; do
      [ -f "$sources_dir/$name/${source_marker[$name]}" ] && continue
      # A half-done earlier fetch would stop dpkg-source from unpacking again.
      (cd "$sources_dir" && rm -rf "$name" "$name"-* "$name"_* &&
        apt-get "${apt_own[@]}" source -qq "$name" >/dev/null)
      unpacked=$(find "$sources_dir" -maxdepth 1 -type d -name "$name-*" | sort | tail -n 1)
      [ -n "$unpacked" ] || { echo "setup: apt-get source $name unpacked nothing"; exit 1; }
      ln -sfn "$unpacked" "$sources_dir/$name"
    done
  fi
  flock -u 7
fi
# Wine runs the tests in the zh_CN.UTF-8 locale (ANSI code page 936, non-ASCII file names).
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
  localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi
echo "setup: all packages present"
