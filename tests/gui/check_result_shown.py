# An image was opened and the run settled with its result on screen: the
# canvas shows the image over the checkerboard (drawn only behind an image).
import shotcheck
from shotcheck import expect


def check(img, args):
    w, h = img.size
    canvas = (int(w * 0.25), int(h * 0.1), int(w * 0.8), int(h * 0.9))
    light = shotcheck.fraction_near(img, (230, 230, 230), tol=2, box=canvas)
    dark = shotcheck.fraction_near(img, (178, 178, 178), tol=2, box=canvas)
    expect(light > 0.01 and dark > 0.01,
           "no checkerboard behind an image on the canvas (%.3f, %.3f)" % (light, dark))


shotcheck.main(check)
