#!/usr/bin/python3
"""Writes the images the panels' screenshot tests open, into this folder.

Deterministic; run with Debian's Python and Pillow:
    /usr/bin/python3 tests/gui/data/make_panel_fixtures.py
"""
import os

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))


def sprite_with_border():
    """A 56 x 120 opaque figure of many colours inside a transparent border
    (24 pixels left and right, 20 above and below)."""
    img = Image.new("RGBA", (104, 160), (0, 0, 0, 0))
    px = img.load()
    for y in range(120):
        for x in range(56):
            r = 40 + x * 3
            g = 30 + y * 1.6
            b = 200 - (x + y) % 97
            px[24 + x, 20 + y] = (int(r), int(g), int(b), 255)
    return img


def two_colors():
    """Left half red, right half blue, 32 x 16, opaque."""
    img = Image.new("RGB", (32, 16), (220, 30, 30))
    for y in range(16):
        for x in range(16, 32):
            img.putpixel((x, y), (30, 60, 220))
    return img


if __name__ == "__main__":
    sprite_with_border().save(os.path.join(HERE, "sprite_border.png"))
    two_colors().save(os.path.join(HERE, "two_colors.png"))
