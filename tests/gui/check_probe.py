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
    # The 160 x 24 pattern: the tiled mip chain at a quarter, an eighth and
    # magnified three times as the single texture draws it, the plain tiles
    # pixel for pixel.
    for x0, y0, w, h, dy in ((200, 100, 40, 6, 10), (250, 100, 20, 3, 10), (20, 180, 480, 72, 90)):
        for y in range(h):
            for x in range(w):
                whole, tiled = pixel(img, x0 + x, y0 + y), pixel(img, x0 + x, y0 + dy + y)
                expect(near(whole, tiled, 2), "tiled pixel %d,%d of the %d-wide drawing is %s, "
                       "the single texture's %s" % (x, y, w, tiled, whole))
    for y in range(24):
        for x in range(160):
            got = pixel(img, 300 + x, 100 + y)
            want = ((x * 37 + y * 11) % 256, (x * 13 + y * 59) % 256, 128)
            expect(got == want, "plain tiled pixel %d,%d is %s, not %s" % (x, y, got, want))
    # Cells of the five Japanese glyphs and of one character the font does
    # not bake (drawn as the fallback mark).
    cells = [(18 + 40 * i, 18, 50 + 40 * i, 42) for i in range(6)]
    bg = pixel(img, 5, 5)
    for i, box in enumerate(cells):
        expect(shotcheck.ink(img, box, bg) >= 8, "glyph cell %d is empty" % i)
    expect(shotcheck.distinct_cells(img, cells),
           "glyph cells repeat: Japanese glyphs drew as the missing-glyph mark")


shotcheck.main(check)
