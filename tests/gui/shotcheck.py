"""Pixel helpers for the screenshot checks (Pillow only).

A check script gets the screenshot's path as argv[1] and fails by raising or
exiting non-zero:

    import sys, shotcheck
    img = shotcheck.load(sys.argv[1])
    shotcheck.expect_size(img, 1600, 1000)
    shotcheck.expect(shotcheck.fraction_near(img, shotcheck.CANVAS) > 0.3, "no canvas")
"""

import sys

from PIL import Image

# Colours the window is known to show, as RGB.
CLEAR = (26, 26, 31)       # the background behind the GUI, (0.10, 0.10, 0.12)
CANVAS = (38, 40, 46)      # the canvas area
WINDOW_BG = (16, 16, 16)   # Dear ImGui's dark window background over CLEAR


class CheckFailed(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise CheckFailed(message)


def load(path):
    """The screenshot as an RGB image."""
    return Image.open(path).convert("RGB")


def expect_size(img, width, height):
    expect(img.size == (width, height),
           "screenshot is %dx%d, expected %dx%d" % (img.size + (width, height)))


def near(a, b, tol):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


def fraction_near(img, rgb, tol=3, box=None):
    """Share of the pixels (of box = (x0, y0, x1, y1), else all) within tol
    of rgb in every channel."""
    region = img.crop(box) if box else img
    colours = region.getcolors(region.width * region.height)
    hits = sum(n for n, c in colours if near(c, rgb, tol))
    return hits / float(region.width * region.height)


def pixel(img, x, y):
    return img.getpixel((x, y))


def ink(img, box, background, tol=24):
    """Number of pixels in box that differ from background by more than tol."""
    region = img.crop(box)
    return sum(n for n, c in region.getcolors(region.width * region.height)
               if not near(c, background, tol))


def distinct_cells(img, boxes):
    """True when no two of the boxes (all of one size) hold the same pixels.
    Glyphs that are missing from the font all draw as the same fallback
    mark, so distinct cells show that real glyphs were drawn."""
    data = [img.crop(b).tobytes() for b in boxes]
    return len(set(data)) == len(data)


def main(check):
    """Runs check(img, argv) and turns a CheckFailed into exit code 1."""
    try:
        check(load(sys.argv[1]), sys.argv[2:])
    except CheckFailed as e:
        print("check failed:", e)
        sys.exit(1)
    print("check passed")
