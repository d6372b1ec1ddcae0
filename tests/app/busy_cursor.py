#!/usr/bin/env python3
"""While a chosen scene is built, the viewer shows the toolkit's wait cursor, and the usual
one again afterwards.

The viewer runs on a private Xvfb with the demo data set. The X server's current cursor is
read through the XFixes extension (ctypes, libXfixes) every few milliseconds from just
before a click on a list line until both views have drawn the new scene.
"""
import argparse
import ctypes
import ctypes.util
import os
import subprocess
import sys
import tempfile
import threading
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from xvfb import start_xvfb  # noqa: E402
from viewer_harness import (BUILT, LBA1_LIST, MAIN_WINDOW, QUIET_ARGS, Failure, check,  # noqa: E402
                            private_state, stop_processes)


class XFixesCursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort),
                ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong),
                ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


class CursorWatch:
    """The server's cursor image, as a small fingerprint: size, hot spot and pixels."""

    def __init__(self, display):
        x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.xfixes = ctypes.CDLL(ctypes.util.find_library("Xfixes"))
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11 = x11
        self.display = x11.XOpenDisplay(display.encode())
        if not self.display:
            raise Failure("cannot open display " + display)
        self.xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(XFixesCursorImage)
        self.xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
        x11.XFree.argtypes = [ctypes.c_void_p]

    def fingerprint(self):
        image = self.xfixes.XFixesGetCursorImage(self.display)
        if not image:
            return None
        c = image.contents
        n = c.width * c.height
        pixels = b"".join((c.pixels[i] & 0xFFFFFFFF).to_bytes(4, "little") for i in range(n))
        fp = (c.width, c.height, c.xhot, c.yhot, zlib.crc32(pixels))
        self.x11.XFree(image)
        return fp


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--viewer", required=True)
    parser.add_argument("--demo", required=True, help="directory holding the demo data/")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="brickvane-cursor-")
    os.symlink(os.path.join(os.path.abspath(args.demo), "data"), os.path.join(work, "data"))
    xvfb, display = start_xvfb()
    env = private_state(dict(os.environ, DISPLAY=display), os.path.join(work, "state"))
    env.setdefault("LP_NUM_THREADS", "2")
    trace = []
    viewer = subprocess.Popen(["stdbuf", "-oL", os.path.abspath(args.viewer)] + QUIET_ARGS, cwd=work,
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    threading.Thread(target=lambda: [trace.append(l.decode("latin-1"))
                                     for l in viewer.stdout], daemon=True).start()

    def run(*cmd):
        return subprocess.run(cmd, env=env, capture_output=True, text=True).stdout

    def wait(condition, timeout, what):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if viewer.poll() is not None:
                raise Failure("the viewer exited while waiting for " + what)
            if condition():
                return
            time.sleep(0.01)
        raise Failure("timed out waiting for " + what)

    def builds():
        return sum(line.count(BUILT) for line in list(trace))

    try:
        wait(lambda: builds() >= 2 and run("xdotool", "search", "--onlyvisible", "--name",
                                           MAIN_WINDOW).strip(), 120, "the first scene")
        window = run("xdotool", "search", "--onlyvisible", "--name", MAIN_WINDOW).split()[0]
        geometry = run("xdotool", "getwindowgeometry", window)
        x0, y0 = [int(v) for v in
                  geometry.split("Position: ")[1].split()[0].split(",")]
        watch = CursorWatch(display)
        # Over LBA1 list line 3 (about 175 000 triangles: a build long enough to be seen).
        run("xdotool", "mousemove", str(x0 + LBA1_LIST[0] + 60), str(y0 + LBA1_LIST[1] + 45))
        time.sleep(0.5)
        idle = watch.fingerprint()
        check(idle is not None, "the X server reports its cursor")

        # Sampled from before the click on: the build can be over by the time the click
        # command has returned.
        seen = []
        before = builds()
        sampling = threading.Event()
        sampling.set()

        def sample():
            while sampling.is_set():
                seen.append(watch.fingerprint())
                time.sleep(0.002)
        sampler = threading.Thread(target=sample)
        sampler.start()
        try:
            time.sleep(0.05)
            run("xdotool", "click", "1")
            wait(lambda: builds() >= before + 2, 120, "both views to build the chosen scene")
        finally:
            sampling.clear()
            sampler.join()
        check(True, "both views built the chosen scene")
        busy = [fp for fp in seen if fp != idle]
        print("  %d cursor samples around the build, %d of them not the usual cursor" %
              (len(seen), len(busy)))
        check(busy, "another cursor shows while the scene is built")
        wait(lambda: watch.fingerprint() == idle, 30, "the usual cursor to come back")
        check(True, "the usual cursor is back once the scene is shown")
    except Failure as failure:
        print("FAILED: %s" % failure, flush=True)
        return 1
    finally:
        stop_processes((viewer, xvfb), 10)
        subprocess.run(["rm", "-rf", work])
    return 0


if __name__ == "__main__":
    sys.exit(main())
