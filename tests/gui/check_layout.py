# Pixel check of the layout probe's screenshot: the rightmost pixels inside
# the settings column, and inside the canvas column along its toolbar, hold
# no text. Text is the only light grey or white the dark style draws there
# (frames, buttons and headers are blue, separators and borders darker), so
# a label or hint cut off at the edge shows as such pixels in the strip.
#
#   check_layout.py <shot>     (the probe writes <shot>.json beside it)
import json
import sys

import shotcheck
from shotcheck import expect

STRIP = 3  # pixels left of the column's clip edge


def text_like(c):
    return max(c) >= 96 and max(c) - min(c) <= 30


def text_pixels(img, x1, y0, y1):
    box = (x1 - STRIP, y0, x1, y1)
    region = img.crop(box)
    return [(box[0] + i % region.width, box[1] + i // region.width)
            for i, c in enumerate(region.getdata()) if text_like(c)]


def check(img, args):
    with open(sys.argv[1] + ".json") as f:
        rects = json.load(f)
    sx0, sy0, sx1, sy1 = rects["settings"]
    found = text_pixels(img, sx1, sy0, sy1)
    expect(not found, "text at the settings column's right edge, e.g. at %s" % found[:3])
    cx0, cy0, cx1, cy1 = rects["canvas"]
    found = text_pixels(img, cx1, cy0, rects["toolbar_bottom"])
    expect(not found, "text at the canvas toolbar's right edge, e.g. at %s" % found[:3])


shotcheck.main(check)
