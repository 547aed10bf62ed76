#!/usr/bin/python3
"""The unattended frame export: Vellomar CLIP --shot s.png --export OUT.

Runs a copy of Vellomar (so that presets beside it are its own) under one
private Xvfb, once per case of the chosen group, on clips made here with
Debian's ffmpeg, and checks the files each run writes:

  containers  one clip per container the window opens: one numbered file per
              frame and the palette; the PLTE of every frame the same and the
              ACT's first 3n bytes; the ACT 772 bytes with the count at 768.
  frames      a lossless clip of known frames: --on, --step, the sidecar
              written beforehand (read, never written), invalid lists.
  formats     output formats 1, 2 and 3 and direct mode.
  damaged     a truncated fast-start MP4 and a stream that changes size keep
              and export the frames before the break, with a warning; a pass
              the size limit refuses puts its reason on standard error and
              leaves no busy text behind.

Usage: export_sequence_test.py --program VELLOMAR --workdir DIR --group NAME
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import shot_run  # noqa: E402  (the Xvfb and the program runner)
import shotcheck  # noqa: E402  (the screenshot checks)

FAILURES = []


def expect(condition, message):
    if not condition:
        FAILURES.append(message)
        print("  FAIL:", message)
    return condition


def ffmpeg(args, out):
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"] + args +
                   [out], check=True)
    return out


def frame_count(clip):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                          "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", clip],
                         check=True, capture_output=True, text=True).stdout
    return int(out.strip())


# The known frames: 24 x 16, eight blocks of one colour each, 80 colours in
# all, every one distinct, so a 256-colour palette holds them exactly.
W, H, N = 24, 16, 10


def known_color(f, x, y):
    c = f * 8 + (y // 8) * 4 + x // 6
    return ((c * 37 + 11) % 256, (c * 91 + 40) % 256, (c * 53 + 90) % 256)


def known_frame(f):
    return [known_color(f, x, y) for y in range(H) for x in range(W)]


def lossless_clip(folder, name):
    raw = os.path.join(folder, "known.rgb")
    with open(raw, "wb") as out:
        for f in range(N):
            out.write(bytes(v for p in known_frame(f) for v in p))
    return ffmpeg(["-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "%dx%d" % (W, H), "-r", "10",
                   "-i", raw, "-c:v", "ffv1", "-pix_fmt", "bgr0"], os.path.join(folder, name))


def png_chunks(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    chunks, pos = {}, 8
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunks.setdefault(kind.decode("latin-1"), data[pos + 8:pos + 8 + length])
        pos += 12 + length
    return chunks


def rgb_pixels(path):
    return list(Image.open(path).convert("RGB").getdata())


class Runner:
    def __init__(self, program, workdir, xvfb):
        self.workdir = workdir
        self.xvfb = xvfb
        # A copy whose folder is writable: its settings folder, with presets/.
        bindir = os.path.join(workdir, "bin")
        os.makedirs(os.path.join(bindir, "presets"))
        self.program = os.path.join(bindir, "Vellomar")
        shutil.copy2(program, self.program)
        self.clips = os.path.join(workdir, "clips")
        os.makedirs(self.clips)

    def preset(self, name, lines):
        with open(os.path.join(os.path.dirname(self.program), "presets", name + ".ini"), "wb") as f:
            f.write(("; Vellomar preset\r\n" + "".join(l + "\r\n" for l in lines)).encode())

    def run(self, name, clip, args=()):
        """Runs one export into a fresh folder; returns (exit code, stderr, folder)."""
        case = os.path.join(self.workdir, name)
        out = os.path.join(case, "out")
        os.makedirs(out)
        cmd = [self.program, "--shot", os.path.join(case, "shot.png"), "--export", out] + \
            list(args) + [clip]
        print("run %s: %s" % (name, " ".join(cmd[1:])))
        code, _, err = shot_run.run_program(cmd, self.xvfb.env(shot_run.program_env()), case, 90)
        if code is None:
            expect(False, "%s: the program did not end" % name)
        return code, err, out


def check_indexed_sequence(name, out, stem, count):
    """count numbered PNGs and the palette, their palettes all the ACT's."""
    names = ["%s_%04d.png" % (stem, k + 1) for k in range(count)] + ["%s_palette.act" % stem]
    if not expect(sorted(os.listdir(out)) == sorted(names),
                  "%s: files %s, expected %s" % (name, sorted(os.listdir(out)), names)):
        return
    act = open(os.path.join(out, stem + "_palette.act"), "rb").read()
    expect(len(act) == 772, "%s: ACT of %d bytes" % (name, len(act)))
    n = struct.unpack(">H", act[768:770])[0]
    expect(1 <= n <= 256, "%s: ACT count %d" % (name, n))
    for frame in names[:-1]:
        chunks = png_chunks(os.path.join(out, frame))
        if not expect(chunks is not None and "PLTE" in chunks, "%s: %s has no PLTE" % (name, frame)):
            continue
        expect(chunks["PLTE"] == act[:3 * n],
               "%s: the PLTE of %s (%d entries) is not the ACT's first %d" %
               (name, frame, len(chunks["PLTE"]) // 3, n))


def check_frames(name, out, names, frames):
    """The files `names`, and nothing else, with the pixels of the known frames."""
    if not expect(sorted(os.listdir(out)) == sorted(names),
                  "%s: files %s, expected %s" % (name, sorted(os.listdir(out)), sorted(names))):
        return
    images = [n for n in names if not n.endswith(".act")]
    for image, f in zip(images, frames):
        expect(rgb_pixels(os.path.join(out, image)) == known_frame(f - 1),
               "%s: %s is not frame %d" % (name, image, f))


def numbered(stem, count, ext="png", palette=True):
    names = ["%s_%04d.%s" % (stem, k + 1, ext) for k in range(count)]
    return names + (["%s_palette.act" % stem] if palette else [])


def group_containers(r):
    source = ["-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-frames:v", "6"]
    cases = [("mp4", ["-c:v", "libx264", "-pix_fmt", "yuv420p"]),
             ("webm", ["-c:v", "libvpx-vp9", "-deadline", "realtime"]),
             ("avi", ["-c:v", "mpeg4"]), ("wmv", ["-c:v", "wmv2"]), ("mov", ["-c:v", "mjpeg"]),
             ("mkv", ["-c:v", "ffv1"]), ("m4v", ["-c:v", "libx264"])]
    for ext, codec in cases:
        clip = ffmpeg(source + codec, os.path.join(r.clips, "walk." + ext))
        code, err, out = r.run("container_" + ext, clip)
        expect(code == 0, "%s: exit %s (%s)" % (ext, code, err.strip()))
        check_indexed_sequence(ext, out, "walk", frame_count(clip))
    clip = ffmpeg(source + ["-c:v", "libx264"], os.path.join(r.clips, "walk_.mp4"))
    code, err, out = r.run("trailing_underscore", clip)
    expect(code == 0, "walk_.mp4: exit %s (%s)" % (code, err.strip()))
    check_indexed_sequence("walk_.mp4", out, "walk", frame_count(clip))


EXACT = ["key.mode=0", "trim=0", "margin=0", "size.mode=0", "colors=256", "dither=0",
         "video.stabilize=0", "minDistance=0", "direct=0", "out.format=0"]


def group_frames(r):
    r.preset("exact", EXACT)
    clip = lossless_clip(r.clips, "walk.mkv")
    cases = [
        ("on_list", ["--on", "3,7-8"], [3, 7, 8]),
        ("on_past_the_end", ["--on", "8-20"], [8, 9, 10]),
        ("step", ["--step", "3"], [1, 4, 7, 10]),
        ("on_and_step", ["--on", "3-8", "--step", "3"], [3, 6]),
        ("all_frames", [], list(range(1, 11))),
    ]
    for name, args, frames in cases:
        code, err, out = r.run(name, clip, ["--load-preset", "exact"] + args)
        expect(code == 0, "%s: exit %s (%s)" % (name, code, err.strip()))
        check_frames(name, out, numbered("walk", len(frames)), frames)
        check_indexed_sequence(name, out, "walk", len(frames))

    for name, on in [("on_letters", "x"), ("on_backwards", "5-3")]:
        code, err, out = r.run(name, clip, ["--load-preset", "exact", "--on", on])
        expect(code == 1, "%s: exit %s, expected 1" % (name, code))
        expect("onのフレームがありません" in err, "%s: standard error %r" % (name, err))
        expect(os.listdir(out) == [], "%s: wrote %s" % (name, os.listdir(out)))

    # A sidecar beside the clip is read and left byte for byte as it was.
    sidecar_text = b"Vellomar sequence 1\r\nframes=10\r\nfps=500\r\non=2-4,9\r\n"
    for name, args, frames in [("sidecar", [], [2, 3, 4, 9]),
                               ("sidecar_and_on", ["--on", "1-2"], [1, 2])]:
        folder = os.path.join(r.clips, name)
        os.makedirs(folder)
        copy = os.path.join(folder, "walk.mkv")
        shutil.copy2(clip, copy)
        sidecar = os.path.join(folder, "walk.vlseq")
        with open(sidecar, "wb") as f:
            f.write(sidecar_text)
        before = os.stat(sidecar).st_mtime_ns
        code, err, out = r.run(name, copy, ["--load-preset", "exact"] + args)
        expect(code == 0, "%s: exit %s (%s)" % (name, code, err.strip()))
        check_frames(name, out, numbered("walk", len(frames)), frames)
        expect(open(sidecar, "rb").read() == sidecar_text, "%s: the sidecar changed" % name)
        expect(os.stat(sidecar).st_mtime_ns == before, "%s: the sidecar was written" % name)
        expect(sorted(os.listdir(folder)) == ["walk.mkv", "walk.vlseq"],
               "%s: beside the clip %s" % (name, os.listdir(folder)))


def group_formats(r):
    clip = lossless_clip(r.clips, "walk.mkv")
    on = ["--on", "2,5"]
    for fmt, ext in [(1, "bmp"), (2, "tga"), (3, "png")]:
        r.preset("format%d" % fmt, EXACT[:-1] + ["out.format=%d" % fmt])
        name = "format_%d" % fmt
        code, err, out = r.run(name, clip, ["--load-preset", "format%d" % fmt] + on)
        expect(code == 0, "%s: exit %s (%s)" % (name, code, err.strip()))
        check_frames(name, out, numbered("walk", 2, ext), [2, 5])
        if fmt == 3:
            # Written from the RGBA pixels, not through the indexed writer.
            for k in (1, 2):
                chunks = png_chunks(os.path.join(out, "walk_%04d.png" % k))
                expect(chunks is not None, "%s: not a PNG" % name)

    # Direct mode: RGBA PNG frames and no palette, also beside an old one.
    r.preset("direct", EXACT[:-2] + ["direct=1", "direct.preset=1", "out.format=1"])
    code, err, out = r.run("direct", clip, ["--load-preset", "direct"] + on)
    expect(code == 0, "direct: exit %s (%s)" % (code, err.strip()))
    expect(sorted(os.listdir(out)) == numbered("walk", 2, "png", palette=False),
           "direct: files %s" % sorted(os.listdir(out)))
    for k in (1, 2):
        expect(png_chunks(os.path.join(out, "walk_%04d.png" % k)) is not None,
               "direct: walk_%04d.png is not a PNG" % k)

    # The unattended export overwrites what is there without asking.
    case = os.path.join(r.workdir, "overwrite")
    r.preset("plain", EXACT)
    code, err, out = r.run("overwrite", clip, ["--load-preset", "plain"] + on)
    with open(os.path.join(out, "walk_0001.png"), "wb") as f:
        f.write(b"old")
    cmd = [r.program, "--shot", os.path.join(case, "again.png"), "--export", out,
           "--load-preset", "plain"] + on + [clip]
    code, _, err = shot_run.run_program(cmd, r.xvfb.env(shot_run.program_env()), case, 90)
    expect(code == 0, "overwrite: exit %s (%s)" % (code, err.strip()))
    check_frames("overwrite", out, numbered("walk", 2), [2, 5])


# Colours of the window's texts that tell what the run ended in.
AMBER = (255, 204, 77)  # the decode's warning, and the timeline's "being processed"
RED = (255, 115, 102)   # an error in the status line


def count_color(img, box, color):
    """Pixels of exactly `color` (fully covered glyph pixels) inside box."""
    region = img.crop(box)
    return sum(n for n, c in region.getcolors(region.width * region.height) if c[:3] == color)


def group_damaged(r):
    """Clips that stop early keep their frames; a failed pass says why."""
    r.preset("exact", EXACT)
    # A fast-start MP4 cut at half its length, as a recording broken off.
    whole = ffmpeg(["-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-frames:v", "100",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart"],
                   os.path.join(r.clips, "whole.mp4"))
    cut = os.path.join(r.clips, "cut.mp4")
    shutil.copy2(whole, cut)
    subprocess.run(["truncate", "-s", str(os.path.getsize(whole) // 2), cut], check=True)
    # A stream whose frame size changes after its first three frames.
    parts = [ffmpeg(["-f", "lavfi", "-i", "testsrc=size=%s:rate=10" % size, "-frames:v", "3",
                     "-c:v", "libx264", "-f", "mpegts"], os.path.join(r.clips, "part%d.ts" % k))
             for k, size in enumerate(["64x48", "32x24"])]
    joined = os.path.join(r.clips, "joined.ts")
    with open(joined, "wb") as out:
        for part in parts:
            out.write(open(part, "rb").read())
    changing = ffmpeg(["-i", joined, "-c", "copy"], os.path.join(r.clips, "resized.mkv"))
    # ffprobe gives up at the cut or the size change where a player would;
    # the frames before it are the ones to keep.
    for name, clip, stem, frames, text in [
            ("truncated", cut, "cut", frame_count(cut), "デコード中にエラーが起きました"),
            ("size_change", changing, "resized", 3,
             "途中で映像のサイズが変わる動画には対応していません")]:
        code, err, out = r.run(name, clip, ["--load-preset", "exact"])
        expect(code == 0, "%s: exit %s (%s)" % (name, code, err.strip()))
        expect(1 <= frames < 100, "%s: ffprobe counts %d frames" % (name, frames))
        check_indexed_sequence(name, out, stem, frames)
        img = Image.open(os.path.join(r.workdir, name, "shot.png")).convert("RGB")
        w, h = img.size
        expect(count_color(img, (0, h - 25, w, h), AMBER) >= 20,
               "%s: no warning in the status line (%s)" % (name, text))

    # A pass refused by the size limit: resized to 8192 x 8192, eight
    # frames need 8 x 9 bytes a pixel, over 3,000,000,000.
    r.preset("huge", EXACT[:3] + ["size.mode=2", "size.value=8192"] + EXACT[4:])
    tiny = ffmpeg(["-f", "lavfi", "-i", "testsrc=size=16x16:rate=10", "-frames:v", "8",
                   "-c:v", "ffv1"], os.path.join(r.clips, "tiny.mkv"))
    code, err, out = r.run("too_large", tiny, ["--load-preset", "huge"])
    expect(code == 1, "too_large: exit %s, expected 1" % code)
    expect("tiny_0001.png 縮小後の画像が大きすぎます。" in err,
           "too_large: standard error %r" % err)
    expect(os.listdir(out) == [], "too_large: wrote %s" % os.listdir(out))
    img = Image.open(os.path.join(r.workdir, "too_large", "shot.png")).convert("RGB")
    w, h = img.size
    expect(count_color(img, (0, h - 25, w, h), RED) >= 20, "too_large: no error in the status line")
    # The pass has ended: no busy text on the timeline, none on the canvas.
    expect(count_color(img, (0, 0, w, h - 25), AMBER) == 0,
           "too_large: the timeline still says it is processing")
    expect(count_color(img, shotcheck.canvas_box(img), (200, 200, 200)) == 0,
           "too_large: the canvas still says it is processing")


GROUPS = {"containers": group_containers, "frames": group_frames, "formats": group_formats,
          "damaged": group_damaged}


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", required=True)
    ap.add_argument("--workdir", required=True)
    ap.add_argument("--group", required=True, choices=sorted(GROUPS))
    opt = ap.parse_args()
    workdir = os.path.abspath(opt.workdir)
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    with shot_run.Xvfb(workdir) as x:
        GROUPS[opt.group](Runner(opt.program, workdir, x))
    if FAILURES:
        print("%d check(s) failed (work folder %s)" % (len(FAILURES), workdir))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
