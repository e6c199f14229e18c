#!/usr/bin/env python3
"""Draws the demo pictures that the demo ticket faces and sections name.

Run from any folder: python3 appserver/demo-pictures/make-pictures.py
Writes small RGB PNG files beside this script, drawn from nothing but the
shapes below (standard library only: zlib and struct).
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(name, width, height, pixel):
    rows = []
    for y in range(height):
        row = bytearray([0])  # filter type None
        for x in range(width):
            row.extend(pixel(x, y))
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(png)


def mix(a, b, t):
    return tuple(int(a[i] + (b[i] - a[i]) * t) for i in range(3))


def logo(x, y):
    # A red disc with a white ring and a gold star-like centre on white.
    cx, cy, r = 60, 40, 34
    d = math.hypot(x - cx, y - cy)
    if d > r:
        return (255, 255, 255)
    if r - 5 < d <= r - 2:
        return (255, 255, 255)
    angle = math.atan2(y - cy, x - cx)
    star = 10 + 8 * abs(math.cos(2.5 * angle))
    if d < star:
        return (240, 190, 40)
    return (190, 30, 40)


def face_background(x, y):
    # A pale paper tone fading from top to bottom, with a thin border.
    if x < 3 or y < 3 or x >= 397 or y >= 197:
        return (150, 120, 80)
    base = mix((252, 246, 232), (238, 226, 200), y / 200.0)
    if (x + y) % 40 == 0:
        return mix(base, (200, 180, 140), 0.5)
    return base


def section(color):
    def draw(x, y):
        # A stage bar at the top and rows of seats below it.
        if y < 14:
            return (80, 80, 90) if 20 <= x < 140 else (245, 245, 245)
        sx, sy = (x - 6) % 12, (y - 22) % 12
        if y >= 22 and 6 <= x < 154 and sx < 9 and sy < 9:
            return color
        return (245, 245, 245)
    return draw


def main():
    write_png("logo.png", 120, 80, logo)
    write_png("face-bg.png", 400, 200, face_background)
    write_png("sec-stalls.png", 160, 100, section((200, 60, 60)))
    write_png("sec-balcony.png", 160, 100, section((60, 110, 200)))
    write_png("sec-box.png", 160, 100, section((200, 150, 40)))
    write_png("sec-hall.png", 160, 100, section((60, 160, 90)))


if __name__ == "__main__":
    main()
