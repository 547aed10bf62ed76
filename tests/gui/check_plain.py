# A screenshot of the given size (args: width, height, the least share of the
# canvas colour), with no document open: the menu bar's labels at the top,
# the canvas between a settings column on its left and a side column on its
# right (each with something drawn in it), and the canvas's hint text at its
# centre.
import shotcheck
from shotcheck import CANVAS, WINDOW_BG, canvas_box, expect, ink


def check(img, args):
    width, height, share = int(args[0]), int(args[1]), float(args[2])
    shotcheck.expect_size(img, width, height)
    got = shotcheck.fraction_near(img, CANVAS)
    expect(got >= share, "canvas colour covers %.3f of the shot, expected %.3f" % (got, share))
    x0, y0, x1, y1 = canvas_box(img)
    expect(x0 > width * 0.1 and x1 < width * 0.95 and y0 > 20 and y1 < height - 20,
           "the canvas %s does not lie between the columns" % ((x0, y0, x1, y1),))
    menu = ink(img, (0, 0, min(width, 200), 18), img.getpixel((width - 2, 9)))
    expect(menu >= 40, "no labels in the menu bar (%d pixels)" % menu)
    # Inside the columns, clear of their frames.
    columns = (("settings", (12, 24, x0 - 20, y1)), ("side", (x1 + 20, 24, width - 12, y1)))
    for name, box in columns:
        n = ink(img, box, WINDOW_BG)
        expect(n >= 200, "the %s column is empty (%d pixels)" % (name, n))
    cx, cy = (x0 + x1) // 2, (y0 + y1) // 2
    hint = ink(img, (max(x0, cx - 150), cy - 12, min(x1, cx + 150), cy + 12), CANVAS)
    expect(hint >= 30, "no hint text at the canvas's centre (%d pixels)" % hint)


shotcheck.main(check)
