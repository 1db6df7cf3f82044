#!/usr/bin/env python3
"""Draws icons/tray.png: the white "Z" mark with a blue accent on a dark navy rounded square,
32 x 32 RGBA. Plain Python (zlib + struct) so it runs anywhere; 4 x 4 supersampling for the edges.

    python3 icons/make_tray_icon.py icons/tray.png
"""

import struct
import sys
import zlib

SIZE = 32
SAMPLES = 4
NAVY = (14, 27, 58)
WHITE = (255, 255, 255)
BLUE = (47, 128, 255)


def in_rounded_square(x, y, left=0.5, top=0.5, right=31.5, bottom=31.5, radius=7.0):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2 and left <= x <= right and top <= y <= bottom


def in_z(x, y):
    # Top and bottom bars, and the diagonal between their far ends.
    if 8.0 <= x <= 22.5 and 7.5 <= y <= 11.0:
        return True
    if 8.0 <= x <= 22.5 and 21.0 <= y <= 24.5:
        return True
    # Diagonal: a band around the line from (22.5, 11) to (8, 21).
    ax, ay, bx, by = 22.5, 10.0, 8.0, 22.0
    dx, dy = bx - ax, by - ay
    t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
    if not 0.0 <= t <= 1.0:
        return False
    px, py = ax + t * dx, ay + t * dy
    return (x - px) ** 2 + (y - py) ** 2 <= 2.1 ** 2


def in_accent(x, y):
    return (x - 25.5) ** 2 + (y - 7.0) ** 2 <= 2.5 ** 2


def pixel(px, py):
    total = [0.0, 0.0, 0.0, 0.0]
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = px + (sx + 0.5) / SAMPLES
            y = py + (sy + 0.5) / SAMPLES
            if not in_rounded_square(x, y):
                continue
            colour = WHITE if in_z(x, y) else BLUE if in_accent(x, y) else NAVY
            for i in range(3):
                total[i] += colour[i]
            total[3] += 255
    n = SAMPLES * SAMPLES
    alpha = total[3] / n
    if alpha == 0:
        return (0, 0, 0, 0)
    # Colours are averaged over the covered samples only (straight, not premultiplied, alpha).
    covered = total[3] / 255
    return tuple(round(total[i] / covered) for i in range(3)) + (round(alpha),)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png():
    rows = b"".join(b"\x00" + bytes(v for x in range(SIZE) for v in pixel(x, y)) for y in range(SIZE))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA, no interlace
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9))
            + chunk(b"IEND", b""))


if __name__ == "__main__":
    with open(sys.argv[1] if len(sys.argv) > 1 else "tray.png", "wb") as f:
        f.write(png())
