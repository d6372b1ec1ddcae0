#!/usr/bin/env python3
"""The viewer as a daily tool, driven on a private virtual X server: a window that resizes,
the status line, one highlighted scene, type to find, wheel zoom, --data/--out, names with
a line feed, and the headless screenshot of scripts/run-viewer. The same_frames case, run by
hand with --reference-viewer, compares the start-size frames with an earlier build's.

Each case starts its own Xvfb and viewer, acts with xdotool and judges from the trace,
standard error, exported files and pictures of the window (ImageMagick). Texts drawn by the
viewer are looked for pixel for pixel with the label probe. Pictures go to the artifacts
directory.
"""
import argparse
import contextlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from xvfb import start_xvfb  # noqa: E402
from viewer_harness import (BUILT, EXPORT_BUTTON, LBA1_LIST, LBA2_LIST, LEFT_VIEW,  # noqa: E402
                            LIGHT_BUTTON, MAIN_WINDOW, QUIET_ARGS, RIGHT_VIEW, STATUS_LINE,
                            Failure, Quiet, check, contains_image, private_state,
                            find_windows, modal_boxes, probe_label, screenshot_window,
                            highlighted_rows, split_name_lines, stop_processes, wait_until,
                            window_geometry, x_run)

MAIN = MAIN_WINDOW
DASH = "\u2014"


def read_names(path, count):
    """The list lines of a names file, as text."""
    with open(path, "rb") as f:
        lines, _ = split_name_lines(f.read(), count)
    return [line.decode("utf-8", "replace") for line in lines]


def grouped(n):
    return "{:,}".format(n)


class Viewer:
    """The viewer in `cwd` with `viewer_args`, on its own X server."""

    def __init__(self, args, case, cwd, viewer_args=(), screen="1920x1200x24", state=None):
        self.args, self.case, self.cwd = args, case, cwd
        self.procs, self.shots = [], 0
        self.logs = tempfile.mkdtemp(prefix="brickvane-daily-logs-")
        self.quiet = Quiet(lambda text: self.trace().count(text))
        self.trace_path = os.path.join(self.logs, "trace.txt")
        self.errors_path = os.path.join(self.logs, "errors.txt")
        try:
            xvfb, display = start_xvfb(screen)
            self.procs.append(xvfb)
            self.env = dict(os.environ, DISPLAY=display)
            self.env.setdefault("LP_NUM_THREADS", "2")
            private_state(self.env, state or os.path.join(self.logs, "state"))
            with open(self.trace_path, "wb") as trace, open(self.errors_path, "wb") as errors:
                self.proc = subprocess.Popen(["stdbuf", "-oL", args.viewer] + QUIET_ARGS +
                                             list(viewer_args),
                                             cwd=cwd, env=self.env, stdout=trace, stderr=errors)
            self.procs.append(self.proc)
            self.wait(self.main_window, 60, "the main window")
        except BaseException:
            self.close()
            raise

    # --- state ------------------------------------------------------------------------------
    def problem(self):
        if self.proc.poll() is not None:
            return "the viewer exited (%s); errors:\n%s" % (self.proc.returncode, self.errors())
        return None

    def wait(self, condition, timeout, what):
        return wait_until(condition, timeout, what, alive=self.problem)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def trace(self):
        return self.read(self.trace_path)

    def errors(self):
        return self.read(self.errors_path)

    def builds(self):
        return self.trace().count(BUILT)

    def frames(self):
        return self.trace().count("end of rendering")

    def settle(self):
        """Waits until the viewer has drawn what the last action asked for."""
        self.quiet.wait(60, alive=self.problem)

    def wait_builds(self, count, timeout=120):
        self.wait(lambda: self.builds() >= count, timeout, "%d scene builds" % count)
        self.settle()

    def main_window(self):
        """The main window's id, looked up anew: message boxes share its title."""
        for window in find_windows(self.env, MAIN):
            _, props, _ = x_run(self.env, "xprop", "-id", window, "_NET_WM_STATE")
            if "_NET_WM_STATE_MODAL" not in props:
                return window
        return None

    def geometry(self):
        window = self.wait(self.main_window, 30, "the main window")
        return self.wait(lambda: window_geometry(self.env, window), 30, "its geometry")

    # --- input ------------------------------------------------------------------------------
    def move(self, x, y):
        gx, gy, _, _ = self.geometry()
        self.quiet.mark()
        x_run(self.env, "xdotool", "mousemove", str(gx + x), str(gy + y))

    def click(self, x, y, button=1):
        self.move(x, y)
        self.quiet.mark()
        x_run(self.env, "xdotool", "click", str(button))

    def key(self, *names):
        self.quiet.mark()
        x_run(self.env, "xdotool", "key", "--delay", "40", *names)

    def type(self, text):
        self.quiet.mark()
        x_run(self.env, "xdotool", "type", "--delay", "60", text)

    def resize(self, w, h):
        window = self.wait(self.main_window, 30, "the main window")
        self.quiet.mark()
        x_run(self.env, "xdotool", "windowsize", window, str(w), str(h))
        self.wait(lambda: (self.geometry()[2:] == (w, h)), 30, "the window at %dx%d" % (w, h))

    def view_sizes(self):
        window = self.main_window()
        _, out, _ = x_run(self.env, "xwininfo", "-children", "-id", window or "0")
        return sorted(tuple(map(int, m)) for m in re.findall(r"\)\s+(\d+)x(\d+)\+", out))

    # --- pictures ---------------------------------------------------------------------------
    def shot(self, label):
        self.shots += 1
        path = os.path.join(self.args.artifacts, "%s-%02d-%s.png" % (self.case, self.shots, label))
        screenshot_window(self.env, MAIN, path)
        return path

    def crop(self, image, rect, label):
        x, y, w, h = rect
        path = image[:-4] + "-" + label + ".png"
        convert(self.env, image, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", path)
        return path

    def shows_text(self, image, text, background=None):
        """Whether `image` shows `text` as the toolkit draws it. The search is slow on a
        picture of the whole window: give it the part where the text should be."""
        self.shots += 1
        probe = os.path.join(self.args.artifacts, "%s-%02d-probe.png" % (self.case, self.shots))
        probe_label(self.env, self.args.probe, text, probe, background)
        return contains_image(self.env, image, probe)

    def status_shows(self, text, timeout=30):
        """Waits until the status line shows `text` (its start, if the line cuts it)."""
        _, _, w, h = self.geometry()
        probe = os.path.join(self.args.artifacts, "%s-status-probe.png" % self.case)
        probe_label(self.env, self.args.probe, text, probe)

        def shown():
            strip = self.crop(self.shot("status"), (0, h - 30, w, 30), "strip")
            return contains_image(self.env, strip, probe)
        try:
            return self.wait(shown, timeout, "the status line to show %r" % text)
        except Failure:
            return False

    # --- export -----------------------------------------------------------------------------
    def export(self):
        """Clicks OBJ Export, closes the message and returns its title."""
        _, _, w, h = self.geometry()
        x, y, bw, bh = scaled((EXPORT_BUTTON[0] - 80, EXPORT_BUTTON[1] - 15, 160, 30), w, h)
        self.click(x + bw // 2, y + bh // 2)
        (bx, by, bw, bh), title = self.wait(lambda: (modal_boxes(self.env) or [None])[0], 60,
                                            "the export message")
        x_run(self.env, "xdotool", "mousemove", str(bx + bw - 50), str(by + bh - 25),
              "click", "1")
        self.wait(lambda: not modal_boxes(self.env), 30, "the message to close")
        return title

    def close(self):
        stop_processes(reversed(self.procs), 10)
        self.procs = []
        for name in ("trace.txt", "errors.txt"):
            src = os.path.join(self.logs, name)
            if os.path.exists(src):
                shutil.copy(src, os.path.join(self.args.artifacts, "%s-%s" % (self.case, name)))
        shutil.rmtree(self.logs, ignore_errors=True)


def convert(env, *args):
    rc, out, err = x_run(env, "convert", *args)
    if rc != 0:
        raise Failure("convert %s failed: %s" % (" ".join(args), err.strip()))
    return out


def colours(env, image):
    return int(convert(env, image, "-format", "%k", "info:"))


def mean(env, image, fx):
    return float(convert(env, image, "-fx", fx, "-format", "%[fx:mean]", "info:"))


def black_fraction(env, image):
    return mean(env, image, "(r+g+b) < 0.02 ? 1 : 0")


def differing(env, a, b):
    _, _, err = x_run(env, "compare", "-metric", "AE", a, b, "null:")
    return int(float(err.split()[0]))


def rmse(env, a, b):
    _, _, err = x_run(env, "compare", "-metric", "RMSE", a, b, "null:")
    return float(re.search(r"\(([\d.e-]+)\)", err).group(1))


def scaled(rect, w, h):
    """A widget's place in a window resized from 1000x700 to w x h, as the toolkit scales
    the children of a window that is its own resizable widget."""
    def along(v, size, start):
        return (v * size + start // 2) // start
    x, y, rw, rh = rect
    x0, y0 = along(x, w, 1000), along(y, h, 700)
    return x0, y0, along(x + rw, w, 1000) - x0, along(y + rh, h, 700) - y0


def selected_rows(env, image, list_rect):
    """Rows of a list that show the selection's dark blue, in window coordinates."""
    x, y, w, h = list_rect
    column = convert(env, image, "-crop", "1x%d+%d+%d" % (h, x + w - 40, y), "+repage",
                     "-depth", "8", "txt:-")
    return highlighted_rows(column, y)


def band_centre(rows):
    return (min(rows) + max(rows)) / 2


class Lines:
    """Where the lines of a list scrolled to its top lie, measured from two highlights."""

    def __init__(self, v):
        builds = v.builds()
        v.click(LBA1_LIST[0] + 60, LBA1_LIST[1] + 10)
        v.wait_builds(builds + 2)
        first = selected_rows(v.env, v.shot("line1"), LBA1_LIST)
        check(len(first) >= 10, "clicking line 1 highlights it")
        builds = v.builds()
        v.key("Down")
        v.wait_builds(builds + 2)
        second = selected_rows(v.env, v.shot("line2"), LBA1_LIST)
        check(bool(second), "Down highlights line 2")
        self.first = band_centre(first) - LBA1_LIST[1]
        self.pitch = band_centre(second) - band_centre(first)
        check(10 <= self.pitch <= 30, "list lines are %g pixels apart" % self.pitch)

    def y(self, list_rect, line):
        return list_rect[1] + int(round(self.first + (line - 1) * self.pitch))

    def choose(self, v, list_rect, line):
        builds = v.builds()
        v.click(list_rect[0] + 60, self.y(list_rect, line))
        v.wait_builds(builds + 2)

    def highlighted(self, v, image, list_rect):
        """The line a list highlights, or None."""
        rows = selected_rows(v.env, image, list_rect)
        if not rows:
            return None
        return int(round((band_centre(rows) - list_rect[1] - self.first) / self.pitch)) + 1


class Workspace:
    """A scratch working directory, with data/ linked to the demo set or built to order."""

    def __init__(self, args, lba1="link", lba2="link", lba1_names=None):
        self.dir = tempfile.mkdtemp(prefix="brickvane-daily-")
        maps = os.path.join(self.dir, "data", "map")
        demo_maps = os.path.join(args.demo, "data", "map")
        for game, how, names in (("lba1", lba1, lba1_names), ("lba2", lba2, None)):
            target = os.path.join(maps, game)
            source = os.path.join(demo_maps, game)
            if how == "link" and names is None:
                os.makedirs(maps, exist_ok=True)
                os.symlink(source, target)
                continue
            os.makedirs(target)
            for entry in os.listdir(source):
                if entry == "names.txt":
                    continue
                if how == "link":
                    os.symlink(os.path.join(source, entry), os.path.join(target, entry))
            if names is None:
                shutil.copy(os.path.join(source, "names.txt"), os.path.join(target, "names.txt"))
            else:
                with open(os.path.join(target, "names.txt"), "wb") as f:
                    f.write(names)

    def names(self, game):
        count = 134 if game == "lba1" else 148
        return read_names(os.path.join(self.dir, "data", "map", game, "names.txt"), count)

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


@contextlib.contextmanager
def viewer_in(args, case, **workspace):
    """A viewer of `case` started in a fresh Workspace(args, **workspace): (workspace,
    viewer), both gone when the case ends, however it ends."""
    ws = Workspace(args, **workspace)
    try:
        v = Viewer(args, case, ws.dir)
        try:
            yield ws, v
        finally:
            v.close()
    finally:
        ws.remove()


def exported_triangles(args, root, game, line):
    out = tempfile.mkdtemp(prefix="brickvane-daily-export-")
    try:
        subprocess.run([args.export_tool, "--root", root, "--out", out, "-j", "1", game,
                        str(line)], check=True, capture_output=True)
        obj = [f for f in os.listdir(out) if f.endswith(".obj")]
        with open(os.path.join(out, obj[0]), "rb") as f:
            return sum(1 for l in f if l.startswith(b"f "))
    finally:
        shutil.rmtree(out, ignore_errors=True)


# --- cases ----------------------------------------------------------------------------------
def case_resize(args):
    with viewer_in(args, "resize") as (ws, v):
        v.wait_builds(2)
        _, hints, _ = x_run(v.env, "xprop", "-id", v.main_window(), "WM_NORMAL_HINTS")
        check("minimum size: 800 by 560" in hints and "maximum size" not in hints,
              "the window manager may resize the window down to 800x560 and up without limit")
        start = v.shot("start")
        left0, right0 = v.crop(start, LEFT_VIEW, "left"), v.crop(start, RIGHT_VIEW, "right")

        v.resize(1400, 980)
        v.wait(lambda: v.view_sizes() == [(560, 560), (560, 560)], 30, "both views at 560x560")
        v.settle()
        big = v.shot("1400x980")
        left, right = (v.crop(big, scaled(LEFT_VIEW, 1400, 980), "left"),
                       v.crop(big, scaled(RIGHT_VIEW, 1400, 980), "right"))
        check(colours(v.env, left) >= 64, "the grown left view draws the textured scene")
        check(black_fraction(v.env, right) < 0.5, "the grown right view draws the scene")
        for label, grown, default in (("left", left, left0), ("right", right, right0)):
            small = grown[:-4] + "-as-400.png"
            convert(v.env, grown, "-resize", "400x400!", small)
            error = rmse(v.env, small, default)
            # The same picture, only finer: the scene fills the grown view exactly as it
            # filled the small one. A view stuck at the start size differs by about 0.3.
            print("  %s view: RMSE %.4f" % (label, error))
            check(error < 0.12, "the %s view at 560x560 is the start picture enlarged (RMSE %.3f)"
                  % (label, error))

        # Wider than high: the height shows what it showed, the width shows more at each
        # side; the middle is the start picture pixel for pixel.
        v.resize(1400, 700)
        v.wait(lambda: v.view_sizes() == [(560, 400), (560, 400)], 30, "both views at 560x400")
        v.settle()
        wide = v.shot("1400x700")
        for label, rect, default in (("left", LEFT_VIEW, left0), ("right", RIGHT_VIEW, right0)):
            x, y, _, _ = scaled(rect, 1400, 700)
            middle = v.crop(wide, (x + 80, y, 400, 400), label + "-middle")
            changed = differing(v.env, middle, default)
            check(changed < 400, "the middle of the wide %s view is the start picture, not "
                  "stretched (%d of 160000 pixels differ)" % (label, changed))

        v.resize(1000, 700)
        v.wait(lambda: v.view_sizes() == [(400, 400), (400, 400)], 30, "both views at 400x400")
        v.settle()
        back = v.shot("back")
        check(differing(v.env, v.crop(back, LEFT_VIEW, "left"), left0) == 0 and
              differing(v.env, v.crop(back, RIGHT_VIEW, "right"), right0) == 0,
              "back at the start size, both views draw the start frames exactly")


def case_status(args):
    # LBA2 has its names but no archives: its scenes fail to load.
    with viewer_in(args, "status", lba2="names-only") as (ws, v):
        v.wait_builds(2)
        names = ws.names("lba1")
        first = "LBA1 line 1: %s %s " % (names[0], DASH)
        check(bool(v.status_shows(first)), "at start the status line names LBA1 line 1")

        # The demo set's scene past the atlas limit, LBA1 line 14.
        lines = Lines(v)
        lines.choose(v, LBA1_LIST, 14)
        left_out = re.findall(r"^(\d+) bricks left out of the atlas", v.errors(), re.M)
        check(len(left_out) == 1, "the left-out bricks are told once, on standard error")
        check("left out" not in v.trace(), "the trace no longer tells them")
        cells = int(re.findall(r"total briques lba_map : (\d+)", v.trace())[-1])
        triangles = exported_triangles(args, ws.dir, "lba1", 14)
        text = "LBA1 line 14: %s %s %s bricks, %s cells, %s triangles; %s bricks left out of " \
            "the atlas" % (names[13], DASH, grouped(2226 + int(left_out[0])), grouped(cells),
                           grouped(triangles), left_out[0])
        check(bool(v.status_shows(text)), "the status line says " + text)

        # A scene that cannot be loaded: the status line names its line and name, and says
        # why, as standard error does.
        v.click(LBA2_LIST[0] + 60, lines.y(LBA2_LIST, 1))
        message = v.wait(lambda: re.findall(r"^Brickvane: cannot show scene 1 of LBA2: .*$",
                                            v.errors(), re.M), 60, "the load error")[0]
        v.settle()
        reason = message.split(": ", 2)[2]
        check("LBA_BKG.HQR" in reason, "the message names the missing archive")
        # LBA2 has no archives at all: the status line says how to get data, then why.
        status = ("LBA2 line 1: %s %s no game data: pass --data DIR, or make the demo set with "
                  "brickvane-demo-data; cannot be shown: %s" % (ws.names("lba2")[0], DASH, reason))
        # The line is cut at the window's edge: look for its start, up to a word's end.
        shown = status[:status.rfind(" ", 0, 125)]
        check(bool(v.status_shows(shown)), "the status line shows the failure: " + shown)

        # ... until the next scene loads.
        lines.choose(v, LBA1_LIST, 1)
        check(bool(v.status_shows(first)), "choosing a good scene again replaces the failure")


def case_selection(args):
    with viewer_in(args, "selection") as (ws, v):
        v.wait_builds(2)
        lines = Lines(v)
        lines.choose(v, LBA1_LIST, 3)
        shot = v.shot("lba1-3")
        check(lines.highlighted(v, shot, LBA1_LIST) == 3 and
              lines.highlighted(v, shot, LBA2_LIST) is None, "LBA1 line 3 alone is highlighted")
        lines.choose(v, LBA2_LIST, 2)
        shot = v.shot("lba2-2")
        check(lines.highlighted(v, shot, LBA2_LIST) == 2, "LBA2 line 2 is highlighted")
        check(lines.highlighted(v, shot, LBA1_LIST) is None,
              "choosing in the LBA2 list clears the LBA1 list's highlight")
        builds = v.builds()
        v.key("Down")
        v.wait_builds(builds + 2)
        shot = v.shot("lba2-down")
        check(lines.highlighted(v, shot, LBA2_LIST) == 3 and
              lines.highlighted(v, shot, LBA1_LIST) is None,
              "Down moves the LBA2 highlight; LBA1 stays clear")
        lines.choose(v, LBA1_LIST, 1)
        shot = v.shot("lba1-1")
        check(lines.highlighted(v, shot, LBA1_LIST) == 1 and
              lines.highlighted(v, shot, LBA2_LIST) is None,
              "choosing in the LBA1 list clears the LBA2 list's highlight")


def first_match(names, text, after):
    """The line type to find should choose: the first at or below line `after` + 1 whose
    name holds `text`, ignoring case, going round."""
    for k in range(len(names)):
        line = (after + k) % len(names) + 1
        if text.lower() in names[line - 1].lower():
            return line
    return None


def case_find(args):
    with viewer_in(args, "find") as (ws, v):
        v.wait_builds(2)
        for game, rect, line in (("lba1", LBA1_LIST, 100), ("lba2", LBA2_LIST, 131)):
            names = ws.names(game)
            label = game.upper()
            # Focus the list on its first line.
            builds = v.builds()
            v.click(rect[0] + 60, rect[1] + 10)
            v.wait_builds(builds + 2)
            current = 1

            # A text no name holds, from its first letter on: the status line says so, and
            # the selection stays.
            absent = [c for c in "xqzjkvw#" if not any(c in n.lower() for n in names)][:2]
            check(len(absent) == 2, "two letters no name holds: %s" % absent)
            nothing = "".join(absent)
            v.type(nothing)
            shots = [v.shot("%s-nothing-%d" % (game, i)) for i in range(3)]
            shots = [v.crop(shot, (0, 670, 1000, 30), "strip") for shot in shots]
            status = 'Find in the %s list: "%s" %s no scene name contains it' % (
                label, nothing, DASH)
            # The pictures are taken at once, within the pause; the probe comes after.
            check(any(v.shows_text(s, status) for s in shots),
                  "while typing, the status line shows the search: " + status)
            check(bool(v.status_shows("%s line 1: %s %s " % (label, names[0], DASH))),
                  "after the pause the status line names the scene again")

            # The far line's name, typed in the other case: its scene is chosen.
            target = names[line - 1]
            want = first_match(names, target, current)
            builds = v.builds()
            v.type(target.swapcase())
            v.wait(lambda: v.builds() >= builds + 2, 60, "the found scene's build")
            v.settle()
            title = v.export()
            check(title == "Brickvane", "the export message is titled Brickvane")
            made = [f for f in os.listdir(ws.dir) if f.endswith(".obj")]
            expect = names[want - 1].replace("/", "_")
            check(made == [expect + ".obj"], "typing %r in the %s list chose line %d (%s)"
                  % (target.swapcase(), label, want, made))
            for f in os.listdir(ws.dir):
                if f.endswith((".obj", ".mtl", ".tga")):
                    os.remove(os.path.join(ws.dir, f))
            check(bool(v.status_shows("%s line %d: %s %s " % (label, want, names[want - 1],
                                                               DASH))),
                  "the status line names the found scene")


def case_wheel(args):
    with viewer_in(args, "wheel") as (ws, v):
        v.wait_builds(2)
        v.move(LEFT_VIEW[0] + 200, LEFT_VIEW[1] + 200)
        v.wait(lambda: "enter" in v.trace(), 30, "the view to see the pointer")
        v.settle()
        start = v.shot("start")
        left0, right0 = v.crop(start, LEFT_VIEW, "left"), v.crop(start, RIGHT_VIEW, "right")

        def notches(button, count, label):
            wheels = v.trace().count("wheel ")
            v.quiet.mark()
            for _ in range(count):
                x_run(v.env, "xdotool", "click", str(button))
            v.wait(lambda: v.trace().count("wheel ") >= wheels + count, 30, "the wheel events")
            v.settle()
            shot = v.shot(label)
            return v.crop(shot, LEFT_VIEW, "left"), v.crop(shot, RIGHT_VIEW, "right")

        out_left, out_right = notches(5, 4, "out")
        check(black_fraction(v.env, out_left) > black_fraction(v.env, left0) + 0.02 and
              black_fraction(v.env, out_right) > black_fraction(v.env, right0) + 0.02,
              "turning the wheel towards the user widens both views (more empty space)")
        back_left, back_right = notches(4, 4, "back")
        check(differing(v.env, back_left, left0) == 0 and
              differing(v.env, back_right, right0) == 0,
              "as many notches the other way give the start picture again")
        in_left, _ = notches(4, 4, "in")
        check(black_fraction(v.env, in_left) < black_fraction(v.env, left0) and
              differing(v.env, in_left, left0) > 1000,
              "turning it away from the user narrows the view")
        check(re.search(r"wheel (wheel )*\S", v.trace()) is not None,
              "each notch still traces \"wheel \" without a line end")


def case_data(args):
    # Without a display: --help and a bad command line.
    done = subprocess.run([args.viewer, "--help"], capture_output=True, text=True,
                          env=dict(os.environ, DISPLAY=""))
    check(done.returncode == 0 and "Usage: brickvane" in done.stdout and
          "--data DIR" in done.stdout, "--help prints the usage and exits 0")
    done = subprocess.run([args.viewer, "--data"], capture_output=True, text=True,
                          env=dict(os.environ, DISPLAY=""))
    check(done.returncode == 2 and done.stderr ==
          "brickvane: --data needs a value (DIR). Try 'brickvane --help'.\n",
          "--data without a directory is a usage error")

    # Data elsewhere, exports elsewhere; the toolkit's -geometry still works.
    cwd = tempfile.mkdtemp(prefix="brickvane-daily-cwd-")
    out = os.path.join(cwd, "exports")
    os.makedirs(out)
    v = Viewer(args, "data", cwd, ["--data", args.demo, "--out", out, "-geometry", "1100x770"])
    try:
        v.wait_builds(2)
        check(v.geometry()[2:] == (1100, 770), "-geometry 1100x770 sizes the window")
        shot = v.shot("elsewhere")
        left = v.crop(shot, scaled(LEFT_VIEW, 1100, 770), "left")
        check(colours(v.env, left) >= 64, "the scene comes from the --data directory")
        v.export()
        check(sorted(os.listdir(cwd)) == ["exports"], "nothing is written to the working directory")
        check(sorted(os.path.splitext(f)[1] for f in os.listdir(out)) == [".mtl", ".obj", ".tga"],
              "the export goes to the --out directory")
    finally:
        v.close()
        shutil.rmtree(cwd, ignore_errors=True)

    # A --data directory that does not exist: the window opens all the same.
    cwd = tempfile.mkdtemp(prefix="brickvane-daily-cwd-")
    v = Viewer(args, "data-missing", cwd, ["--data", "nowhere"])
    try:
        v.wait(lambda: "cannot show scene 0 of LBA1" in v.errors(), 60, "the load error")
        v.settle()
        errors = v.errors()
        check("nowhere/data//map//lba1//names.txt" in errors and
              "nowhere/data//map//lba2//names.txt" in errors,
              "standard error names both missing names files")
        shot = v.shot("missing")
        check(v.shows_text(v.crop(shot, LBA1_LIST, "lba1"), "Scene 14", "list") and
              v.shows_text(v.crop(shot, LBA2_LIST, "lba2"), "Scene 14", "list"),
              "both lists show placeholder names")
        message = re.findall(r"^Brickvane: cannot show scene 0 of LBA1: .*$", errors, re.M)[0]
        check("nowhere/data//map//lba1//LBA_BRK.HQR" in message,
              "the message names the missing archive")
        hint = "LBA1 line 1: Scene 1 %s no game data: pass --data DIR, or make the demo set" % DASH
        check(bool(v.status_shows(hint)),
              "the status line says how to get data: " + hint)
    finally:
        v.close()
        shutil.rmtree(cwd, ignore_errors=True)


def case_names_line_feed(args):
    with open(os.path.join(args.demo, "data", "map", "lba1", "names.txt"), "rb") as f:
        lines = f.read().split(b"\r\n")
    # Line 2 holds a line feed: it is text, not a line end.
    lines[1] = b"North\nquay"
    with viewer_in(args, "names-lf", lba1_names=b"\r\n".join(lines)) as (ws, v):
        v.wait_builds(2)
        names = ws.names("lba1")
        check(names[1] == "North\nquay", "the names file holds the line feed")
        shot = v.shot("lists")
        lba1 = v.crop(shot, LBA1_LIST, "lba1")
        check(v.shows_text(lba1, "North\u00b6quay", "list"),
              "the list shows the line feed as a pilcrow, on one row")
        check(v.shows_text(lba1, names[2], "list") and v.shows_text(lba1, names[3], "list"),
              "the rows below are drawn clean, nothing laid over them")
        Lines(v)  # chooses line 1, then line 2 with Down
        title = v.export()
        check(title == "Brickvane", "the export message is titled Brickvane")
        made = sorted(f for f in os.listdir(ws.dir) if f.endswith((".obj", ".mtl", ".tga")))
        check(made == ["North_quay.mtl", "North_quay.obj", "North_quay.tga"],
              "the export names its files by the name itself (%s)" % made)


def case_screenshot(args):
    cwd = tempfile.mkdtemp(prefix="brickvane-daily-shot-")
    try:
        env = dict(os.environ, BRICKVANE_PRESET=args.preset)
        env.pop("DISPLAY", None)
        done = subprocess.run([args.run_viewer, "--data", args.demo], cwd=cwd, env=env,
                              capture_output=True, text=True, timeout=600)
        print(done.stdout[-2000:], done.stderr[-2000:])
        check(done.returncode == 0, "run-viewer without a display exits 0")
        path = done.stdout.strip().splitlines()[-1]
        check(path == os.path.join(cwd, "brickvane-screenshot.png") and os.path.exists(path),
              "it prints the path of the screenshot it saved")
        size = subprocess.run(["identify", "-format", "%wx%h", path], capture_output=True,
                              text=True).stdout
        check(size == "1000x700", "the screenshot is the window alone (%s)" % size)
        left = os.path.join(cwd, "left.png")
        x, y, w, h = LEFT_VIEW
        subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", left],
                       check=True)
        check(colours(None, left) >= 64, "the left view's place shows the textured scene")
        check(sorted(os.listdir(cwd)) == ["brickvane-screenshot.png", "left.png"],
              "with --data nothing else is written to the working directory")
        shutil.copy(path, os.path.join(args.artifacts, "screenshot-run-viewer.png"))
    finally:
        shutil.rmtree(cwd, ignore_errors=True)


def case_same_frames(args):
    """Frames at the start size, drawn by this viewer and by `--reference-viewer` (a build
    of an earlier version), must be the same pixels: at the start, after choosing a scene
    and with the light on. Run by hand; ctest has no earlier build to compare with."""
    if not args.reference_viewer:
        raise Failure("--reference-viewer is needed")
    pictures = {}
    for label, viewer in (("reference", args.reference_viewer), ("this", args.viewer)):
        run_args = argparse.Namespace(**dict(vars(args), viewer=viewer))
        with viewer_in(run_args, "same-" + label) as (ws, v):
            v.wait_builds(2)
            shots = [v.shot("start")]
            builds = v.builds()
            v.click(LBA2_LIST[0] + 60, LBA2_LIST[1] + 27)
            v.wait_builds(builds + 2)
            shots.append(v.shot("lba2"))
            v.click(*LIGHT_BUTTON)
            v.settle()
            shots.append(v.shot("light"))
            pictures[label] = [(v.crop(p, LEFT_VIEW, "left"), v.crop(p, RIGHT_VIEW, "right"))
                               for p in shots]
    for name, (ref, this) in zip(("the start", "LBA2 line 2", "the light on"),
                                 zip(pictures["reference"], pictures["this"])):
        check(differing(None, ref[0], this[0]) == 0 and differing(None, ref[1], this[1]) == 0,
              "both views draw %s exactly as the reference viewer does" % name)


CASES = {
    "same_frames": case_same_frames,
    "resize": case_resize,
    "status": case_status,
    "selection": case_selection,
    "find": case_find,
    "wheel": case_wheel,
    "data": case_data,
    "names_line_feed": case_names_line_feed,
    "screenshot": case_screenshot,
}


def stop_on_terminate(*_):
    sys.exit(1)


def main():
    signal.signal(signal.SIGTERM, stop_on_terminate)
    p = argparse.ArgumentParser()
    p.add_argument("--case", required=True, choices=sorted(CASES))
    p.add_argument("--viewer", required=True)
    p.add_argument("--probe", required=True)
    p.add_argument("--demo", required=True, help="directory holding the demo data/")
    p.add_argument("--artifacts", required=True)
    p.add_argument("--export-tool")
    p.add_argument("--run-viewer")
    p.add_argument("--preset", default="dev")
    p.add_argument("--reference-viewer", help="an earlier build, for the same_frames case")
    args = p.parse_args()
    for name in ("viewer", "probe", "demo", "artifacts", "export_tool", "run_viewer",
                 "reference_viewer"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    os.makedirs(args.artifacts, exist_ok=True)
    try:
        CASES[args.case](args)
    except Failure as failure:
        print("FAILED: %s" % failure, flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
