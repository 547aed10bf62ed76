# An image was opened and the run settled with its result on screen: in the
# slider comparison at the fit zoom, each cell left of the line shows the
# source's pixel exactly (the prepared image), each cell right of it the
# reduced pixel: near the source's colour where the source is opaque, the
# checkerboard where it is transparent. A result that never reached the
# screen leaves the checkerboard under the opaque cells on the right.
import shotcheck
from PIL import Image
from shotcheck import DARK, LIGHT, canvas_box, expect, fit_zoom, image_origin, near


def check(img, args):
    src = Image.open(args[0]).convert("RGBA")
    width, height = src.size
    box = canvas_box(img)
    z = fit_zoom(box, width, height)
    ox, oy = image_origin(box, z, width, height)
    split = ox + width * z / 2
    px, sp = img.load(), src.load()
    opaque = {"left": 0, "right": 0}
    wrong = []
    for j in range(height):
        for i in range(width):
            x, y = ox + i * z, oy + j * z
            side = "left" if x + z < split - 2 else "right" if x > split + 2 else None
            r, g, b, a = sp[i, j]
            if side is None or 0 < a < 255:
                continue
            got = px[int(x + z / 2), int(y + z / 2)]
            if a == 0:
                ok = got in (LIGHT, DARK)
            else:
                opaque[side] += 1
                ok = got == (r, g, b) if side == "left" else near(got, (r, g, b), 40)
            if not ok:
                wrong.append((side, i, j, got, sp[i, j]))
    expect(opaque["left"] > 100 and opaque["right"] > 100,
           "too few opaque cells on each side to judge: %s" % opaque)
    expect(not wrong, "%d cells wrong, first %s" % (len(wrong), wrong[:4]))


shotcheck.main(check)
