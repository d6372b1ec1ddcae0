"""A private virtual X server for tests that need a window.

Tests run in parallel, each with its own Xvfb. Display numbers handed out lowest-first get
reused the moment a server exits, and a server on its way out removes its socket by number,
which can take the new server's socket with it. A random number from a wide range makes that
reuse unlikely, and -noreset keeps the server from resetting (and refusing connections for a
moment) whenever its last client disconnects.
"""
import os
import random
import subprocess
import time

_rng = random.Random(os.getpid() ^ time.time_ns())


def _lock_holder(number):
    """The process id in a display's lock file, or None."""
    try:
        with open("/tmp/.X%d-lock" % number) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def start_xvfb(screen="1280x1024x24", attempts=20):
    """Starts Xvfb and returns (process, display), e.g. (Popen, ":4711")."""
    for _ in range(attempts):
        number = _rng.randrange(200, 30000)
        if os.path.exists("/tmp/.X%d-lock" % number):
            continue
        proc = subprocess.Popen(
            ["Xvfb", ":%d" % number, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        socket = "/tmp/.X11-unix/X%d" % number
        deadline = time.time() + 30
        while time.time() < deadline and proc.poll() is None and not (
                os.path.exists(socket) and _lock_holder(number) == proc.pid):
            time.sleep(0.05)
        # The socket may be another server's that took the number first, while ours was
        # still finding that out: the server the socket leads to is ours only when the lock
        # file names our process.
        if proc.poll() is None and os.path.exists(socket) and _lock_holder(number) == proc.pid:
            return proc, ":%d" % number
        # Lost the number to another server, or it did not come up: try another.
        proc.kill()
        proc.wait()
    raise RuntimeError("Xvfb did not start")
