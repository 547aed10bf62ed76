# Checks of what the canvas drew, found from the screenshot alone: the canvas
# is the bounding box of its fill colour, the image lies centred in it at the
# fit zoom of the image size given.
#
#   check_canvas.py <shot> cells W H      view 2 of halves.png: exact cell colours
#   check_canvas.py <shot> split yes|no   the comparison line in the centre column
#   check_canvas.py <shot> panels N       N panels across the image's middle row
#   check_canvas.py <shot> checker        checker greys around sprite.png's block
#   check_canvas.py <shot> pick X Y       the eyedropper swatch for the mouse at X, Y
#   check_canvas.py <shot> strip PNG N F [original]
#                                         N panels of PNG, frames F pixels wide, exact;
#                                         the first one the filtered original, near
import shotcheck
from PIL import Image
from shotcheck import DARK, LIGHT, LINE, canvas_box, expect, fit_zoom, image_origin


def check_cells(img, width, height):
    box = canvas_box(img)
    z = fit_zoom(box, width, height)
    expect(z >= 8, "zoom %g too small for the cell check" % z)
    ox, oy = image_origin(box, z, width, height)
    px = img.load()
    for cy in range(height):
        for cx in range(width):
            want = (200, 40, 40) if cx < width // 2 else (40, 90, 200)
            # The cell's inside, clear of its grid lines.
            for dx, dy in ((2, 2), (z - 3, 2), (2, z - 3), (z / 2, z / 2)):
                got = px[int(ox + cx * z + dx), int(oy + cy * z + dy)]
                expect(got == want, "cell (%d, %d) at zoom %d is %s, not %s" %
                       (cx, cy, z, got, want))
    # Just outside the image: the canvas.
    for x, y in ((ox - 3, oy + z), (ox + width * z + 2, oy + z), (ox + z, oy - 3)):
        got = px[int(x), int(y)]
        expect(got == shotcheck.CANVAS, "outside the image at (%d, %d): %s" % (x, y, got))
    # The grid darkens the lines between cells.
    line = px[int(ox + z), int(oy + z / 2)]
    expect(line != (200, 40, 40) and shotcheck.near(line, (200 * 215 // 255, 40 * 215 // 255,
                                                           40 * 215 // 255), 6),
           "no grid line between cells: %s" % (line,))


def check_split(img, expected):
    box = canvas_box(img)
    px = img.load()
    centre = (box[0] + box[2]) / 2
    hits = 0
    for x in range(int(centre) - 2, int(centre) + 3):
        column = sum(1 for y in range(box[1], box[3]) if shotcheck.near(px[x, y], LINE, 30))
        hits = max(hits, column)
    if expected:
        expect(hits > 100, "no comparison line in the centre column (%d pixels)" % hits)
    else:
        expect(hits == 0, "a comparison line in the centre column (%d pixels)" % hits)


def check_panels(img, count):
    box = canvas_box(img)
    px = img.load()
    y = (box[1] + box[3]) // 2
    runs, inside, gaps = 0, False, []
    gap_start = None
    for x in range(box[0], box[2]):
        on_image = px[x, y] != shotcheck.CANVAS
        if on_image and not inside:
            runs += 1
            if gap_start is not None:
                gaps.append(x - gap_start)
        if not on_image and inside:
            gap_start = x
        inside = on_image
    expect(runs == count, "%d panels across the middle row, expected %d" % (runs, count))
    # gradient.png is 48 wide: a gap of 2 image pixels.
    z = fit_zoom(box, count * 48 + (count - 1) * 2, 16)
    for g in gaps:
        expect(abs(g - 2 * z) <= 1, "gap of %d pixels, expected %g" % (g, 2 * z))


def check_checker(img):
    box = canvas_box(img)
    z = fit_zoom(box, 24, 24)
    ox, oy = image_origin(box, z, 24, 24)
    region = (int(ox) + 2, int(oy) + 2, int(ox + 6 * z) - 2, int(oy + 24 * z) - 2)
    light = shotcheck.fraction_near(img, LIGHT, 0, region)
    dark = shotcheck.fraction_near(img, DARK, 0, region)
    expect(light > 0.2 and dark > 0.2 and light + dark > 0.8,
           "transparent cells show %.2f light and %.2f dark checker" % (light, dark))
    block = img.getpixel((int(ox + 12.5 * z), int(oy + 12.5 * z)))
    expect(block == (220, 60, 160), "the opaque block is %s" % (block,))


def check_pick(img, mx, my):
    # The swatch: 2 x font size square at the mouse + (26, 26); font 16.
    s = 32
    x0, y0 = mx + 26, my + 26
    region = (x0 + 2, y0 + 2, x0 + s - 2, y0 + s - 2)
    share = shotcheck.fraction_near(img, (40, 180, 60), 0, region)
    expect(share == 1.0, "the swatch is only %.2f the picked colour" % share)
    # Its box's outline starts at the mouse + (20, 20).
    outline = img.getpixel((mx + 20 + 10, my + 20))
    expect(shotcheck.near(outline, LINE, 60), "no box outline: %s" % (outline,))


def check_strip(img, path, count, frame, original):
    # A strip wider than any texture: every frame's centre, in every panel,
    # shows the source's colour there. A tile missing, misplaced or scaled
    # breaks the frames on its side of the seam. The original panel is drawn
    # from its mip chain, filtered: near the colour, not exact.
    strip = Image.open(path).convert("RGB")
    width, height = strip.size
    gap = max(2, width // 24) if count > 1 else 0
    box = canvas_box(img)
    z = fit_zoom(box, count * width + (count - 1) * gap, height)
    ox, oy = image_origin(box, z, count * width + (count - 1) * gap, height)
    expect(z * frame >= 2.5 and z * height >= 1, "zoom %g too small for the frame check" % z)
    px, src = img.load(), strip.load()
    y = int(oy + height * z / 2)
    wrong = []
    for panel in range(count):
        left = ox + panel * (width + gap) * z
        for f in range(width // frame):
            centre = f * frame + frame // 2
            got = px[int(left + (centre + 0.5) * z), y]
            want = src[centre, height // 2]
            tol = 24 if original and panel == 0 else 0
            if not shotcheck.near(got, want, tol):
                wrong.append((panel, f, got, want))
    expect(not wrong, "%d frames wrong, first %s" % (len(wrong), wrong[:4]))


def check(img, args):
    mode = args[0]
    if mode == "cells":
        check_cells(img, int(args[1]), int(args[2]))
    elif mode == "split":
        check_split(img, args[1] == "yes")
    elif mode == "panels":
        check_panels(img, int(args[1]))
    elif mode == "checker":
        check_checker(img)
    elif mode == "strip":
        check_strip(img, args[1], int(args[2]), int(args[3]), args[4:] == ["original"])
    elif mode == "pick":
        check_pick(img, int(args[1]), int(args[2]))
    else:
        raise shotcheck.CheckFailed("unknown mode " + mode)


shotcheck.main(check)
