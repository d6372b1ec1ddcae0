"""What the tests that drive the real viewer share: how a check fails, where the main
window's widgets are, and the trace line that marks a built scene."""

LEFT_VIEW = (20, 20, 400, 400)  # x, y, w, h inside the main window
RIGHT_VIEW = (580, 20, 400, 400)
LBA1_LIST = (20, 440, 470, 240)
LBA2_LIST = (510, 440, 470, 240)
LIGHT_BUTTON = (500, 35)  # centres of the buttons
EXPORT_BUTTON = (500, 365)
ABOUT_BUTTON = (500, 405)
BUILT = "total briques lba_map"
# The main window's name as xdotool search --name takes it: "Brickvane — LBA1 line 1: ..."
# once it names its scene, like the message boxes' "Brickvane" before.
MAIN_WINDOW = "^Brickvane( |$)"
# Tooltips would come up over the views and lists whenever a test keeps the pointer still
# for a second; the tests start the viewer without them unless they look at one.
QUIET_ARGS = ["-notooltips"]


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)
    print("ok: " + what, flush=True)
EXPORT_FORMAT_CHOICE = (420, 325, 160, 20)  # the export's format, above the export button
LEVELS_COUNTER = (470, 300, 110, 20)  # the cut-away's counter, under the sliders


# --- window helpers that re-resolve windows instead of keeping their ids --------------------
import re as _re
import signal as _signal
import subprocess as _subprocess
import time as _time

STATUS_LINE = (20, 680, 960, 20)  # x, y, w, h inside the main window at its start size


def x_run(env, *cmd):
    """Runs an X client; returns (returncode, stdout, stderr)."""
    done = _subprocess.run(cmd, env=env, capture_output=True, text=True)
    return done.returncode, done.stdout, done.stderr


def find_windows(env, name):
    """Ids of the mapped windows whose title matches the regular expression `name`."""
    rc, out, _ = x_run(env, "xdotool", "search", "--onlyvisible", "--name", name)
    return out.split() if rc == 0 else []


def window_geometry(env, window):
    """(x, y, w, h) of a window on the screen, or None once it is gone."""
    rc, info, _ = x_run(env, "xwininfo", "-id", window)
    if rc != 0:
        return None
    try:
        return tuple(int(_re.search(label + r":\s+(-?\d+)", info).group(1))
                     for label in ("Absolute upper-left X", "Absolute upper-left Y",
                                   "Width", "Height"))
    except AttributeError:
        return None


def modal_boxes(env):
    """Geometries of the mapped windows that a window manager is asked to keep modal,
    whatever their title."""
    boxes = []
    rc, out, _ = x_run(env, "xdotool", "search", "--onlyvisible", "--name", ".*")
    for window in out.split() if rc == 0 else []:
        rc, props, _ = x_run(env, "xprop", "-id", window, "_NET_WM_STATE", "WM_NAME")
        if rc == 0 and "_NET_WM_STATE_MODAL" in props:
            geometry = window_geometry(env, window)
            if geometry:
                title = _re.search(r'WM_NAME\([^)]*\) = "(.*)"', props)
                boxes.append((geometry, title.group(1) if title else None))
    return boxes


def wait_until(condition, timeout, what, alive=None):
    """Polls `condition` until it gives a true value and returns it. `alive`, when given,
    is asked first on every round and its false answer fails at once."""
    deadline = _time.time() + timeout
    while True:
        if alive is not None:
            problem = alive()
            if problem:
                raise Failure("%s while waiting for %s" % (problem, what))
        value = condition()
        if value:
            return value
        if _time.time() >= deadline:
            raise Failure("timed out after %d s waiting for %s" % (timeout, what))
        _time.sleep(0.1)


def screenshot_window(env, name, path, attempts=5):
    """Saves a picture of the window titled `name` (child windows included) and returns
    its on-screen geometry. The window is looked up again for every attempt, so a window
    that was replaced or resized in between is not missed."""
    for _ in range(attempts):
        for window in find_windows(env, name):
            geometry = window_geometry(env, window)
            if geometry is None:
                continue
            rc, _, _ = x_run(env, "import", "-window", window, path)
            if rc == 0 and window_geometry(env, window) == geometry:
                return geometry
        _time.sleep(0.2)
    raise Failure("could not take a picture of the window %s" % name)


def probe_label(env, probe, text, path, background=None):
    """Renders `text` with the label probe (as the toolkit draws a label, on the window's
    grey or, with background "list", on a list's white) and saves it trimmed to `path`."""
    cmd = [probe, text] + ([background] if background else [])
    proc = _subprocess.Popen(cmd, env=env)
    try:
        shot = path[:-4] + "-whole.png"
        wait_until(lambda: find_windows(env, "^label probe$"), 30, "the label probe",
                   alive=lambda: proc.poll() is not None and "the label probe exited")
        # The probe draws once it is mapped; a second picture equal to the first is drawn.
        previous = None
        for _ in range(50):
            screenshot_window(env, "^label probe$", shot)
            rc, out, _ = x_run(env, "convert", shot, "-format", "%#", "info:")
            if rc == 0 and out == previous:
                break
            previous = out
            _time.sleep(0.1)
        rc, _, err = x_run(env, "convert", shot, "-trim", "+repage", path)
        if rc != 0:
            raise Failure("convert failed: " + err)
    finally:
        proc.terminate()
        proc.wait()
    return path


def private_state(env, directory):
    """Points the viewer's state file into `directory`, so that no run sees another's."""
    env["XDG_STATE_HOME"] = directory
    return env


class Quiet:
    """Judges when the viewer has done what an action asked: it has drawn six more frames
    (it is animating), or its trace has stood still for a moment after a main-loop pass
    that came after the action. The views draw only when something changed, so a still
    viewer writes nothing; `count(text)` reads the trace, `mark()` is called before each
    action is sent."""

    def __init__(self, count):
        self._count = count
        self._mark = 0

    def mark(self):
        self._mark = self._count("main loop")

    def wait(self, timeout, alive=None, frames=6):
        start = self._count("end of rendering")
        deadline = _time.time() + timeout
        last, since = None, _time.time()
        while True:
            if alive is not None:
                problem = alive()
                if problem:
                    raise Failure("%s while waiting for the viewer to settle" % problem)
            drawn = self._count("end of rendering")
            if drawn >= start + frames:
                return
            passes = self._count("main loop")
            now = _time.time()
            if (drawn, passes) != last:
                last, since = (drawn, passes), now
            # Without a pass since the action, its events may still be on their way.
            if now - since >= (0.6 if passes > self._mark else 2.0):
                return
            if now >= deadline:
                raise Failure("timed out after %d s waiting for the viewer to settle" % timeout)
            _time.sleep(0.05)


def stop_processes(procs, grace):
    """Asks each process of `procs` still running to end (SIGTERM), one after the other in
    that order, and kills one that has not ended `grace` seconds after it was asked."""
    for proc in procs:
        if proc.poll() is None:
            proc.send_signal(_signal.SIGTERM)
            try:
                proc.wait(grace)
            except _subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


def contains_image(env, image, part):
    """Whether `part` appears pixel for pixel somewhere in `image`."""
    _, _, err = x_run(env, "compare", "-metric", "AE", "-subimage-search", image, part, "null:")
    found = err.split()
    return bool(found) and found[0] == "0"


def split_name_lines(data, count):
    """The first `count` lines of a names file's bytes as the programs read them: a line ends
    at CR and the byte after it is dropped. Returns the lines and the unterminated rest."""
    lines, text, i = [], b"", 0
    while i < len(data) and len(lines) < count:
        if data[i:i + 1] == b"\r":
            lines.append(text)
            text, i = b"", i + 2
        else:
            text, i = text + data[i:i + 1], i + 1
    return lines, text


def highlighted_rows(column, top):
    """Screen rows of a list's selection in `column`, ImageMagick's txt: listing of a 1-pixel
    column whose first row is at `top`. The selection fill is a dark blue; the dotted focus
    frame around it is not."""
    rows = []
    for line in column.splitlines()[1:]:
        m = _re.match(r"0,(\d+):\s*\((\d+),(\d+),(\d+)", line)
        if m and int(m.group(4)) > max(int(m.group(2)), int(m.group(3))) + 60:
            rows.append(top + int(m.group(1)))
    return rows
