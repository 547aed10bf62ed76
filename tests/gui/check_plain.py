# A screenshot of the given size, mostly one of the window's known
# background colours (canvas, window background or the clear colour).
import shotcheck
from shotcheck import expect


def check(img, args):
    width, height = int(args[0]), int(args[1])
    shotcheck.expect_size(img, width, height)
    shares = {name: shotcheck.fraction_near(img, rgb)
              for name, rgb in (("canvas", shotcheck.CANVAS), ("clear", shotcheck.CLEAR),
                                ("window", shotcheck.WINDOW_BG))}
    expect(max(shares.values()) >= 0.3, "no large background area: %s" % shares)


shotcheck.main(check)
