#!/usr/bin/env bash
# Writes an archive of about 65 MB (driver-like files: text, binaries, stored and deflated) and
# extracts it with Debian's unzip and then with zip_bench.exe under Wine (the ZIP extraction
# wrapper) in the same run; prints both times, the ratio, and whether the outputs are identical.
# Usage: bench/zip_bench.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
work="$build/bench-zip"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

python3 - "$work/package.zip" <<'PY'
import os, random, sys, zipfile
rng = random.Random(7)
words = [b"driver", b"device", b"android", b"interface", b"install", b"USB", b"section", b"0x18D1"]
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(120):
        folder = "pkg/%s/%02d/" % (("x86", "amd64", "ia64")[i % 3], i // 3)
        text = b" ".join(rng.choice(words) for _ in range(60000))        # about 0.4 MB, compressible
        z.writestr(folder + "setup%03d.inf" % i, text)
        z.writestr(folder + "driver%03d.sys" % i, os.urandom(500000))    # incompressible
        z.writestr(zipfile.ZipInfo(folder + "raw%03d.cat" % i), os.urandom(30000),
                   compress_type=zipfile.ZIP_STORED)
PY
size=$(stat -c %s "$work/package.zip")
payload=$(unzip -l "$work/package.zip" | tail -1 | awk '{print $1}')
echo "archive: $((size / 1048576)) MiB, $((payload / 1048576)) MiB unpacked"

start=$(date +%s.%N)
unzip -q "$work/package.zip" -d "$work/unzip"
end=$(date +%s.%N)
unzip_s=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')

mkdir -p "$work/wrapper"
start=$(date +%s.%N)
line=$("$build/wine-run" "$build/bench/zip_bench.exe" "Z:$work/package.zip" "Z:$work/wrapper" | tr -d '\r')
end=$(date +%s.%N)
process_s=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')
wrapper_s=$(echo "$line" | sed -n 's/.*seconds=\([0-9.]*\).*/\1/p')

awk -v n="$payload" -v u="$unzip_s" -v w="$wrapper_s" -v p="$process_s" 'BEGIN {
  printf "Debian unzip:          %.3f s, %.0f MiB/s\n", u, n / 1048576 / u
  printf "wrapper (in process):  %.3f s, %.0f MiB/s\n", w, n / 1048576 / w
  printf "wrapper (with Wine start-up): %.3f s\n", p
  printf "ratio wrapper / unzip: %.2f\n", w / u
}'
echo "zip_bench: $line"
if diff -r "$work/unzip" "$work/wrapper" >/dev/null; then
  echo "outputs: identical"
else
  echo "outputs: DIFFERENT"
  exit 1
fi
