"""The real viewer on a private virtual X server, driven as a user drives it.

`Viewer` starts an Xvfb and the viewer (optionally under a wrapper such as valgrind) in a
given working directory, and offers what the tests do with it: wait for trace lines, find
windows, click, type, drag, take screenshots and compare them.

Made to hold up on a busy machine, where other tests start and stop X servers and windows
come and go between two commands:

- The trace and the error output are read incrementally (`TraceLog`): each poll reads only
  the bytes written since the last one.
- The X server must be the test's own: `start_xvfb` checks that the display's lock file
  names the server it started, and windows are looked for among those of the viewer's own
  process only.
- Windows are found by their properties (process, name, the modal state), waiting with a
  timeout, and never kept by id across actions: `on_window` looks the id up right before acting and looks
  again when the X server says the window is gone ("BadWindow", "Bad Drawable"). A window
  that vanishes while it is being looked at counts as not there (`find_windows`,
  `modal_box`), so waiting for a box to close cannot trip over the box closing.
- A viewer that could not reach its new server (another test's server, shutting down on the
  same display number, can take the socket with it) is started again on a fresh one.
"""
import os
import re
import shutil
import subprocess
import tempfile
import time

from viewer_harness import (BUILT, LEFT_VIEW, MAIN_WINDOW, QUIET_ARGS, RIGHT_VIEW, Failure,
                            Quiet, stop_processes)
from xvfb import start_xvfb

# xdotool commands that send input: the viewer's trace is judged from the first one on.
_INPUT = {"mousemove", "click", "key", "keydown", "keyup", "mousedown", "mouseup", "type"}
FRAME_DONE = "end of rendering"

# What X tools print when the window they were given no longer exists.
_GONE = re.compile(r"Bad ?Window|Bad ?Drawable|BadMatch|X Error of failed request")


class WindowGone(Failure):
    """The window an X tool was pointed at no longer exists."""


class TraceLog:
    """A file that another process appends to, read incrementally.

    Each poll reads only the bytes added since the previous one. Counts of the texts asked
    for are kept up to date from the new bytes alone (a text split over two reads is found,
    since the end of the previous read is scanned again)."""

    _KEEP = 256  # longest text that can be counted

    def __init__(self, path):
        self.path = path
        self._file = None
        self._text = ""
        self._pending = []
        self._tail = ""
        self._counts = {}

    def poll(self):
        if self._file is None:
            try:
                self._file = open(self.path, "rb")
            except FileNotFoundError:
                return
        data = self._file.read()
        if not data:
            return
        chunk = data.decode("latin-1")
        region = self._tail + chunk
        for text in self._counts:
            # Occurrences that end inside the new bytes.
            self._counts[text] += region.count(text, max(0, len(self._tail) - len(text) + 1))
        self._tail = region[-self._KEEP:]
        self._pending.append(chunk)

    def text(self):
        """Everything written so far."""
        self.poll()
        if self._pending:
            self._text += "".join(self._pending)
            self._pending = []
        return self._text

    def count(self, text):
        """How often `text` was written so far."""
        if len(text) > self._KEEP:
            raise ValueError("TraceLog counts texts of at most %d characters" % self._KEEP)
        if text not in self._counts:
            self._counts[text] = self.text().count(text)
        else:
            self.poll()
        return self._counts[text]

    def lines_with(self, text):
        return [line for line in self.text().splitlines() if text in line]

    def close(self):
        if self._file:
            self._file.close()
            self._file = None


class Viewer:
    """The viewer on a private Xvfb, working in `cwd`. `wrapper` (valgrind, say) goes before
    the program; `artifacts` is where screenshots and, at close, the trace and the error
    output are kept, named after `tag`."""

    def __init__(self, program, cwd, wrapper=(), env_extra=None, timeout=120, artifacts=None,
                 tag="viewer", args=None):
        self.program = program
        self.args_given = list(QUIET_ARGS if args is None else args)
        self.cwd = cwd
        self.timeout = timeout
        self.artifacts = artifacts
        self.tag = tag
        self.procs = []
        self.proc = None
        self.shots = 0
        self.closed = False
        self.logs = tempfile.mkdtemp(prefix="brickvane-viewer-logs-")
        self.trace_path = os.path.join(self.logs, "trace.txt")
        self.errors_path = os.path.join(self.logs, "errors.txt")
        self._outputs = []
        self.quiet = Quiet(self.trace_count)
        try:
            for attempt in range(3):
                self._start_x_server(env_extra)
                self._start_viewer(wrapper)
                try:
                    # The id as the window first appeared; actions look it up again.
                    self.window = self.wait_window(MAIN_WINDOW, timeout, "the main window")
                    break
                except Failure:
                    if attempt == 2 or "Can't open display" not in self.errors():
                        raise
                    print("the viewer could not reach %s; starting again" % self.env["DISPLAY"],
                          flush=True)
                    self._stop_processes()
            self.origin = self.on_window(MAIN_WINDOW, self.geometry)[:2]
        except BaseException:
            # No caller holds the object yet: nothing may outlive the failure.
            self._stop_processes()
            self._keep_logs()
            shutil.rmtree(self.logs, ignore_errors=True)
            raise

    def _start_x_server(self, env_extra):
        try:
            xvfb, display = start_xvfb()
        except RuntimeError as e:
            raise Failure(str(e))
        self.procs.append(xvfb)
        self.env = dict(os.environ)
        self.env["DISPLAY"] = display
        self.env.setdefault("LP_NUM_THREADS", "2")
        self.env["XDG_STATE_HOME"] = os.path.join(self.logs, "state")
        self.env.update(env_extra or {})
        # stdbuf preloads its library ahead of a sanitizer runtime linked as a shared
        # library; the runtime would refuse to start.
        self.env["ASAN_OPTIONS"] = ":".join(
            o for o in (self.env.get("ASAN_OPTIONS"), "verify_asan_link_order=0") if o)

    def _start_viewer(self, wrapper):
        trace_file = open(self.trace_path, "wb")
        errors_file = open(self.errors_path, "wb")
        self._outputs = [trace_file, errors_file]
        self._trace = TraceLog(self.trace_path)
        self._errors = TraceLog(self.errors_path)
        # Line-buffered stdout, so that the trace shows each step when it happens.
        self.proc = subprocess.Popen(["stdbuf", "-oL"] + list(wrapper) + [self.program] +
                                     self.args_given,
                                     cwd=self.cwd, env=self.env, stdout=trace_file,
                                     stderr=errors_file)
        self.procs.append(self.proc)

    def _stop_processes(self):
        stop_processes(reversed(self.procs), 30)
        self.procs = []
        for f in self._outputs:
            f.close()
        self._outputs = []
        for log in (getattr(self, "_trace", None), getattr(self, "_errors", None)):
            if log:
                log.close()

    # --- plumbing ---------------------------------------------------------------------------
    def run(self, *cmd, check_rc=True):
        if cmd[0] == "xdotool" and _INPUT & set(cmd):
            self.quiet.mark()
        done = subprocess.run(cmd, env=self.env, capture_output=True, text=True)
        if check_rc and done.returncode != 0:
            message = "%s failed: %s" % (" ".join(cmd), done.stderr.strip())
            raise (WindowGone if _GONE.search(done.stderr) else Failure)(message)
        return done.stdout

    def alive(self):
        return self.proc.poll() is None

    def wait_for(self, condition, timeout, what):
        """Polls `condition` every 0.1 s until it gives a true value, and returns that. A
        window that vanished while the condition looked at it counts as a false value."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if not self.alive():
                raise Failure("the viewer exited (%s) while waiting for %s; errors:\n%s" %
                              (self.proc.returncode, what, self.errors()))
            try:
                value = condition()
            except WindowGone:
                value = None
            if value:
                return value
            time.sleep(0.1)
        raise Failure("timed out after %d s waiting for %s; errors (last lines):\n%s" %
                      (timeout, what, "\n".join(self.errors().splitlines()[-20:])))

    # --- trace ------------------------------------------------------------------------------
    def trace(self):
        return self._trace.text()

    def errors(self):
        return self._errors.text()

    def trace_count(self, text):
        return self._trace.count(text)

    def error_lines(self, text):
        return self._errors.lines_with(text)

    def builds(self):
        return self._trace.count(BUILT)

    def frames(self):
        return self._trace.count(FRAME_DONE)

    def wait_frames(self, count, timeout=None, what="a few more frames"):
        """Waits until the views drew `count` more frames."""
        frames = self.frames()
        self.wait_for(lambda: self.frames() >= frames + count, timeout or self.timeout, what)

    def wait_builds(self, count, timeout=300):
        """Waits until `count` scenes were built and the views drew a few frames after."""
        self.wait_for(lambda: self.builds() >= count, timeout, "%d scene builds" % count)
        self.settle()

    def settle(self):
        """Waits until the viewer has drawn what the last action asked for."""
        self.quiet.wait(120, alive=lambda: None if self.alive() else
                        "the viewer exited (%s)" % self.proc.returncode)

    # --- windows ----------------------------------------------------------------------------
    # Windows are looked for among those of one process (the viewer's unless `pid` names
    # another, such as a probe's), by the process id the toolkit puts on them: the server
    # the viewer reaches must be its own, and a window of some other program there would
    # not do either.
    def find_windows(self, name, pid=None):
        """Ids of the visible windows of process `pid` whose name matches `name` (a regular
        expression)."""
        # xdotool reads every window's name; one that vanishes meanwhile makes it complain,
        # and the others are still listed.
        return self.run("xdotool", "search", "--all", "--onlyvisible",
                        "--pid", str(pid or self.proc.pid), "--name", name,
                        check_rc=False).split()

    def find_window(self, name, pid=None):
        """The id of a visible window named `name` that exists right now, or None."""
        for win in self.find_windows(name, pid):
            try:
                self.geometry(win)
                return win
            except WindowGone:
                continue
        return None

    def wait_window(self, name, timeout, what, pid=None):
        return self.wait_for(lambda: self.find_window(name, pid), timeout, what)

    def on_window(self, name, action, attempts=5, pid=None):
        """action(id) on the window named `name`, looked up right before; when the window
        turns out to be gone, it is looked up again (waiting for it) and the action
        repeated."""
        for attempt in range(attempts):
            win = self.wait_window(name, self.timeout, "a window named %s" % name, pid)
            try:
                return action(win)
            except WindowGone:
                if attempt == attempts - 1:
                    raise
                time.sleep(0.2)

    def geometry(self, win):
        """(x, y, width, height) of a window on the screen; WindowGone if it vanished."""
        info = self.run("xwininfo", "-id", win)

        def field(label):
            return int(re.search(label + r":\s+(-?\d+)", info).group(1))
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"),
                field("Width"), field("Height"))

    def main_geometry(self):
        return self.on_window(MAIN_WINDOW, self.geometry)

    def main_title(self):
        return self.on_window(MAIN_WINDOW, lambda w: self.run("xdotool", "getwindowname", w))

    def key_to_main(self, name):
        """Sends a key to the main window itself."""
        self.on_window(MAIN_WINDOW, lambda w: self.run("xdotool", "key", "--window", w, name))

    def modal_box(self):
        """(x, y, width, height) of the toolkit's message box (a window in the modal state,
        titled "Brickvane" like the main window), or None while there is none."""
        for win in self.find_windows("^(Brickvane)?$"):
            try:
                if "_NET_WM_STATE_MODAL" in self.run("xprop", "-id", win):
                    return self.geometry(win)
            except WindowGone:
                continue
            except Failure:
                continue
        return None

    def close_modal(self, box, timeout=60, what="the message box to close"):
        """Clicks the one button of a message box (at its lower right) until the box is
        gone. A click is repeated only while the box is still there, after a pause long
        enough for the first one to have acted."""
        deadline = time.time() + timeout
        while True:
            bx, by, bw, bh = box
            self.run("xdotool", "mousemove", str(bx + bw - 50), str(by + bh - 25), "click", "1")
            try:
                self.wait_for(lambda: self.modal_box() is None,
                              max(1, min(15, deadline - time.time())), what)
                return
            except Failure:
                if not self.alive() or time.time() >= deadline:
                    raise
                box = self.modal_box()
                if box is None:
                    return

    # --- input ------------------------------------------------------------------------------
    def move(self, x, y):
        """Moves the pointer to (x, y) in main window coordinates."""
        self.run("xdotool", "mousemove", str(self.origin[0] + x), str(self.origin[1] + y))

    def click(self, x, y, button=1):
        self.move(x, y)
        self.run("xdotool", "click", str(button))

    def key(self, name):
        self.run("xdotool", "key", name)

    def drag(self, button, start, end, steps=20):
        self.move(*start)
        self.run("xdotool", "mousedown", str(button))
        for i in range(1, steps + 1):
            x = start[0] + (end[0] - start[0]) * i // steps
            y = start[1] + (end[1] - start[1]) * i // steps
            self.move(x, y)
            time.sleep(0.03)
        self.settle()
        self.run("xdotool", "mouseup", str(button))
        self.settle()

    # --- pictures ---------------------------------------------------------------------------
    def shot(self, label):
        """A screenshot of the whole screen, kept as TAG-NN-LABEL.png."""
        self.shots += 1
        folder = self.artifacts or self.logs
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "%s-%02d-%s.png" % (self.tag, self.shots, label))
        self.run("import", "-window", "root", path)
        return path

    def crop(self, shot, rect, label):
        """The part of a screenshot at `rect`, in main window coordinates."""
        x, y, w, h = rect
        path = shot[:-4] + "-" + label + ".png"
        self.run("convert", shot, "-crop", "%dx%d+%d+%d" % (w, h, self.origin[0] + x,
                                                          self.origin[1] + y),
                 "+repage", path)
        return path

    def views(self, label):
        shot = self.shot(label)
        return self.crop(shot, LEFT_VIEW, "left"), self.crop(shot, RIGHT_VIEW, "right")

    def colours(self, image):
        return int(self.run("convert", image, "-format", "%k", "info:"))

    def mean(self, image, fx):
        return float(self.run("convert", image, "-fx", fx, "-format", "%[fx:mean]", "info:"))

    def differing(self, a, b):
        """Number of pixels in which two images differ."""
        done = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], env=self.env,
                              capture_output=True, text=True)
        return int(float(done.stderr.split()[0]))

    def rss_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))

    def close(self):
        if self.closed:
            return
        self.closed = True
        self._stop_processes()
        self._keep_logs()
        shutil.rmtree(self.logs, ignore_errors=True)

    def _keep_logs(self):
        if not self.artifacts:
            return
        os.makedirs(self.artifacts, exist_ok=True)
        for path, suffix in ((self.trace_path, "trace"), (self.errors_path, "errors")):
            if os.path.exists(path):
                shutil.copy(path, os.path.join(self.artifacts, "%s-%s.txt" % (self.tag, suffix)))
