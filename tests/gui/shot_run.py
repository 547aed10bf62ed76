#!/usr/bin/python3
"""Runs a windowed program under a private Xvfb and checks what it drew.

The screenshot tests of Vellomar use this runner through the CMake function
vl_add_screenshot_test (tests/gui/CMakeLists.txt):

    vl_add_screenshot_test(NAME my_test
      ARGS --size 800x600 ${VL_SOURCE_DIR}/examples/sprites.png
      CHECK my_check.py CHECK_ARGS 800 600)

What one run does:
  1. starts its own Xvfb on a display number the server picks itself
     (-displayfd, so parallel tests never collide), with a fresh
     MIT-MAGIC-COOKIE in a private authority file;
  2. runs PROGRAM with "--shot <workdir>/shot.png" followed by ARGS (the
     tokens {shot} and {dir} in ARGS are replaced by the PNG path and the
     work folder), in the work folder, with DISPLAY and XAUTHORITY set;
  3. kills the program when it outlives --timeout, then stops Xvfb by its pid;
  4. checks the exit code (--expect-exit, default 0) and that standard error
     contains --expect-stderr when given;
  5. runs the CHECK script with /usr/bin/python3 as
         CHECK <shot.png> CHECK_ARGS...
     in the work folder, with tests/gui on PYTHONPATH (so `import shotcheck`
     gives the pixel helpers) and VL_SHOT_DIR, VL_SOURCE_DIR in the
     environment; the check fails the test by exiting non-zero.

The work folder (--workdir; vl_add_screenshot_test uses
<build>/tests/gui/shots/<NAME>) is emptied first and kept afterwards, so a
failed test's screenshot can be looked at.

Other options: --no-display runs the program without any X display (DISPLAY
and WAYLAND_DISPLAY removed, no Xvfb); --no-shot passes no "--shot" (for
programs such as the frame benchmark); --screen WxHxD sets Xvfb's screen;
--xvfb-arg=ARG (repeatable) passes ARG to Xvfb ("-extension", "GLX" starts
it without OpenGL); --memory-limit BYTES holds the program to that much
address space (as prlimit --as does), so that a run that grows without
bound fails instead of exhausting the machine.
"""

import argparse
import os
import resource
import secrets
import select
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


class Xvfb:
    """A private X server; use as a context manager."""

    def __init__(self, workdir, screen="2560x1600x24", extra=()):
        self.workdir = workdir
        self.screen = screen
        self.extra = list(extra)
        self.proc = None
        self.display = None
        self.client_auth = os.path.join(workdir, "client.xauth")

    def __enter__(self):
        cookie = secrets.token_hex(16)
        server_auth = os.path.join(self.workdir, "server.xauth")
        for path in (server_auth, self.client_auth):
            open(path, "wb").close()
        # The server accepts every cookie in its file, whatever display the
        # entry names; the client looks its entry up by display number.
        subprocess.run(["xauth", "-q", "-f", server_auth, "add", ":0", ".", cookie],
                       check=True, stdin=subprocess.DEVNULL)
        read_fd, write_fd = os.pipe()
        log = open(os.path.join(self.workdir, "xvfb.log"), "wb")
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.screen,
             "-nolisten", "tcp", "-auth", server_auth] + self.extra,
            pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            ready, _, _ = select.select([read_fd], [], [], max(0.0, left))
            if not ready:
                break
            chunk = os.read(read_fd, 64)
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        if not number.strip().isdigit():
            self.__exit__(None, None, None)
            raise RuntimeError("Xvfb did not start (see %s)" % log.name)
        self.display = ":" + number.strip().decode()
        subprocess.run(["xauth", "-q", "-f", self.client_auth, "add", self.display, ".",
                        cookie], check=True, stdin=subprocess.DEVNULL)
        return self

    def env(self, base):
        env = dict(base)
        env["DISPLAY"] = self.display
        env["XAUTHORITY"] = self.client_auth
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def __exit__(self, *exc):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return False


def program_env():
    # Sanitizer builds check the window for leaks like any other program; the
    # tests' CMake sets LSAN_OPTIONS to the suppressions of the GL driver's
    # and GLib's own allocations (tests/lsan.supp).
    return dict(os.environ)


def run_program(cmd, env, workdir, timeout, memory_limit=None):
    """Runs cmd; returns (exit code or None on timeout, stdout, stderr)."""
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (memory_limit, memory_limit))

    with open(os.path.join(workdir, "stdout.txt"), "wb") as out, \
            open(os.path.join(workdir, "stderr.txt"), "wb") as err:
        proc = subprocess.Popen(cmd, cwd=workdir, env=env, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err,
                                preexec_fn=limit if memory_limit else None)
        try:
            code = proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            code = None
    read = lambda name: open(os.path.join(workdir, name), "rb").read().decode("utf-8", "replace")
    return code, read("stdout.txt"), read("stderr.txt")


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", required=True)
    ap.add_argument("--workdir", required=True)
    ap.add_argument("--check")
    ap.add_argument("--check-arg", action="append", default=[])
    ap.add_argument("--expect-exit", type=int, default=0)
    ap.add_argument("--expect-stderr")
    ap.add_argument("--no-display", action="store_true")
    ap.add_argument("--no-shot", action="store_true")
    ap.add_argument("--screen", default="2560x1600x24")
    ap.add_argument("--xvfb-arg", action="append", default=[])
    ap.add_argument("--timeout", type=float, default=120.0)
    ap.add_argument("--memory-limit", type=int)
    ap.add_argument("args", nargs=argparse.REMAINDER)
    opt = ap.parse_args()

    args = opt.args[1:] if opt.args[:1] == ["--"] else opt.args
    workdir = os.path.abspath(opt.workdir)
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    shot = os.path.join(workdir, "shot.png")
    args = [a.replace("{shot}", shot).replace("{dir}", workdir) for a in args]
    cmd = [opt.program] + ([] if opt.no_shot else ["--shot", shot]) + args
    print("run:", " ".join(cmd))

    env = program_env()
    started = time.monotonic()
    if opt.no_display:
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        code, out, err = run_program(cmd, env, workdir, opt.timeout, opt.memory_limit)
    else:
        with Xvfb(workdir, opt.screen, opt.xvfb_arg) as x:
            code, out, err = run_program(cmd, x.env(env), workdir, opt.timeout,
                                         opt.memory_limit)
    print("exit %s after %.2f s" % (code, time.monotonic() - started))
    sys.stdout.write(out)
    sys.stdout.write(err)

    if code is None:
        print("FAIL: the program did not end within %g s" % opt.timeout)
        return 1
    if code != opt.expect_exit:
        print("FAIL: exit code %d, expected %d" % (code, opt.expect_exit))
        return 1
    if opt.expect_stderr is not None and opt.expect_stderr not in err:
        print("FAIL: standard error lacks %r" % opt.expect_stderr)
        return 1
    if opt.check:
        check_env = dict(os.environ)
        check_env["PYTHONPATH"] = HERE + os.pathsep + check_env.get("PYTHONPATH", "")
        check_env["VL_SHOT_DIR"] = workdir
        result = subprocess.run(["/usr/bin/python3", opt.check, shot] + opt.check_arg,
                                cwd=workdir, env=check_env)
        if result.returncode != 0:
            print("FAIL: check %s (screenshot kept in %s)" % (opt.check, workdir))
            return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
