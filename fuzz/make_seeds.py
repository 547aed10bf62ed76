#!/usr/bin/python3
"""Writes the small seed corpus of the fuzz targets (run with Debian's
Python, which has Pillow): one tiny file per format and variant the readers
handle. The output is committed; rerun only to change the seeds."""
import io
import os
import struct

from PIL import Image

here = os.path.dirname(os.path.abspath(__file__))


def save(folder, name, data):
    os.makedirs(os.path.join(here, "corpus", folder), exist_ok=True)
    with open(os.path.join(here, "corpus", folder, name), "wb") as f:
        f.write(data)


def encoded(img, fmt, **options):
    out = io.BytesIO()
    img.save(out, fmt, **options)
    return out.getvalue()


def ramp(mode, w=8, h=6):
    img = Image.new("RGBA", (w, h))
    for y in range(h):
        for x in range(w):
            img.putpixel((x, y), (x * 32, y * 40, (x ^ y) * 30, 255 - x * 20))
    return img.convert(mode) if mode != "RGBA" else img


def psd(depth, channels, compression):
    w, h = 3, 2
    head = b"8BPS" + struct.pack(">H6xHIIHH", 1, channels, h, w, depth, 3)
    head += struct.pack(">III", 0, 0, 0) + struct.pack(">H", compression)
    fmt = ">H" if depth == 16 else ">B"
    planes = b""
    for c in range(channels):
        planes += b"".join(struct.pack(fmt, (c * 50 + i * 9) % (256 if depth == 8 else 65536))
                           for i in range(w * h))
    if compression == 1:
        # Row byte counts, then each row as one literal run.
        rows = [planes[i:i + w] for i in range(0, len(planes), w)]
        counts = b"".join(struct.pack(">H", w + 1) for _ in rows)
        planes = counts + b"".join(bytes([w - 1]) + r for r in rows)
    return head + planes


def pic(packet_type):
    w, h = 3, 2
    data = b"\x53\x80\xF6\x34" + bytes(84) + b"PICT" + struct.pack(">HH", w, h) + bytes(8)
    data += bytes([0, 8, packet_type, 0xF0])  # one RGBA packet
    for y in range(h):
        if packet_type == 0:
            data += b"".join(bytes([x * 9, y * 7, 100, 255]) for x in range(w))
        elif packet_type == 1:
            data += bytes([w, 10, 20, 30, 255])
        else:
            data += bytes([0x80 + w - 1, 1, 2, 3, 4])
    return data


def images():
    rgb, rgba = ramp("RGB"), ramp("RGBA")
    save("image", "rgba.png", encoded(rgba, "PNG"))
    save("image", "palette.png", encoded(rgba.convert("P"), "PNG", transparency=0))
    save("image", "grey16.png", encoded(ramp("L").convert("I;16"), "PNG"))
    save("image", "interlaced.png", encoded(rgb, "PNG", interlace=1))
    save("image", "baseline.jpg", encoded(rgb, "JPEG", quality=80))
    save("image", "progressive.jpg", encoded(rgb, "JPEG", quality=80, progressive=True))
    save("image", "grey.jpg", encoded(ramp("L"), "JPEG"))
    save("image", "restart.jpg", encoded(rgb.resize((24, 16)), "JPEG", restart_marker_blocks=1))
    save("image", "rgb.bmp", encoded(rgb, "BMP"))
    save("image", "palette.bmp", encoded(rgb.convert("P"), "BMP"))
    save("image", "rgba.tga", encoded(rgba, "TGA"))
    save("image", "rle.tga", encoded(rgb, "TGA", compression="tga_rle"))
    save("image", "palette.gif", encoded(rgb.convert("P"), "GIF"))
    save("image", "rgb.ppm", encoded(rgb, "PPM"))
    save("image", "grey.pgm", encoded(ramp("L"), "PPM"))
    save("image", "rgb16.ppm", b"P6\n2 1\n65535\n" + bytes(range(12)))
    save("image", "psd8.psd", psd(8, 3, 0))
    save("image", "psd16.psd", psd(16, 4, 0))
    save("image", "psdrle.psd", psd(8, 4, 1))
    for t in (0, 1, 2):
        save("image", "pic%d.pic" % t, pic(t))


def palettes():
    # The first byte picks the name: 0 .act, 1 .pal, 2 .gpl, 3 .hex, 4 .txt,
    # 5 .png, 6 no extension.
    colours = [(i * 40 % 256, i * 90 % 256, i * 13 % 256) for i in range(6)]
    act = b"".join(bytes(c) for c in colours).ljust(768, b"\0")
    save("palette", "act768", b"\0" + act)
    save("palette", "act772", b"\0" + act + struct.pack(">HH", 6, 2))
    riff = b"".join(bytes(c) + b"\0" for c in colours)
    save("palette", "riff", b"\6RIFF" + struct.pack("<I", 4 * len(colours) + 16) + b"PAL data"
         + struct.pack("<IHH", 4 * len(colours) + 4, 0x300, len(colours)) + riff)
    jasc = "JASC-PAL\r\n0100\r\n%d\r\n" % len(colours) + "".join("%d %d %d\r\n" % c for c in colours)
    save("palette", "jasc", b"\1" + jasc.encode())
    gimp = "GIMP Palette\nName: seed\nColumns: 16\n#\n" + "".join(
        "%3d %3d %3d\tIndex %d\n" % (c + (i,)) for i, c in enumerate(colours))
    save("palette", "gimp", b"\2" + gimp.encode())
    save("palette", "hex", b"\3" + "".join("#%02x%02x%02x\n" % c for c in colours).encode())
    save("palette", "image", b"\5" + encoded(ramp("RGBA", 4, 4).convert("P"), "PNG"))


def core_inputs():
    # Header of fuzz_core.cpp: format, width, height, view flags, then the
    # options field by field, the bit format of the reduction and the
    # cancelling call; the pixel bytes follow.
    def header(fmt, w, h, view_flags, colors=16, alpha_mode=0, dither=1, quality=60,
               strength=1.0, bits=0x08050605, fixed=(), cancel=0, flags=0b1101):
        out = struct.pack("<BBBB", fmt, w, h, view_flags)
        out += struct.pack("<iBiiBi", colors, alpha_mode, 128, 8, flags, quality)
        out += struct.pack("<fffff", 0.5, 0.0, 0.5, 0.3, 0.0)
        out += struct.pack("<IB", 0x08080808, len(fixed))
        for rgba, index in fixed:
            out += struct.pack("<Ii", rgba, index)
        out += struct.pack("<BBfii", 0, dither, strength, 3, -5)
        out += struct.pack("<IB", bits, cancel)
        return out

    pixels = bytes((i * 37 + (i >> 4) * 11) % 256 for i in range(1024))
    save("core", "rgba8_fs", header(0, 12, 9, 0) + pixels)
    save("core", "bgra8_premultiplied_bayer", header(1, 7, 5, 1, dither=10) + pixels)
    save("core", "argb16_jjn_fixed", header(4, 6, 6, 0, dither=2,
                                            fixed=((0xFF0000FF, 0), (0xFF00FF00, -1))) + pixels)
    save("core", "rgbaf32_linear_bluenoise", header(5, 5, 4, 2, dither=12, alpha_mode=1)
         + struct.pack("<16f", *([0.25, 1.5, -0.5, 0.75] * 4)) + pixels)
    save("core", "argbf32_nan", header(6, 3, 3, 0, dither=8, strength=float("nan"))
         + struct.pack("<4f", float("nan"), float("inf"), 0.5, -1.0) + pixels)
    save("core", "unknown_format_cancel", header(7, 4, 4, 0, cancel=2) + pixels)
    save("core", "rgba8_two_colors", header(0, 16, 2, 4, colors=2, dither=0, quality=100)
         + bytes([255, 0, 0, 255, 0, 0, 255, 128] * 16))


# The settings file of the start values, key by key (the preset stores the
# first 42 of them).
START_SETTINGS = [
    ("key.mode", "1"), ("key.auto", "1"), ("key.color", "4278255360"),
    ("key.tolerance", "0.1199999973"), ("key.softness", "0.1000000015"), ("key.edge", "3"),
    ("key.despill", "1"), ("video.stabilize", "0.5"), ("trim", "0"), ("margin", "0"),
    ("size.mode", "0"), ("size.value", "128"), ("resize.filter", "4"), ("resize.linear", "0"),
    ("resize.sharpen", "0"), ("resize.lines", "0"), ("resize.lineContrast", "0.1199999973"),
    ("colors", "256"), ("alpha.mode", "0"), ("alpha.threshold", "128"), ("alpha.snap", "8"),
    ("alpha.priority", "0.5"), ("alpha.dither", "0"), ("transparent.first", "1"),
    ("transparent.reserve", "0"), ("quality", "80"), ("detail", "0.5"), ("balance", "0"),
    ("smooth", "0"), ("minDistance", "0"), ("bits", "0"), ("order", "0"), ("dither", "1"),
    ("dither.strength", "1"), ("dither.adaptive", "1"), ("dither.serpentine", "1"),
    ("direct", "0"), ("direct.preset", "1"), ("out.format", "0"), ("out.bitDepth", "0"),
    ("out.pad", "0"), ("out.key", "0"), ("view", "0"), ("background", "0"), ("grid", "1"),
]


def crlf(lines):
    return "".join(line + "\r\n" for line in lines).encode()


def settings_inputs():
    # The first byte: bit 0 preset, bit 1 read over unusual values.
    lines = ["%s=%s" % kv for kv in START_SETTINGS]
    save("settings", "settings_file", b"\0" + crlf(lines))
    save("settings", "preset", b"\1" + crlf(["; Vellomar preset"] + lines[:42] + [
        "fixed=FF000080@3;00FF00FF;zz;0000FFFF@300"]))
    save("settings", "edges", b"\2" + crlf([
        "colors=16.9", "size.value=0", "minDistance=0.5", "balance=-3", "view=4",
        "out.key=4278190335", "key.color=-1", ";colors=8", "colors", "colors = 16",
        "key.tolerance=nan", "detail=1e300", "key.softness=-inf", "margin=0x20",
        "quality=2147483648", "key.color=1e30", "grid=nan"]))
    save("settings", "preset_lf_only", b"\3" + "\n".join([
        "colors=8", "colors=32", "fixed=ff0000ff@-7;F F0000FF;ff0000ff@99999999999",
        "dither.strength=0x1p-3", "alpha.snap=  +12xyz", "view=2"]).encode())


def sequence_inputs():
    # Two bytes of frame count (little-endian, 0..4095), a byte of rate and
    # flag pattern, then the sidecar text.
    save("sequence", "sidecar", struct.pack("<HB", 9, 11)
         + b"Vellomar sequence 1\r\nframes=9\r\nfps=12\r\non=1-2,4-6,9\r\n")
    save("sequence", "edges", struct.pack("<HB", 10, 0x85)
         + b"on=0-2,5-3,x,8-20, 3- 5,-3-2\nfps= 24\nfps=500\r\non=\r\n")
    save("sequence", "overflow", struct.pack("<HB", 4000, 60)
         + b"fps=99999999999999999999\non=1-99999999999999999999,-99999999999999999999-3\n")
    save("sequence", "list_only", struct.pack("<HB", 300, 200) + b"1,3,5-7,100-299,2,,")


def launch_inputs():
    # The arguments after the program name, each ended by a NUL byte.
    def argv(*args):
        return b"".join(a.encode() + b"\0" for a in args)

    save("launch", "shot", argv("--shot", "s.png", "--size", "800x600", "--view", "3",
                                "--mouse", "120,-4", "--pick", "--export", "out", "clip.mp4"))
    save("launch", "presets", argv("--preset", "2", "--load-preset", "a b", "--save-preset",
                                   "  a:b.  ", "--colors", "16", "--min-distance", "12",
                                   "--stabilize", "75"))
    save("launch", "video", argv("--on", "1-3,5", "--on", "\u7b2c1", "--step", "3", "--frame",
                                 "-2147483649", "--edit-palette", "99999999999", "x.png"))
    save("launch", "last_without_value", argv("--size", "x7", "--mouse", ",", "--shot"))


images()
palettes()
core_inputs()
settings_inputs()
sequence_inputs()
launch_inputs()
