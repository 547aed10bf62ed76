# The result view shows an image of SRC_W x SRC_H pixels as square cells on
# the canvas; the colours at the cells' centres are at most MAX (and more
# than one, so a picture is there).
import shotcheck
from shotcheck import expect, image_box


def check(img, args):
    src_w, src_h, most = int(args[0]), int(args[1]), int(args[2])
    w, h = img.size
    x0, y0, x1, y1 = image_box(img, (int(w * 0.25), int(h * 0.08), int(w * 0.8), int(h * 0.95)))
    cell_w = (x1 - x0) / float(src_w)
    cell_h = (y1 - y0) / float(src_h)
    expect(abs(cell_w - cell_h) < 0.05 and cell_w >= 1.0,
           "the image box %s does not hold %d x %d square cells" % ((x0, y0, x1, y1), src_w, src_h))
    px = img.load()
    colours = set()
    for j in range(src_h):
        for i in range(src_w):
            colours.add(px[int(x0 + (i + 0.5) * cell_w), int(y0 + (j + 0.5) * cell_h)])
    expect(1 < len(colours) <= most,
           "%d colours at the cell centres, expected 2..%d: %s" % (len(colours), most,
                                                                  sorted(colours)[:10]))


shotcheck.main(check)
