# Checks of the settings column, the side column and the colour editor, found
# from the screenshot alone (the canvas is the bounding box of its fill; the
# settings column lies left of it, the side column right of it).
#
#   check_panels.py <shot> editor yes|no     the colour editor (its picker's pure
#                                             hues, where the settings column is)
#                                             and the edited swatch's outline in the
#                                             side column
#   check_panels.py <shot> sprite H MOST      the result view shows an image H
#                                             pixels high at the fit zoom, with at
#                                             most MOST colours
#   check_panels.py <shot> levels W H R G B   the W x H result's channels all on the
#                                             levels of R, G and B bits
import shotcheck
from shotcheck import DARK, LIGHT, LINE, canvas_box, expect, fit_zoom, image_box


def pure_hue(c):
    """A colour the picker's hue bar and square show, and the panels not."""
    return max(c) - min(c) >= 240


def count(img, box, test):
    region = img.crop(box)
    return sum(n for n, c in region.getcolors(region.width * region.height) if test(c))


def check_editor(img, shown):
    w, h = img.size
    canvas = canvas_box(img)
    settings = (0, 0, canvas[0], h)
    side = (canvas[2] + 1, 0, w, h)
    hues = count(img, settings, pure_hue)
    outline = count(img, side, lambda c: c == LINE)
    if shown:
        expect(hues > 1000, "no colour picker over the settings column (%d pure hues)" % hues)
        expect(outline >= 40, "no outline round the edited swatch (%d pixels)" % outline)
    else:
        expect(hues == 0, "a colour picker over the settings column (%d pure hues)" % hues)
        expect(outline == 0, "an outline in the side column (%d pixels)" % outline)


def cell_colours(img, box, zoom, width, height):
    px = img.load()
    return [px[int(box[0] + (i + 0.5) * zoom), int(box[1] + (j + 0.5) * zoom)]
            for j in range(height) for i in range(width)]


def check_sprite(img, height, most):
    canvas = canvas_box(img)
    box = image_box(img, canvas)
    shown_w, shown_h = box[2] - box[0], box[3] - box[1]
    zoom = shown_h / float(height)
    width = shown_w / zoom
    expect(zoom == int(zoom) and width == int(width),
           "a %d x %d image box is no whole number of %d-pixel rows" % (shown_w, shown_h, height))
    expect(fit_zoom(canvas, width, height) == zoom,
           "%d x %d at zoom %d is not the fit of the canvas %s" % (width, height, zoom, canvas))
    colours = set(cell_colours(img, box, zoom, int(width), height)) - {LIGHT, DARK}
    expect(1 < len(colours) <= most,
           "%d colours besides the checker, expected 2..%d" % (len(colours), most))


def levels(bits):
    n = (1 << bits) - 1
    return {(k * 255 + n // 2) // n for k in range(n + 1)}


def check_levels(img, width, height, bits):
    canvas = canvas_box(img)
    box = image_box(img, canvas)
    zoom = fit_zoom(canvas, width, height)
    expect(box[2] - box[0] == width * zoom and box[3] - box[1] == height * zoom,
           "image box %s is not %d x %d at zoom %g" % (box, width, height, zoom))
    allowed = [levels(b) for b in bits]
    colours = set(cell_colours(img, box, zoom, width, height))
    off = [c for c in colours if any(c[k] not in allowed[k] for k in range(3))]
    expect(not off, "%d of %d colours off the levels, e.g. %s" % (len(off), len(colours), off[:5]))
    expect(len(colours) > 64, "only %d colours: not a direct reduction" % len(colours))


def check(img, args):
    mode = args[0]
    if mode == "editor":
        check_editor(img, args[1] == "yes")
    elif mode == "sprite":
        check_sprite(img, int(args[1]), int(args[2]))
    elif mode == "levels":
        check_levels(img, int(args[1]), int(args[2]), [int(b) for b in args[3:6]])
    else:
        raise shotcheck.CheckFailed("unknown mode " + mode)


shotcheck.main(check)
