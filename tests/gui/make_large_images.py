#!/usr/bin/python3
"""Writes the large and deceptive images the memory screenshot tests open,
into argv[1]:

flat_20000.png    20000 x 20000 of one colour (40, 120, 200), about 1.2 MB
strip_16m.png     16777216 x 1, one bit per pixel, a few KB
header_23170.bmp  a 54-byte BMP header claiming 23170 x 23170 at 24 bits
sparse_64g.png    a PNG signature and a hole: 64 GB long, nothing stored
"""

import os
import struct
import sys
import zlib

from PIL import Image


def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def flat_png(path, width, height, rgb):
    # Streamed row by row: the first row as it is, every later one as "up"
    # (all zeros), so the 1.2 GB of pixels never exist here at once.
    deflate = zlib.compressobj(9)
    parts = [deflate.compress(b"\x00" + bytes(rgb) * width)]
    up = b"\x02" + bytes(3 * width)
    parts += [deflate.compress(up) for _ in range(height - 1)]
    parts.append(deflate.flush())
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", b"".join(parts)) + chunk(b"IEND", b""))


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    flat_png(os.path.join(folder, "flat_20000.png"), 20000, 20000, (40, 120, 200))
    Image.new("1", (16777216, 1), 1).save(os.path.join(folder, "strip_16m.png"))
    side = 23170
    bmp = (b"BM" + struct.pack("<IHHI", 54 + side * side * 3, 0, 0, 54) +
           struct.pack("<IiiHHIIiiII", 40, side, side, 1, 24, 0, side * side * 3, 2835, 2835,
                       0, 0))
    assert len(bmp) == 54
    with open(os.path.join(folder, "header_23170.bmp"), "wb") as f:
        f.write(bmp)
    with open(os.path.join(folder, "sparse_64g.png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.truncate(64 << 30)


if __name__ == "__main__":
    main()
