# A run on an image too large or too strange to trust settled with the
# window whole: the menu bar, the three columns and the status line. With a
# colour given ("R,G,B"), the canvas shows that colour as the result or the
# status line an error in red; without one, either outcome is fine.
import shotcheck
from shotcheck import expect


def red_in_status(img):
    w, h = img.size
    status = img.crop((0, h - 25, w // 2, h))
    return sum(n for n, (r, g, b) in status.getcolors(status.width * status.height)
               if r > 120 and r > g + 50 and r > b + 50)


def check(img, args):
    w, h = img.size
    box = shotcheck.canvas_box(img)
    expect(box[0] > w * 0.15 and box[2] < w * 0.85 and box[3] < h - 20,
           "the canvas is not the middle column above the status line: %s" % (box,))
    menu = img.crop((0, 0, w // 3, 20))
    expect(shotcheck.ink(menu, (0, 0, menu.width, menu.height), shotcheck.WINDOW_BG) > 40,
           "no menu bar text")
    if args:
        rgb = tuple(int(v) for v in args[0].split(","))
        shown = shotcheck.fraction_near(img, rgb, tol=2, box=box)
        expect(shown > 0.2 or red_in_status(img) >= 30,
               "neither the result (%.3f of the canvas) nor an error is shown" % shown)


shotcheck.main(check)
