#!/usr/bin/env python3
"""Writes the archives the ZIP extraction tests read, and Debian's unzip output of the benign ones.

Usage: make_archives.py OUT_DIR. Everything is deterministic: fixed contents, dates and names.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import zipfile

DOS_TIME = (2019, 6, 15, 14, 22, 36)
UT_MTIME = 1600000000
UT_ATIME = 1500000000
UT_CTIME = 1400000000


def info(name, system=3, attr=None, extra=b"", date=DOS_TIME, method=zipfile.ZIP_DEFLATED):
    zi = zipfile.ZipInfo(name, date_time=date)
    zi.create_system = system
    zi.compress_type = method
    if attr is not None:
        zi.external_attr = attr
    elif name.endswith("/"):
        zi.external_attr = (0o40755 << 16) | 0x10
    else:
        zi.external_attr = 0o100644 << 16
    zi.extra = extra
    return zi


def ut_block(flags, *times):
    body = bytes([flags]) + b"".join(struct.pack("<i", t) for t in times)
    return struct.pack("<HH", 0x5455, len(body)) + body


def pseudo_random(size, seed):
    rng = random.Random(seed)
    return bytes(rng.getrandbits(8) for _ in range(size))


def nested(path):
    # Benign: nested folders, a folder entry, an empty file, stored and deflated data, a file
    # larger than the reader's 16 KiB buffer, and a UTF-8 name.
    text = b"".join(b"line %06d of the driver readme\r\n" % i for i in range(3000))
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(info("top.txt"), b"top level\r\n")
        z.writestr(info("drivers/"), b"")
        z.writestr(info("drivers/x86/"), b"")
        z.writestr(info("drivers/x86/android_winusb.inf"), text)
        z.writestr(info("drivers/x86/blob.bin"), pseudo_random(70000, 1))
        z.writestr(info("drivers/amd64/stored.bin", method=zipfile.ZIP_STORED), pseudo_random(20000, 2))
        z.writestr(info("drivers/empty.txt"), b"")
        z.writestr(info("说明/驱动.txt"), "中文说明\r\n".encode("utf-8"))


def hostile(path):
    # Names that climb out, carry drives or separators, or only look like climbs.
    names = [
        "../../evil1.txt",
        "a/../../evil2.txt",
        "..\\..\\evil3.txt",
        "C:\\evil4.txt",
        "C:/x/evil5.txt",
        "/abs/evil6.txt",
        "\\\\server\\share\\evil7.txt",
        "C:../D:/..//evil8.txt",
        "a..b/..c/d..e.txt",
        "ok/../kept.txt",
    ]
    with zipfile.ZipFile(path, "w") as z:
        for i, name in enumerate(names):
            z.writestr(info(name), b"entry %d\r\n" % i)


def devices(path):
    with zipfile.ZipFile(path, "w") as z:
        for name in ["CON", "sub/NUL.txt", "com1.log", "aux/inner.txt", "LPT9", "ok.txt", "console.txt"]:
            z.writestr(info(name), b"data of " + name.encode())


def empty(path):
    with zipfile.ZipFile(path, "w"):
        pass


def attributes(path):
    # Extended timestamps and host attributes. Each entry's name says what it carries.
    other_block = struct.pack("<HH", 0xCAFE, 3) + b"abc"
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(info("ut03.txt", extra=ut_block(0x03, UT_MTIME, UT_ATIME)), b"a")
        z.writestr(info("ut07.txt", extra=ut_block(0x07, UT_MTIME, UT_ATIME, UT_CTIME)), b"b")
        z.writestr(info("ut-after-other.txt", extra=other_block + ut_block(0x01, UT_MTIME)), b"c")
        # The flags announce three times, the block holds one.
        z.writestr(info("ut-short.txt", extra=ut_block(0x07, UT_MTIME)[:9]), b"d")
        z.writestr(info("no-ut.txt"), b"e")
        z.writestr(info("unix-readonly.txt", attr=0o100444 << 16), b"f")
        z.writestr(info("unix-writable.txt", attr=0o100644 << 16), b"g")
        z.writestr(info("unix-folder/", attr=(0o40755 << 16)), b"")
        z.writestr(info("dos-hidden-system.txt", system=0, attr=0x27), b"h")
        z.writestr(info("dos-folder/", system=0, attr=0x10), b"")
        z.writestr(info("ntfs-host.txt", system=10, attr=0x22), b"i")


def local_data_offset(path, name):
    with zipfile.ZipFile(path) as z:
        zi = z.getinfo(name)
    with open(path, "rb") as f:
        f.seek(zi.header_offset)
        header = f.read(30)
    name_len, extra_len = struct.unpack("<HH", header[26:30])
    return zi.header_offset, zi.header_offset + 30 + name_len + extra_len


def flip_byte(path, offset):
    with open(path, "r+b") as f:
        f.seek(offset)
        b = f.read(1)[0]
        f.seek(offset)
        f.write(bytes([b ^ 0x01]))


def damaged(path):
    # One entry whose data fails its CRC (stored, so nothing but the CRC notices), one whose
    # deflated data is damaged, one whose local header disagrees with the central directory.
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(info("crc.bin", method=zipfile.ZIP_STORED), pseudo_random(5000, 3))
        z.writestr(info("inflate.bin"), b"compressible " * 4000)
        z.writestr(info("mismatch.bin"), b"whatever")
        z.writestr(info("good.txt"), b"still readable")
    _, data = local_data_offset(path, "crc.bin")
    flip_byte(path, data + 2500)
    _, data = local_data_offset(path, "inflate.bin")
    flip_byte(path, data + 10)
    header, _ = local_data_offset(path, "mismatch.bin")
    with open(path, "r+b") as f:
        f.seek(header + 8)  # compression method: stored instead of deflated
        f.write(struct.pack("<H", 0))


def encrypted(path, work):
    # Debian's zip writes the traditional PKWARE encryption.
    src = os.path.join(work, "secret.txt")
    with open(src, "wb") as f:
        f.write(b"classified driver notes\r\n" * 50)
    if os.path.exists(path):
        os.remove(path)
    subprocess.run(["zip", "-q", "-j", "-P", "s3cret", path, src], check=True)
    os.remove(src)


def main():
    out = sys.argv[1]
    if os.path.isdir(out):
        shutil.rmtree(out)
    os.makedirs(out)
    nested(os.path.join(out, "nested.zip"))
    hostile(os.path.join(out, "hostile.zip"))
    devices(os.path.join(out, "devices.zip"))
    empty(os.path.join(out, "empty.zip"))
    attributes(os.path.join(out, "attributes.zip"))
    damaged(os.path.join(out, "damaged.zip"))
    encrypted(os.path.join(out, "encrypted.zip"), out)
    # A wide file name outside the ANSI code page (GBK has no Thai).
    shutil.copy(os.path.join(out, "nested.zip"), os.path.join(out, "ไดรเวอร์.zip"))
    with open(os.path.join(out, "not-a-zip.zip"), "wb") as f:
        f.write(b"PK\x03\x04 but nothing after it")
    # The reference output of the benign archive.
    subprocess.run(["unzip", "-q", os.path.join(out, "nested.zip"), "-d", os.path.join(out, "unzip-nested")],
                   check=True)
    with open(os.path.join(out, "stamp"), "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main()
