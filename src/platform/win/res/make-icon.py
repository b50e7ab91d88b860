#!/usr/bin/env python3
"""Draws the application icon and writes brindle-setup.ico next to this script.

A dark rounded square with an amber ring, in 16, 24, 32, 48, 64 and 256 pixels. The small sizes
are 32-bit bitmaps (readable by every Windows version), the 256-pixel one is PNG. Run it again
after changing the drawing and commit the result; the build only embeds the file.
"""
import math
import os
import struct
import zlib

SIZES = [16, 24, 32, 48, 64, 256]
BACKGROUND = (0x1F, 0x24, 0x30)
RING = (0xF2, 0xA5, 0x3A)
SUPERSAMPLE = 4


def coverage_rounded_square(x, y, size, radius):
    # Inside test for a square [0,size)^2 with rounded corners.
    cx = min(max(x, radius), size - radius)
    cy = min(max(y, radius), size - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def draw(size):
    """Rows of (r, g, b, a), top row first."""
    rows = []
    n = SUPERSAMPLE
    radius = size * 0.22
    centre = size / 2
    outer, inner = size * 0.34, size * 0.21
    for py in range(size):
        row = []
        for px in range(size):
            bg = ring = 0
            for sy in range(n):
                for sx in range(n):
                    x = px + (sx + 0.5) / n
                    y = py + (sy + 0.5) / n
                    if not coverage_rounded_square(x, y, size, radius):
                        continue
                    bg += 1
                    d = math.hypot(x - centre, y - centre)
                    if inner <= d <= outer:
                        ring += 1
            total = n * n
            if bg == 0:
                row.append((0, 0, 0, 0))
                continue
            t = ring / bg
            colour = tuple(round(BACKGROUND[i] * (1 - t) + RING[i] * t) for i in range(3))
            row.append(colour + (round(255 * bg / total),))
        rows.append(row)
    return rows


def bmp_entry(size, rows):
    # BITMAPINFOHEADER with doubled height (colour + mask), bottom-up BGRA, then the AND mask.
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    mask = bytes(mask_row * size)  # alpha decides; the mask stays clear
    return header + pixels + mask


def png_entry(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + b"".join(bytes(p) for p in row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    images = []
    for size in SIZES:
        rows = draw(size)
        images.append((size, png_entry(size, rows) if size >= 256 else bmp_entry(size, rows)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "brindle-setup.ico")
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
