# A failed open settles with its error in the status line (drawn in red).
import shotcheck
from shotcheck import expect


def check(img, args):
    w, h = img.size
    status = img.crop((0, h - 25, w // 2, h))
    red = sum(n for n, (r, g, b) in status.getcolors(status.width * status.height)
              if r > 120 and r > g + 50 and r > b + 50)
    expect(red >= 30, "no error text in the status line (%d red pixels)" % red)


shotcheck.main(check)
