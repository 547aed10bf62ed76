# Checks gl_probe's screenshot: the in-place texture update is what is drawn,
# the mip chain is complete, and Japanese glyphs come from the UI font.
import shotcheck
from shotcheck import expect, near, pixel


def check(img, args):
    shotcheck.expect_size(img, 640, 360)
    # The 2 x 2 texture drawn as 32-pixel blocks, nearest-sampled: the
    # second upload's colours, row by row from the top.
    blocks = {(36, 116): (255, 255, 0), (68, 116): (0, 255, 255),
              (36, 148): (255, 0, 255), (68, 148): (0, 0, 0)}
    for (x, y), want in blocks.items():
        expect(pixel(img, x, y) == want, "block at %d,%d is %s, want %s" % (x, y, pixel(img, x, y), want))
    expect(pixel(img, 23, 103) == (255, 255, 0), "the plain texture is filtered at its corner")
    got = pixel(img, 124, 104)
    expect(near(got, (200, 100, 50), 2), "mip level 3 drew %s" % (got,))
    # The 40 x 24 gradient: tiled mip levels 2 and 3 as the single texture's,
    # the plain tiles pixel for pixel.
    for x0, w, h in ((200, 10, 6), (240, 5, 3)):
        for y in range(h):
            for x in range(w):
                whole, tiled = pixel(img, x0 + x, 100 + y), pixel(img, x0 + x, 120 + y)
                expect(near(whole, tiled, 2), "tiled mip pixel %d,%d of the %d-wide level is %s, "
                       "the single texture's %s" % (x, y, w, tiled, whole))
    for y in range(24):
        for x in range(40):
            got = pixel(img, 300 + x, 100 + y)
            expect(got == (x * 6, y * 10, 128), "tiled pixel %d,%d is %s" % (x, y, got))
    # Cells of the five Japanese glyphs and of one character the font does
    # not bake (drawn as the fallback mark).
    cells = [(18 + 40 * i, 18, 50 + 40 * i, 42) for i in range(6)]
    bg = pixel(img, 5, 5)
    for i, box in enumerate(cells):
        expect(shotcheck.ink(img, box, bg) >= 8, "glyph cell %d is empty" % i)
    expect(shotcheck.distinct_cells(img, cells),
           "glyph cells repeat: Japanese glyphs drew as the missing-glyph mark")


shotcheck.main(check)
