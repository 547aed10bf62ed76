#!/usr/bin/python3
"""Quitting the interactive window by a signal, as a logout or Ctrl+C does.

Runs a copy of Vellomar in a folder of its own (a portable copy: its
Vellomar.ini lives beside it, written here beforehand) interactively under a
private Xvfb, with a settings change on the command line (--colors), waits
until the window has gone idle, sends a signal and checks that the program
quit the way File > Quit does: the settings file rewritten in full with the
change, nothing of a write left behind, the temporary folder empty, and the
process ended of the signal.

  image   SIGTERM, SIGHUP and SIGINT on an image; SIGHUP ignored from the
          start (nohup) stays ignored.
  video   SIGTERM with a clip open and its sidecar written beforehand: the
          sidecar left whole.

Usage: quit_signal_test.py --program VELLOMAR --workdir DIR --group NAME
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import shot_run  # noqa: E402  (the Xvfb and the program's environment)

FAILURES = []
SOURCE = os.environ.get("VL_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))

# Given beforehand: a few keys off their defaults. The program keeps what it
# does not change and writes every key it has.
GIVEN_INI = "colors=32\nview=2\ngrid=0\n"
SIDECAR = "Vellomar sequence 1\r\nframes=12\r\nfps=8\r\non=1-4,9\r\n"


def expect(condition, message):
    if not condition:
        FAILURES.append(message)
        print("  FAIL:", message)
    return condition


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_idle(proc, deadline):
    """True once the process used under a fifth of a core over one second."""
    while time.monotonic() < deadline and proc.poll() is None:
        before = cpu_seconds(proc.pid)
        time.sleep(1.0)
        if proc.poll() is None and cpu_seconds(proc.pid) - before < 0.2:
            return True
    return False


def leftovers(*folders):
    """Files of a write under way (.vl-*.tmp) in the folders, and anything at
    all in the temporary folder (the last one)."""
    found = []
    for folder in folders[:-1]:
        for root, _, names in os.walk(folder):
            found += [os.path.join(root, n) for n in names if n.startswith(".vl-")]
    found += [os.path.join(folders[-1], n) for n in os.listdir(folders[-1])]
    return found


def run_case(x, work, name, input_file, colors, sig, ignore_hup=False):
    print("case", name)
    case = os.path.join(work, name)
    portable = os.path.join(case, "portable")
    tmp = os.path.join(case, "tmp")
    os.makedirs(portable)
    os.makedirs(tmp)
    program = os.path.join(portable, "Vellomar")
    shutil.copy2(PROGRAM, program)
    ini = os.path.join(portable, "Vellomar.ini")
    with open(ini, "w") as f:
        f.write(GIVEN_INI)
    env = x.env(shot_run.program_env())
    env["TMPDIR"] = tmp

    def preexec():
        if ignore_hup:
            signal.signal(signal.SIGHUP, signal.SIG_IGN)

    with open(os.path.join(case, "stderr.txt"), "wb") as err:
        proc = subprocess.Popen([program, "--colors", str(colors), input_file], cwd=case,
                                env=env, stdin=subprocess.DEVNULL, stdout=err, stderr=err,
                                preexec_fn=preexec)
        try:
            expect(wait_idle(proc, time.monotonic() + 60), name + ": the window never went idle")
            if ignore_hup:
                proc.send_signal(signal.SIGHUP)
                time.sleep(1.0)
                expect(proc.poll() is None, name + ": an ignored SIGHUP ended the program")
            proc.send_signal(sig)
            code = proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            expect(False, name + ": the program did not quit within 60 s of the signal")
            return
    expect(code == -sig, "%s: exit status %s, expected the signal %d" % (name, code, sig))
    text = open(ini).read()
    lines = text.splitlines()
    expect(text != GIVEN_INI, name + ": Vellomar.ini was not rewritten")
    expect("colors=%d" % colors in lines, name + ": the colour count was not saved")
    for kept in ("view=2", "grid=0"):
        expect(kept in lines, name + ": lost " + kept)
    # The settings file ends with its view keys: a file cut short lacks them.
    expect(len(lines) > 20 and lines[-1].startswith("grid="),
           name + ": Vellomar.ini not written in full:\n" + text)
    left = leftovers(case, tmp)
    expect(not left, name + ": left behind: " + ", ".join(left))


def main():
    global PROGRAM
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--workdir", required=True)
    ap.add_argument("--group", required=True, choices=["image", "video"])
    opt = ap.parse_args()
    PROGRAM = os.path.abspath(opt.program)
    work = os.path.abspath(opt.workdir)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    with shot_run.Xvfb(work) as x:
        if opt.group == "image":
            image = os.path.join(SOURCE, "examples", "sprites.png")
            run_case(x, work, "term", image, 7, signal.SIGTERM)
            run_case(x, work, "hup", image, 9, signal.SIGHUP)
            run_case(x, work, "int", image, 11, signal.SIGINT)
            run_case(x, work, "nohup", image, 13, signal.SIGTERM, ignore_hup=True)
        else:
            media = os.path.join(work, "media")
            os.makedirs(media)
            clip = os.path.join(media, "walk.mp4")
            subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                            "-f", "lavfi", "-i", "testsrc2=size=96x64:rate=12", "-frames:v",
                            "12", "-pix_fmt", "yuv420p", clip], check=True)
            sidecar = os.path.join(media, "walk.vlseq")
            with open(sidecar, "w", newline="") as f:
                f.write(SIDECAR)
            run_case(x, work, "term", clip, 6, signal.SIGTERM)
            expect(open(sidecar, newline="").read() == SIDECAR, "the sidecar changed")
            left = leftovers(media, os.path.join(work, "term", "tmp"))
            expect(not left, "left beside the clip: " + ", ".join(left))

    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
