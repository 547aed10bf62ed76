#!/usr/bin/python3
"""Input reaches the interactive window while it sleeps, and it sleeps again.

Runs a copy of Vellomar (portable, in a folder of its own) on an image under a
private Xvfb, waits until it has gone idle, then through the XTEST extension
clicks its "ファイル" menu, and later presses Escape and Ctrl+O, taking the
screen with ImageMagick's import each time: the menu must open, and the open
dialog after the keys (the input woke the loop and reached Dear ImGui through
the window's event callbacks, which the keys need), and the window must go
idle again each time. Ends the run with SIGTERM.

Usage: interactive_input_test.py --program VELLOMAR --workdir DIR
"""

import argparse
import ctypes
import io
import os
import shutil
import signal
import subprocess
import sys
import time

from PIL import Image, ImageChops

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import shot_run  # noqa: E402
from quit_signal_test import wait_idle  # noqa: E402

SOURCE = os.environ.get("VL_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
# Where the menu's title and its list lie in the window (placed at 0, 0 on
# a server without a window manager; 1480 x 920 at scale 1).
MENU_TITLE = (24, 10)
MENU_LIST = (0, 24, 300, 260)
DIALOG = (400, 200, 1100, 700)  # the middle of the window, where the dialog opens


class FakeInput:
    """The pointer and its first button through XTEST."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError("cannot open display " + display)

    def click(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.x11.XFlush(self.display)
        time.sleep(0.2)
        for down in (1, 0):
            self.xtst.XTestFakeButtonEvent(self.display, 1, down, 0)
            self.x11.XFlush(self.display)
            time.sleep(0.1)

    def keys(self, *names):
        """Presses the keys in order and releases them in reverse (a chord)."""
        codes = [self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(n.encode()))
                 for n in names]
        for down, order in ((1, codes), (0, codes[::-1])):
            for code in order:
                self.xtst.XTestFakeKeyEvent(self.display, code, down, 0)
                self.x11.XFlush(self.display)
                time.sleep(0.1)

    def close(self):
        self.x11.XCloseDisplay(self.display)


def screen(env):
    png = subprocess.run(["import", "-window", "root", "png:-"], env=env, check=True,
                         capture_output=True, timeout=30).stdout
    return Image.open(io.BytesIO(png)).convert("RGB")


def changed_pixels(a, b, box):
    diff = ImageChops.difference(a.crop(box), b.crop(box)).convert("L")
    return sum(1 for v in diff.getdata() if v > 24)


def wait_for_change(env, before, box, pixels):
    """True once at least `pixels` pixels of the box differ from `before`
    (within five seconds)."""
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        time.sleep(0.2)
        if changed_pixels(before, screen(env), box) >= pixels:
            return True
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--workdir", required=True)
    opt = ap.parse_args()
    work = os.path.abspath(opt.workdir)
    shutil.rmtree(work, ignore_errors=True)
    portable = os.path.join(work, "portable")
    os.makedirs(portable)
    program = os.path.join(portable, "Vellomar")
    shutil.copy2(opt.program, program)
    failures = []

    def expect(condition, message):
        if not condition:
            failures.append(message)
            print("  FAIL:", message)

    with shot_run.Xvfb(work) as x:
        env = x.env(shot_run.program_env())
        image = os.path.join(SOURCE, "examples", "sprites.png")
        with open(os.path.join(work, "stderr.txt"), "wb") as err:
            proc = subprocess.Popen([program, image], cwd=work, env=env,
                                    stdin=subprocess.DEVNULL, stdout=err, stderr=err)
        os.environ["XAUTHORITY"] = env["XAUTHORITY"]  # for our own connection
        fake = None
        try:
            fake = FakeInput(x.display)
            expect(wait_idle(proc, time.monotonic() + 60), "the window never went idle")
            before = screen(env)
            fake.click(*MENU_TITLE)
            expect(wait_for_change(env, before, MENU_LIST, 2000), "the click opened no menu")
            expect(wait_idle(proc, time.monotonic() + 30), "not idle again with the menu open")
            fake.keys("Escape")
            expect(wait_idle(proc, time.monotonic() + 30), "not idle again after Escape")
            before = screen(env)
            fake.keys("Control_L", "o")
            expect(wait_for_change(env, before, DIALOG, 20000), "Ctrl+O opened no dialog")
            expect(wait_idle(proc, time.monotonic() + 30), "not idle again with the dialog open")
        finally:
            if fake:
                fake.close()
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                expect(False, "the program did not quit within 60 s of SIGTERM")
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
