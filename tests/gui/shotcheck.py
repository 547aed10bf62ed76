"""Pixel helpers for the screenshot checks (Pillow only).

A check script gets the screenshot's path as argv[1] and fails by raising or
exiting non-zero:

    import sys, shotcheck
    img = shotcheck.load(sys.argv[1])
    shotcheck.expect_size(img, 1600, 1000)
    shotcheck.expect(shotcheck.fraction_near(img, shotcheck.CANVAS) > 0.3, "no canvas")
"""

import math
import sys

from PIL import Image

# Colours the window is known to show, as RGB.
CLEAR = (26, 26, 31)       # the background behind the GUI, (0.10, 0.10, 0.12)
CANVAS = (38, 40, 46)      # the canvas area
WINDOW_BG = (16, 16, 16)   # Dear ImGui's dark window background over CLEAR
LINE = (255, 210, 80)      # comparison line, selection and editor outlines
LIGHT, DARK = (230, 230, 230), (178, 178, 178)  # the checkerboard's squares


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


def canvas_box(img):
    """(x0, y0, x1, y1) of the canvas fill, x1 and y1 exclusive."""
    w, h = img.size
    px = img.load()
    xs, ys = [], []
    for y in range(0, h, 2):
        for x in range(0, w, 2):
            if px[x, y] == CANVAS:
                xs.append(x)
                ys.append(y)
    expect(xs, "no canvas fill in the screenshot")
    # Refine the edges to the exact pixel.
    x0, x1, y0, y1 = min(xs), max(xs), min(ys), max(ys)
    while x0 > 0 and px[x0 - 1, y1] == CANVAS:
        x0 -= 1
    while x1 + 1 < w and px[x1 + 1, y1] == CANVAS:
        x1 += 1
    while y0 > 0 and px[x1, y0 - 1] == CANVAS:
        y0 -= 1
    while y1 + 1 < h and px[x1, y1 + 1] == CANVAS:
        y1 += 1
    return x0, y0, x1 + 1, y1 + 1


def fit_zoom(box, width, height):
    cw, ch = box[2] - box[0], box[3] - box[1]
    z = min((ch - 24) / height, (cw - 24) / width)
    return math.floor(z) if z >= 1 else z


def image_origin(box, zoom, width, height):
    cx, cy = box[0], box[1]
    cw, ch = box[2] - box[0], box[3] - box[1]
    return cx + cw / 2 - zoom * width / 2, cy + ch / 2 - zoom * height / 2


def image_box(img, box):
    """Bounding box (x0, y0, x1, y1), exclusive, of the pixels in box that
    are not exactly the canvas colour."""
    x0, y0, x1, y1 = box
    px = img.load()
    xs, ys = [], []
    for y in range(y0, y1):
        for x in range(x0, x1):
            if px[x, y] != CANVAS:
                xs.append(x)
                ys.append(y)
    expect(xs, "nothing drawn on the canvas")
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


def main(check):
    """Runs check(img, argv) and turns a CheckFailed into exit code 1."""
    try:
        check(load(sys.argv[1]), sys.argv[2:])
    except CheckFailed as e:
        print("check failed:", e)
        sys.exit(1)
    print("check passed")
