#!/usr/bin/python3
"""Writes the small images the canvas screenshot tests open, into argv[1].

halves.png   16 x 8, left half (200, 40, 40), right half (40, 90, 200)
gradient.png 48 x 16, red along x, green along y, blue 128
sprite.png   24 x 24, transparent with an opaque (220, 60, 160) block at 6..17
green.png    40 x 40, white with a (40, 180, 60) square at 10..29
strip.png    17000 x 40, wider than most drivers' largest texture: 200 frames
             of 85 pixels, each its own colour
"""

import os
import sys

from PIL import Image


def write(folder, name, size, colour_at):
    img = Image.new("RGBA", size)
    img.putdata([colour_at(x, y) for y in range(size[1]) for x in range(size[0])])
    img.save(os.path.join(folder, name))


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    write(folder, "halves.png", (16, 8),
          lambda x, y: (200, 40, 40, 255) if x < 8 else (40, 90, 200, 255))
    write(folder, "gradient.png", (48, 16),
          lambda x, y: (x * 5, y * 15, 128, 255))
    write(folder, "sprite.png", (24, 24),
          lambda x, y: (220, 60, 160, 255) if 6 <= x < 18 and 6 <= y < 18 else (0, 0, 0, 0))
    write(folder, "green.png", (40, 40),
          lambda x, y: (40, 180, 60, 255) if 10 <= x < 30 and 10 <= y < 30
          else (255, 255, 255, 255))
    write(folder, "strip.png", (17000, 40),
          lambda x, y: ((x // 85 * 37) % 256, (x // 85 * 91 + 40) % 256,
                        (x // 85 * 53 + 100) % 256, 255))


main()
