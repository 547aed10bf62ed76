# The menu bar's Japanese labels are drawn with real glyphs: Dear ImGui draws
# a character missing from the font as its fallback mark "?", which is narrow
# and the same for every character, so the bar must hold a glyph as wide as a
# full-width character and glyphs of clearly different weight.
import shotcheck
from shotcheck import expect


def glyph_runs(img, box, background, tol=60):
    """(width, ink) of each run of columns in box that hold text pixels."""
    x0, y0, x1, y1 = box
    runs, start, ink = [], None, 0
    for x in range(x0, x1 + 1):
        col = 0
        if x < x1:
            col = sum(1 for y in range(y0, y1) if not shotcheck.near(img.getpixel((x, y)), background, tol))
        if col and start is None:
            start, ink = x, 0
        if col:
            ink += col
        elif start is not None:
            runs.append((x - start, ink))
            start = None
    return runs


def check(img, args):
    scale = float(args[0]) if args else 1.0
    bar = (0, 0, int(300 * scale), int(19 * scale))
    background = img.getpixel((int(290 * scale), int(10 * scale)))
    runs = glyph_runs(img, bar, background)
    expect(len(runs) >= 6, "menu bar holds %d glyph runs: %s" % (len(runs), runs))
    widest = max(w for w, _ in runs)
    expect(widest >= 12 * scale, "no full-width glyph in the menu bar: %s" % runs)
    inks = [i for _, i in runs]
    expect(max(inks) >= 1.5 * min(inks), "menu glyphs all alike: %s" % runs)


shotcheck.main(check)
