#!/usr/bin/env python3
"""Draws the plug-in's command icons as small PNG images into text/resource.

Each icon is 16 x 16 pixels, RGBA, drawn from a few shapes; the PNG is
written by hand with zlib, so nothing beyond Python is needed. Run it again
after changing a drawing and commit the images.
"""
import os
import struct
import sys
import zlib

SIZE = 16
CLEAR = (0, 0, 0, 0)
INK = (40, 40, 48, 255)
BLUE = (36, 110, 200, 255)
GREEN = (40, 160, 70, 255)
ORANGE = (230, 130, 30, 255)
GREY = (150, 150, 160, 255)
WHITE = (250, 250, 250, 255)


def blank():
    return [[CLEAR] * SIZE for _ in range(SIZE)]


def rect(img, x0, y0, x1, y1, colour):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            img[y][x] = colour


def frame(img, x0, y0, x1, y1, colour):
    rect(img, x0, y0, x1, y0, colour)
    rect(img, x0, y1, x1, y1, colour)
    rect(img, x0, y0, x0, y1, colour)
    rect(img, x1, y0, x1, y1, colour)


def disc(img, cx, cy, r, colour):
    for y in range(SIZE):
        for x in range(SIZE):
            if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                img[y][x] = colour


def tick(img, colour):
    for x, y in [(4, 8), (5, 9), (6, 10), (7, 9), (8, 8), (9, 7), (10, 6), (11, 5)]:
        rect(img, x, y, x, y + 1, colour)


def box_icon(checked, colour):
    img = blank()
    rect(img, 2, 2, 13, 13, WHITE)
    frame(img, 2, 2, 13, 13, colour)
    if checked:
        tick(img, GREEN)
    return img


def settings_icon():
    img = blank()
    disc(img, 7.5, 7.5, 6.5, GREY)
    disc(img, 7.5, 7.5, 2.5, CLEAR)
    return img


def render_icon():
    img = blank()
    disc(img, 7.5, 7.5, 6.5, ORANGE)
    disc(img, 5.5, 5.5, 2, WHITE)
    return img


def export_icon():
    img = blank()
    rect(img, 3, 1, 12, 14, WHITE)
    frame(img, 3, 1, 12, 14, INK)
    rect(img, 5, 7, 10, 8, BLUE)
    rect(img, 9, 5, 9, 10, BLUE)
    rect(img, 10, 6, 10, 9, BLUE)
    return img


def update_icon():
    img = blank()
    disc(img, 7.5, 7.5, 6.5, BLUE)
    disc(img, 7.5, 7.5, 4, CLEAR)
    rect(img, 8, 0, 15, 7, CLEAR)
    rect(img, 9, 4, 14, 5, BLUE)
    rect(img, 13, 1, 14, 5, BLUE)
    return img


def update_box_icon(checked):
    img = update_icon()
    rect(img, 8, 8, 15, 15, WHITE)
    frame(img, 8, 8, 15, 15, INK)
    if checked:
        rect(img, 10, 10, 13, 13, GREEN)
    return img


def png(img):
    raw = b"".join(b"\x00" + b"".join(bytes(p) for p in row) for row in img)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


ICONS = {
    "bv_settings.png": settings_icon,
    "bv_render.png": render_icon,
    "bv_export.png": export_icon,
    "bv_update.png": update_icon,
    "bv_update_checked.png": lambda: update_box_icon(True),
    "bv_update_unchecked.png": lambda: update_box_icon(False),
    "checked.png": lambda: box_icon(True, INK),
    "unchecked.png": lambda: box_icon(False, INK),
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "text", "resource")
    os.makedirs(out, exist_ok=True)
    for name, draw in ICONS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(png(draw()))


if __name__ == "__main__":
    main()
