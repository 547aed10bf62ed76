#!/usr/bin/python3
"""Reads the PNG, BMP and TGA files that io_crosscheck_gen writes with two
independent decoders and compares them with the generator's manifest:
Pillow for size, bit depth, palette, indices and RGBA pixels, ImageMagick for
size and RGBA pixels. Pillow 9 cannot open colour-mapped TGA files with a
32-bit map, so those are checked by ImageMagick alone.

Usage: io_pillow_crosscheck.py GENERATOR OUTPUT-FOLDER"""
import json
import os
import subprocess
import sys

from PIL import Image


def unpack(c):
    return (c & 255, (c >> 8) & 255, (c >> 16) & 255, c >> 24)


def file_depth(path, data):
    if path.endswith(".png"):
        return data[24]  # IHDR bit depth
    if path.endswith(".bmp"):
        return data[28] | data[29] << 8
    return data[16]  # TGA bits per pixel


def expected_pixels(path, e):
    expected = [unpack(c) for c in e["rgba"]]
    if path.endswith(".bmp"):  # BMP stores no alpha
        expected = [(r, g, b, 255) for r, g, b, _ in expected]
    return expected


def first_difference(got, expected):
    if len(got) != len(expected):
        return "%d pixels, expected %d" % (len(got), len(expected))
    for i, (a, b) in enumerate(zip(got, expected)):
        if a != b:
            return "pixel %d is %s, expected %s" % (i, a, b)
    return None


def check_magick(path, e):
    size = subprocess.run(["/usr/bin/identify", "-format", "%w %h", path], check=True,
                          capture_output=True, text=True).stdout.split()
    if [int(v) for v in size] != [e["width"], e["height"]]:
        return ["ImageMagick: size %s" % size]
    raw = subprocess.run(["/usr/bin/convert", path, "-depth", "8", "rgba:-"], check=True,
                         capture_output=True).stdout
    got = [tuple(raw[i:i + 4]) for i in range(0, len(raw), 4)]
    diff = first_difference(got, expected_pixels(path, e))
    return ["ImageMagick: " + diff] if diff else []


def check_pillow(path, e):
    problems = []
    with open(path, "rb") as f:
        data = f.read()
    if path.endswith(".tga") and data[7] == 32:
        return []
    im = Image.open(path)
    im.load()
    if im.size != (e["width"], e["height"]):
        return ["size %s, expected %dx%d" % (im.size, e["width"], e["height"])]
    is_bmp = path.endswith(".bmp")
    expected = expected_pixels(path, e)
    if e["depth"]:
        if im.mode != "P":
            problems.append("mode %s, expected P" % im.mode)
        if file_depth(path, data) != e["depth"]:
            problems.append("depth %d, expected %d" % (file_depth(path, data), e["depth"]))
        if list(im.getdata()) != e["indices"]:
            problems.append("indices differ")
        palette = im.getpalette(rawmode="RGBA") if hasattr(im, "getpalette") else None
        n = len(e["palette"])
        got = [tuple(palette[4 * i:4 * i + 4]) for i in range(n)] if palette else []
        want = [unpack(c) for c in e["palette"]]
        if path.endswith(".png"):
            # Pillow keeps the PNG's tRNS apart from the palette.
            alphas = im.info.get("transparency", b"")
            if isinstance(alphas, int):
                alphas = bytes(255 if i != alphas else 0 for i in range(n))
            got = [g[:3] + ((alphas[i] if i < len(alphas) else 255),) for i, g in enumerate(got)]
        if is_bmp:
            want = [w[:3] + (255,) for w in want]
            got = [g[:3] + (255,) for g in got]
        if got != want:
            problems.append("palette differs: %s... expected %s..." % (got[:4], want[:4]))
    diff = first_difference(list(im.convert("RGBA").getdata()), expected)
    if diff:
        problems.append(diff)
    return problems


def check(folder, e):
    path = os.path.join(folder, e["file"])
    return check_pillow(path, e) + check_magick(path, e)


def main():
    generator, folder = sys.argv[1], sys.argv[2]
    subprocess.run([generator, folder], check=True)
    with open(os.path.join(folder, "manifest.json")) as f:
        entries = json.load(f)
    failed = 0
    for e in entries:
        problems = check(folder, e)
        print("%-16s %s" % (e["file"], "ok" if not problems else "; ".join(problems)))
        failed += bool(problems)
    print("%d of %d files differ" % (failed, len(entries)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
