#!/usr/bin/env python3
"""Draws the program icon (a prompt on a rounded tile) as one 256x256 RGBA PNG inside an ICO."""
import struct
import sys
import zlib

N, SS = 256, 4  # size, supersampling per axis


def inside(x, y):
    """Colour of one sample point, or None outside the tile."""
    r, m = 48.0, 8.0
    cx = min(max(x, m + r), N - m - r)
    cy = min(max(y, m + r), N - m - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r or not (m <= x <= N - m and m <= y <= N - m):
        return None
    # the chevron: two thick strokes meeting at (124, 128)
    def stroke(ax, ay, bx, by, w):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        return (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= w * w
    if stroke(70, 76, 124, 128, 14) or stroke(124, 128, 70, 180, 14):
        return (236, 240, 246)
    if 140 <= x <= 196 and 166 <= y <= 190:
        return (94, 196, 160)
    return (27, 32, 44)


def png():
    rows = []
    for py in range(N):
        row = bytearray([0])
        for px in range(N):
            acc = [0, 0, 0, 0]
            for sy in range(SS):
                for sx in range(SS):
                    c = inside(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS)
                    if c:
                        acc[0] += c[0]; acc[1] += c[1]; acc[2] += c[2]; acc[3] += 255
            n = SS * SS
            a = acc[3] // n
            if a:
                row += bytes([acc[0] * 255 // acc[3], acc[1] * 255 // acc[3], acc[2] * 255 // acc[3], a])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", N, N, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(image):
    # width and height 0 mean 256
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(image), 22) + image


if __name__ == "__main__":
    image = png()
    with open(sys.argv[1] if len(sys.argv) > 1 else "app_icon.ico", "wb") as f:
        f.write(ico(image))
    if len(sys.argv) > 2:
        with open(sys.argv[2], "wb") as f:
            f.write(image)
