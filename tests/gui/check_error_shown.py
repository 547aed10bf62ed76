# A failed open settles with its error in the status line: below the columns
# (the canvas ends above it), starting at the window's left edge, red pixels
# that form a line of text: one row of glyph height, many separate glyphs
# with background between them, not a bar.
import shotcheck
from shotcheck import canvas_box, expect


def is_red(c):
    r, g, b = c
    return r > 120 and r > g + 50 and r > b + 50


def check(img, args):
    w, h = img.size
    canvas_bottom = canvas_box(img)[3]
    px = img.load()
    reds = [(x, y) for y in range(canvas_bottom, h) for x in range(w // 2) if is_red(px[x, y])]
    expect(len(reds) >= 30, "no error text in the status line (%d red pixels)" % len(reds))
    xs, ys = [x for x, _ in reds], [y for _, y in reds]
    x0, x1, y0, y1 = min(xs), max(xs) + 1, min(ys), max(ys) + 1
    expect(x0 < 30, "the red text starts at x = %d, not at the left edge" % x0)
    expect(8 <= y1 - y0 <= 24, "the red rows span %d pixels, not one line of text" % (y1 - y0))
    cover = len(reds) / float((x1 - x0) * (y1 - y0))
    expect(cover < 0.5, "red fills %.2f of its box: a bar, not glyphs" % cover)
    columns = sorted(set(xs))
    glyphs = 1 + sum(1 for a, b in zip(columns, columns[1:]) if b > a + 1)
    expect(glyphs >= 8, "the red pixels form %d runs of columns, not a line of text" % glyphs)


shotcheck.main(check)
