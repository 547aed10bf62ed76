# "--preset 5 --save-preset NAME" without an input wrote NAME.ini with the
# built-in preset 5 over the start values: the header, 42 settings and the
# fixed line, every line ending in CR LF. The file is removed afterwards.
import os
import sys

import shotcheck
from shotcheck import expect

EXPECTED = [
    "; Vellomar preset",
    "key.mode=1", "key.auto=1", "key.color=4278255360", "key.tolerance=0.1199999973",
    "key.softness=0.1000000015", "key.edge=3", "key.despill=1", "video.stabilize=0.5",
    "trim=1", "margin=1", "size.mode=1", "size.value=128", "resize.filter=4",
    "resize.linear=0", "resize.sharpen=0", "resize.lines=0.400000006",
    "resize.lineContrast=0.1199999973", "colors=16", "alpha.mode=1", "alpha.threshold=128",
    "alpha.snap=8", "alpha.priority=0.5", "alpha.dither=0", "transparent.first=1",
    "transparent.reserve=0", "quality=80", "detail=0.5", "balance=0", "smooth=0",
    "minDistance=0", "bits=0", "order=0", "dither=10", "dither.strength=0.8000000119",
    "dither.adaptive=1", "dither.serpentine=1", "direct=0", "direct.preset=1",
    "out.format=0", "out.bitDepth=0", "out.pad=0", "out.key=0",
    "fixed=",
]


def check(img, args):
    path = args[0]
    expect(os.path.isfile(path), "no preset file %s" % path)
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    expected = "".join(line + "\r\n" for line in EXPECTED).encode("ascii")
    if data != expected:
        got = data.decode("utf-8", "replace").split("\r\n")
        for n, (a, b) in enumerate(zip(got, EXPECTED)):
            expect(a == b, "line %d is %r, expected %r" % (n + 1, a, b))
    expect(data == expected, "%d bytes, expected %d (%d lines)" % (len(data), len(expected),
                                                                  len(EXPECTED)))


shotcheck.main(check)
