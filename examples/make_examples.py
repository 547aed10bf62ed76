#!/usr/bin/python3
"""Writes the example images of the demo into this folder.

Deterministic (fixed seeds); run with Debian's Python and Pillow:
    /usr/bin/python3 examples/make_examples.py
"""
import math
import os
import random

from PIL import Image, ImageDraw, ImageFilter

HERE = os.path.dirname(os.path.abspath(__file__))


def landscape(w=320, h=200):
    """A photograph-like evening landscape: sky gradient, sun, hills, a lake."""
    rnd = random.Random(11)
    img = Image.new("RGB", (w, h))
    px = img.load()
    horizon = int(h * 0.58)
    for y in range(h):
        for x in range(w):
            if y < horizon:
                t = y / horizon
                r, g, b = 40 + 215 * t, 60 + 120 * t, 140 - 40 * t
                d = math.hypot(x - w * 0.68, y - horizon * 0.78)
                glow = math.exp(-d * d / 900.0)
                r, g, b = r + (255 - r) * glow, g + (230 - g) * glow, b + (160 - b) * glow
            else:
                t = (y - horizon) / (h - horizon)
                r, g, b = 200 - 150 * t, 120 - 70 * t, 110 - 40 * t
                r += 18 * math.sin(x * 0.21 + y * 0.9)
            n = rnd.gauss(0, 4)
            px[x, y] = (int(max(0, min(255, r + n))), int(max(0, min(255, g + n))),
                        int(max(0, min(255, b + n))))
    draw = ImageDraw.Draw(img)
    for k, (base, amp, col) in enumerate([(0.50, 18, (70, 60, 90)), (0.56, 12, (40, 45, 60))]):
        pts = [(0, h)]
        for x in range(0, w + 1, 4):
            pts.append((x, h * base + amp * math.sin(x * (0.021 + 0.01 * k) + k) +
                        6 * math.sin(x * 0.09)))
        pts.append((w, h))
        draw.polygon(pts, fill=col)
    sun = (int(w * 0.68), int(horizon * 0.78))
    draw.ellipse([sun[0] - 14, sun[1] - 14, sun[0] + 14, sun[1] + 14], fill=(255, 236, 180))
    img = img.filter(ImageFilter.GaussianBlur(0.6))
    return img


def sprites(cell=32, cols=4, rows=2):
    """A small sprite sheet on a transparent background: shaded, outlined
    blobs with anti-aliased rims."""
    rnd = random.Random(5)
    scale = 4  # drawn large, then reduced, for soft rims
    big = Image.new("RGBA", (cell * cols * scale, cell * rows * scale), (0, 0, 0, 0))
    draw = ImageDraw.Draw(big)
    palette = [(220, 60, 60), (60, 160, 220), (90, 190, 90), (230, 190, 60),
               (170, 90, 200), (240, 140, 60), (80, 200, 190), (200, 200, 210)]
    for i in range(cols * rows):
        cx = (i % cols) * cell * scale + cell * scale // 2
        cy = (i // cols) * cell * scale + cell * scale // 2
        rad = int(cell * scale * (0.30 + 0.08 * rnd.random()))
        base = palette[i]
        draw.ellipse([cx - rad - 6, cy - rad - 6, cx + rad + 6, cy + rad + 6], fill=(30, 24, 40, 255))
        for s in range(rad, 0, -2):
            t = 1 - s / rad
            col = tuple(int(c * (0.55 + 0.6 * t)) if c * (0.55 + 0.6 * t) < 255 else 255 for c in base)
            ox, oy = int(-rad * 0.3 * t), int(-rad * 0.3 * t)
            draw.ellipse([cx - s + ox, cy - s + oy, cx + s + ox, cy + s + oy], fill=col + (255,))
        ew = rad // 5
        for ex in (-rad // 3, rad // 3):
            draw.ellipse([cx + ex - ew, cy - ew * 2, cx + ex + ew, cy], fill=(250, 250, 250, 255))
            draw.ellipse([cx + ex - ew // 2, cy - ew - ew // 2, cx + ex + ew // 2, cy - ew // 2],
                         fill=(20, 20, 30, 255))
    return big.resize((cell * cols, cell * rows), Image.LANCZOS)


def ui(w=256, h=160):
    """A flat interface render: panels, a gradient bar, a chart and text-like marks."""
    img = Image.new("RGB", (w, h), (36, 40, 48))
    draw = ImageDraw.Draw(img)
    draw.rectangle([0, 0, w, 22], fill=(52, 58, 70))
    for x in range(w):
        t = x / (w - 1)
        draw.line([(x, 30), (x, 44)], fill=(int(40 + 200 * t), int(120 + 60 * math.sin(t * 3)),
                                              int(220 - 180 * t)))
    draw.rectangle([8, 52, 120, 150], fill=(245, 245, 240))
    heights = [30, 52, 41, 70, 63, 85, 48]
    for i, v in enumerate(heights):
        x0 = 16 + i * 14
        draw.rectangle([x0, 144 - v, x0 + 9, 144], fill=(60 + 25 * i, 130, 200 - 20 * i))
    draw.rectangle([132, 52, 248, 150], fill=(28, 30, 36))
    rnd = random.Random(3)
    for row in range(8):
        y = 60 + row * 11
        x = 140
        while x < 240:
            n = rnd.randint(2, 7)
            draw.rectangle([x, y, min(x + n * 3, 240), y + 5], fill=(200, 205, 215))
            x += n * 3 + 5
    for i, c in enumerate([(230, 80, 80), (240, 190, 70), (90, 200, 110)]):
        draw.ellipse([w - 18 - i * 14, 6, w - 8 - i * 14, 16], fill=c)
    return img


def main():
    landscape().save(os.path.join(HERE, "landscape.png"), optimize=True)
    sprites().save(os.path.join(HERE, "sprites.png"), optimize=True)
    ui().save(os.path.join(HERE, "interface.png"), optimize=True)


if __name__ == "__main__":
    main()
