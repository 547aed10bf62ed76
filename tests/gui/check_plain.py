# A screenshot of the given size (args: width, height, the least share of the
# canvas colour), with no document open: the canvas is one empty area.
import shotcheck
from shotcheck import expect


def check(img, args):
    width, height, share = int(args[0]), int(args[1]), float(args[2])
    shotcheck.expect_size(img, width, height)
    got = shotcheck.fraction_near(img, shotcheck.CANVAS)
    expect(got >= share, "canvas colour covers %.3f of the shot, expected %.3f" % (got, share))


shotcheck.main(check)
