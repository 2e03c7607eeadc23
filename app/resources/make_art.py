#!/usr/bin/env python3
"""Makes the program's pictures from a table: one flat colour per cell (or strip piece).

Usage: make_art.py TABLE OUT_DIR HEADER NAMESPACE

Each table line is "name cells cell_width cell_height [format] [alphas]":
  name    the file below OUT_DIR ("image\\X.png", "bitmap\\219.bmp", "resources\\pelmar.ico");
  cells   "N" for cells side by side, or "CxR" for a grid of C columns and R rows;
  format  for PNG files: rgba (the default), rgb or palette; "empty" writes a file of no bytes;
  alphas  comma-separated alpha per cell (rgba only; 255 when left out).
BMP files are 24-bit, ICO files 32-bit. The colours are chosen here and written to HEADER, so
that tests can probe a pixel for the colour of a cell without knowing how it was picked.
"""
import colorsys
import os
import struct
import sys
import zlib


def parse(table):
    rows = []
    for line in open(table, encoding="utf-8"):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        f = line.split()
        name, cells, w, h = f[0], f[1], int(f[2]), int(f[3])
        fmt = f[4] if len(f) > 4 else "rgba"
        cols, rws = (int(x) for x in cells.split("x")) if "x" in cells else (int(cells), 1)
        alphas = [int(a) for a in f[5].split(",")] if len(f) > 5 else []
        rows.append(dict(name=name, cols=cols, rows=rws, w=w, h=h, fmt=fmt, alphas=alphas))
    return rows


def colours(count, start):
    """Distinct flat colours: hues a golden step apart, never black, white or magenta."""
    out = []
    for i in range(count):
        hue = ((start + i) * 0.6180339887) % 1.0
        sat = 0.55 + 0.3 * (((start + i) * 7) % 3) / 2
        r, g, b = colorsys.hsv_to_rgb(hue, sat, 0.8)
        rgb = (int(r * 255), int(g * 255), int(b * 255))
        if rgb == (255, 0, 255):
            rgb = (250, 5, 250)
        out.append(rgb)
    return out


def pixels(item, cols):
    """Rows top-down of (r, g, b, a) tuples."""
    width, height = item["cols"] * item["w"], item["rows"] * item["h"]
    out = []
    for y in range(height):
        row = []
        for x in range(width):
            cell = (y // item["h"]) * item["cols"] + x // item["w"]
            a = item["alphas"][cell] if cell < len(item["alphas"]) else 255
            row.append(cols[cell] + (a,))
        out.append(row)
    return out


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(item, rows, cols):
    width, height = len(rows[0]), len(rows)
    fmt = item["fmt"]
    raw = bytearray()
    extra = b""
    if fmt == "palette":
        colour_type, depth = 3, 8
        extra = chunk(b"PLTE", b"".join(bytes(c) for c in cols))
        for y, r in enumerate(rows):
            raw.append(0)
            raw += bytes((y // item["h"]) * item["cols"] + x // item["w"] for x in range(width))
    else:
        colour_type, depth = (6, 8) if fmt == "rgba" else (2, 8)
        for r in rows:
            raw.append(0)
            for p in r:
                raw += bytes(p if fmt == "rgba" else p[:3])
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def bmp24(rows):
    width, height = len(rows[0]), len(rows)
    pitch = (width * 3 + 3) & ~3
    data = bytearray()
    for r in reversed(rows):
        line = b"".join(bytes((p[2], p[1], p[0])) for p in r)
        data += line + b"\0" * (pitch - len(line))
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return struct.pack("<2sIHHI", b"BM", 14 + len(header) + len(data), 0, 0, 54) + header + data


def ico32(rows):
    width, height = len(rows[0]), len(rows)
    xor = b"".join(bytes((p[2], p[1], p[0], p[3])) for r in reversed(rows) for p in r)
    and_pitch = ((width + 31) // 32) * 4
    mask = b"\0" * (and_pitch * height)
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, len(xor) + len(mask),
                         0, 0, 0, 0)
    image = header + xor + mask
    entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(image), 22)
    return struct.pack("<HHH", 0, 1, 1) + entry + image


def c_name(name):
    return "".join(ch if ch.isalnum() else "_" for ch in name)


def main():
    table, out_dir, header, namespace = sys.argv[1:5]
    items = parse(table)
    lines = ["// Made by make_art.py from " + os.path.basename(table) + "; do not edit.",
             "#pragma once", "#include <windows.h>", "#include <cstring>", "",
             "namespace %s {" % namespace, ""]
    entries = []
    start = 0
    for item in items:
        count = item["cols"] * item["rows"]
        cols = colours(count, start)
        start += count
        path = os.path.join(out_dir, *item["name"].split("\\"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if item["fmt"] == "empty":
            data = b""
        else:
            rows = pixels(item, cols)
            ext = item["name"].lower().rsplit(".", 1)[-1]
            data = {"png": lambda: png(item, rows, cols), "bmp": lambda: bmp24(rows),
                    "ico": lambda: ico32(rows)}[ext]()
        with open(path, "wb") as f:
            f.write(data)
        cname = c_name(item["name"])
        alphas = [item["alphas"][i] if i < len(item["alphas"]) else 255 for i in range(count)]
        lines.append("inline const COLORREF k%sColours[] = {%s};" % (
            cname, ", ".join("RGB(%d, %d, %d)" % c for c in cols) or "0"))
        lines.append("inline const BYTE k%sAlphas[] = {%s};" % (
            cname, ", ".join(str(a) for a in alphas) or "0"))
        entries.append('  {"%s", %d, %d, %d, %d, k%sColours, k%sAlphas},' % (
            item["name"].replace("\\", "\\\\"), item["cols"], item["rows"], item["w"], item["h"],
            cname, cname))
    lines += ["",
              "// One picture of the table: its cells, their size, colour and alpha.",
              "struct Entry {",
              "  const char* name;",
              "  int columns, rows, cellWidth, cellHeight;",
              "  const COLORREF* colours;",
              "  const BYTE* alphas;",
              "};", "",
              "inline const Entry kEntries[] = {"] + entries + ["};", "",
              "// The entry of a name as the table writes it (\"image\\\\Com_Close.png\").",
              "inline const Entry& Find(const char* name) {",
              "  for (const Entry& e : kEntries) {",
              "    if (std::strcmp(e.name, name) == 0) return e;",
              "  }",
              "  static const Entry none = {};",
              "  return none;",
              "}", "",
              "inline COLORREF CellColour(const char* name, int cell) {",
              "  return Find(name).colours[cell];",
              "}", "",
              "}  // namespace " + namespace, ""]
    tmp = header + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    os.replace(tmp, header)


if __name__ == "__main__":
    main()
