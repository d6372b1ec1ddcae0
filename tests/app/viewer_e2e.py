#!/usr/bin/env python3
"""Drives the real viewer as a user does, on a private virtual X server.

Each case starts its own Xvfb and viewer in a fresh working directory that links to the demo
data set, acts with xdotool, and judges the result from the viewer's trace and from
screenshots (ImageMagick). Screenshots are kept in the artifacts directory.
"""
import argparse
import filecmp
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from viewer_driver import MAIN_WINDOW, Viewer  # noqa: E402
from viewer_harness import (ABOUT_BUTTON, BUILT, EXPORT_BUTTON, LBA1_LIST, LBA2_LIST,  # noqa: E402
                            LEFT_VIEW, LIGHT_BUTTON, RIGHT_VIEW, Failure, check, contains_image,
                            highlighted_rows, probe_label)


class Session(Viewer):
    """The viewer in a fresh working directory that links to the demo data set (or, for
    LBA1 without its archives, holds only LBA1's names)."""

    def __init__(self, args, case, env_extra=None, lba1_archives=True, data=None,
                 viewer_args=None):
        self.args = args
        self.case = case
        self.work = tempfile.mkdtemp(prefix="brickvane-e2e-")
        demo_maps = os.path.join(args.demo, "data", "map")
        try:
            if data is not None:
                os.symlink(os.path.join(data, "data"), os.path.join(self.work, "data"))
            elif lba1_archives:
                os.symlink(os.path.join(args.demo, "data"), os.path.join(self.work, "data"))
            else:
                maps = os.path.join(self.work, "data", "map")
                os.makedirs(os.path.join(maps, "lba1"))
                shutil.copy(os.path.join(demo_maps, "lba1", "names.txt"),
                            os.path.join(maps, "lba1", "names.txt"))
                os.symlink(os.path.join(demo_maps, "lba2"), os.path.join(maps, "lba2"))
            Viewer.__init__(self, args.viewer, self.work, env_extra=env_extra, timeout=60,
                            artifacts=args.artifacts, tag=case, args=viewer_args)
        except BaseException:
            shutil.rmtree(self.work, ignore_errors=True)
            raise

    def selected_rows(self, shot, list_rect):
        """Rows of a list that show the selection highlight, in window coordinates."""
        x, y, w, h = list_rect
        probe_x = x + w - 40  # right of the names, left of the scroll bar
        column = self.run("convert", shot, "-crop", "1x%d+%d+%d" % (h, self.origin[0] + probe_x,
                                                                    self.origin[1] + y),
                          "+repage", "-depth", "8", "txt:-")
        return highlighted_rows(column, y)

    def status_shows(self, text, timeout=30):
        """Waits until the status line shows `text`, as the label probe draws it."""
        probe = os.path.join(self.work, "status-probe.png")
        probe_label(self.env, self.args.probe, text, probe)

        def shown():
            strip = self.crop(self.shot("status"), (0, 670, 1000, 30), "strip")
            return contains_image(self.env, strip, probe)
        try:
            return self.wait_for(shown, timeout, "the status line to show %r" % text)
        except Failure:
            return False

    def close(self):
        Viewer.close(self)
        shutil.rmtree(self.work, ignore_errors=True)


def list_line_y(list_rect, layout, line):
    """Window y of the middle of list line `line`, for a list scrolled to its top."""
    first, pitch = layout
    return list_rect[1] + int(round(first + (line - 1) * pitch))


def band_centre(rows):
    return (min(rows) + max(rows)) / 2


def shows_line(rows, list_rect, layout, line):
    return bool(rows) and abs(band_centre(rows) - list_line_y(list_rect, layout, line)) <= 3


def select_line(s, list_rect, line, layout):
    builds = s.builds()
    s.click(list_rect[0] + 60, list_line_y(list_rect, layout, line))
    s.wait_builds(builds + 2)


def measure_lines(s):
    """Selects LBA1 line 1 with a click, then line 2 with Down, and measures where list lines
    lie from the two highlights. Leaves line 2 selected."""
    builds = s.builds()
    s.click(LBA1_LIST[0] + 60, LBA1_LIST[1] + 10)
    s.wait_builds(builds + 2)
    first = s.selected_rows(s.shot("line1"), LBA1_LIST)
    check(len(first) >= 10, "clicking line 1 highlights it (%d rows)" % len(first))
    builds = s.builds()
    s.key("Down")
    s.wait_builds(builds + 2)
    second = s.selected_rows(s.shot("line2"), LBA1_LIST)
    check(bool(second), "Down in the focused list highlights line 2")
    pitch = band_centre(second) - band_centre(first)
    check(10 <= pitch <= 30, "list lines are %g pixels apart" % pitch)
    return band_centre(first) - LBA1_LIST[1], pitch


def looks_textured(s, image):
    return s.colours(image) >= 64


def looks_lit_untextured(s, image):
    # Lit white faces: grey shades, several of them (faces turned differently); nothing of the
    # atlas colours. The grid's blue-grey lines are the only tinted pixels.
    grey_shades = s.colours(image)
    chroma = s.mean(image, "max(r,max(g,b))-min(r,min(g,b))")
    lit = s.mean(image, "(r+g+b)/3 > 0.35 ? 1 : 0")
    print("  right view: %d colours, mean chroma %.4f, lit fraction %.3f" %
          (grey_shades, chroma, lit))
    return chroma < 0.02 and lit > 0.01 and grey_shades >= 3


# --- cases ----------------------------------------------------------------------------------
def case_window(s):
    s.wait_builds(2)
    title = s.main_title().strip()
    check(title.startswith("Brickvane \u2014 LBA1 line 1: "),
          "the window's title names the scene: %s" % title)
    check(tuple(s.main_geometry()[2:]) == (1000, 700), "the window is 1000x700")
    trace = s.trace()
    # On a slow server the loop may pass, and the pointer enter, before the window is exposed;
    # nothing of a frame or a scene comes before the first draw.
    before_first_draw = trace[:trace.find("drawing a frame\n")].splitlines()
    check("drawing a frame\n" in trace and
          all(line in ("main loop", "enter", "leave", "focus", "unfocus")
              for line in before_first_draw),
          "only the loop's passes come before the first draw: %r" % before_first_draw[:4])
    check("The framebuffer uses" in trace, "the first draw reports the alpha bits")
    check(trace.count(BUILT) == 2, "each view built scene 0 of LBA1 once")

    left, right = s.views("start")
    check(looks_textured(s, left), "the left view is textured (%d colours)" % s.colours(left))
    check(looks_lit_untextured(s, right), "the right view is lit and untextured")

    s.click(*LIGHT_BUTTON)
    s.settle()
    lit_left, lit_right = s.views("light-on")
    check(s.differing(left, lit_left) > 500, "Light/Shadow changes the left view")
    check(s.differing(right, lit_right) == 0, "Light/Shadow leaves the right view as it was")
    s.click(*LIGHT_BUTTON)
    s.settle()
    off_left, _ = s.views("light-off")
    check(s.differing(left, off_left) == 0, "Light/Shadow off again restores the left view")

    s.click(*ABOUT_BUTTON)
    box = s.wait_for(s.modal_box, 30, "the About box")
    bx, by, bw, bh = box

    def about_picture():
        about = s.shot("about")
        about_crop = about[:-4] + "-box.png"
        s.run("convert", about, "-crop", "%dx%d+%d+%d" % (bw, bh, bx, by), "+repage",
              about_crop)
        return about_crop

    about_crop = about_picture()
    check(bw > 400 and bh > 200, "Help/About opens a box of %dx%d" % (bw, bh))
    if s.args.probe:
        # A box just mapped on a busy machine may not be drawn yet: look again until it is.
        deadline = time.time() + 30
        while not shows_label(s, about_crop, "Close") and time.time() < deadline:
            time.sleep(0.5)
            about_crop = about_picture()
        check(shows_label(s, about_crop, "Close"), "the About box has a Close button")
    # The box's one button sits at its lower right.
    s.close_modal(box, 30, "the About box to close")
    check(True, "its button closes the About box")


def shows_label(s, image, text):
    """Renders `text` as the toolkit draws a label and looks for those pixels in `image`."""
    probe_png = image[:-4] + "-probe.png"
    probe = subprocess.Popen([s.args.probe, text], env=s.env)
    try:
        s.wait_window("^label probe$", 30, "the label probe", pid=probe.pid)
        x, y, w, h = s.on_window("^label probe$", s.geometry, pid=probe.pid)
        s.settle()
        shot = s.shot("probe")
        s.run("convert", shot, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-trim",
              "+repage", probe_png)
    finally:
        probe.terminate()
        probe.wait()
    done = subprocess.run(["compare", "-metric", "AE", "-subimage-search", image, probe_png,
                           "null:"], env=s.env, capture_output=True, text=True)
    found = done.stderr.split()
    return bool(found) and found[0] == "0"


def case_lists(s):
    s.wait_builds(2)
    layout = measure_lines(s)
    before_left, before_right = s.views("lba1-line2")

    select_line(s, LBA1_LIST, 3, layout)
    lba1_left, lba1_right = s.views("lba1-line3")
    check(s.differing(before_left, lba1_left) > 1000 and
          s.differing(before_right, lba1_right) > 1000,
          "choosing LBA1 line 3 rebuilds both views with another scene")

    start = time.time()
    select_line(s, LBA2_LIST, 2, layout)
    print("  LBA2 line 2 on screen %.2f s after the click" % (time.time() - start))
    lba2_left, lba2_right = s.views("lba2-line2")
    check(s.differing(lba1_left, lba2_left) > 1000 and
          s.differing(lba1_right, lba2_right) > 1000,
          "choosing LBA2 line 2 rebuilds both views with another scene")
    rows = s.selected_rows(s.shot("lba2-selected"), LBA2_LIST)
    check(shows_line(rows, LBA2_LIST, layout, 2), "the LBA2 list highlights line 2")

    # The list keeps the keyboard focus while the pointer stays over it.
    builds = s.builds()
    s.key("Down")
    s.wait_builds(builds + 2)
    rows = s.selected_rows(s.shot("lba2-down"), LBA2_LIST)
    check(shows_line(rows, LBA2_LIST, layout, 3), "Down moves the selection to line 3")
    down_left, _ = s.views("lba2-line3")
    check(s.differing(lba2_left, down_left) > 1000, "Down rebuilds the views")
    builds = s.builds()
    s.key("Up")
    s.wait_builds(builds + 2)
    rows = s.selected_rows(s.shot("lba2-up"), LBA2_LIST)
    check(shows_line(rows, LBA2_LIST, layout, 2), "Up moves the selection back to line 2")
    up_left, _ = s.views("lba2-up")
    check(s.differing(lba2_left, up_left) == 0, "Up rebuilds line 2's scene as it was")

    if s.args.largest_line:
        time_largest_scene(s, layout)


def time_largest_scene(s, layout):
    """Scrolls the list to the largest demo scene and times its click until both views drew."""
    game, line = s.args.largest_line.split(":")
    line = int(line)
    rect = LBA1_LIST if game == "1" else LBA2_LIST
    # Find how far one wheel step scrolls, from a selected line's highlight.
    select_line(s, rect, 12, layout)
    before = band_centre(s.selected_rows(s.shot("wheel-before"), rect))
    s.move(rect[0] + 60, rect[1] + 100)
    s.run("xdotool", "click", "5")
    s.settle()
    rows = s.selected_rows(s.shot("wheel-after"), rect)
    check(bool(rows), "one wheel step keeps line 12 in view")
    step = before - band_centre(rows)
    check(step > 0, "a wheel step scrolls the list by %g pixels" % step)
    target = list_line_y(rect, layout, line)
    steps = max(0, int((target - (rect[1] + rect[3] / 2)) // step))
    for _ in range(steps - 1):
        s.run("xdotool", "click", "5")
    s.settle()
    y = target - steps * step
    check(rect[1] + 10 <= y <= rect[1] + rect[3] - 10, "line %d scrolled into view" % line)

    builds = s.builds()
    start = time.time()
    s.click(rect[0] + 60, int(round(y)))
    s.wait_for(lambda: s.builds() >= builds + 2, 300, "the largest scene")
    # The second build's frame ends with its "end of rendering".
    s.wait_for(lambda: s.trace().rfind("end of rendering") > s.trace().rfind(BUILT), 60,
               "its first frames")
    elapsed = time.time() - start
    rows = s.selected_rows(s.shot("largest-selected"), rect)
    check(bool(rows) and abs(band_centre(rows) - y) <= 3, "line %d is selected" % line)
    print("  largest scene (LBA%s line %d) on screen %.2f s after the click" %
          (game, line, elapsed))
    s.views("largest")


def case_camera(s):
    s.wait_builds(2)
    still, _ = s.views("still")
    s.settle()
    again, _ = s.views("still-again")
    check(s.differing(still, again) == 0, "without input the picture stays")

    # Entering a view gives it the focus; a held arrow key moves the target every frame.
    s.move(LEFT_VIEW[0] + 200, LEFT_VIEW[1] + 200)
    s.wait_for(lambda: s.trace_count("enter") > 0, 30, "the view to see the pointer")
    s.settle()
    s.run("xdotool", "keydown", "Up")
    s.settle()
    s.run("xdotool", "keyup", "Up")
    s.settle()
    moved, _ = s.views("up-key")
    check(s.differing(still, moved) > 1000, "holding Up in a view moves the picture")

    s.drag(1, (LEFT_VIEW[0] + 150, LEFT_VIEW[1] + 150), (LEFT_VIEW[0] + 250, LEFT_VIEW[1] + 200))
    dragged, dragged_right = s.views("left-drag")
    check(s.differing(moved, dragged) > 1000, "a left drag moves the picture")
    trace = s.trace()
    check("push " in trace and "release " in trace, "the view traces push and release")

    s.drag(3, (RIGHT_VIEW[0] + 200, RIGHT_VIEW[1] + 100), (RIGHT_VIEW[0] + 200, RIGHT_VIEW[1] + 220))
    zoomed, zoomed_right = s.views("right-drag")
    check(s.differing(dragged, zoomed) > 1000 and s.differing(dragged_right, zoomed_right) > 1000,
          "a right drag in the right view zooms both views")


def case_export(s):
    s.wait_builds(2)
    # Line 1 of LBA1 is what the views show before any choice.
    export_and_compare(s, "1", 1)
    layout = measure_lines(s)
    select_line(s, LBA2_LIST, 3, layout)
    export_and_compare(s, "2", 3)


def export_and_compare(s, game, line):
    before = set(os.listdir(s.work))
    s.click(*EXPORT_BUTTON)
    box = s.wait_for(s.modal_box, 60, "the export message")
    s.shot("export-lba%s-line%d" % (game, line))
    s.close_modal(box, 30, "the export message to close")
    made = sorted(set(os.listdir(s.work)) - before - {"trace.txt", "errors.txt"})
    check(len(made) == 3 and sorted(os.path.splitext(m)[1] for m in made) ==
          [".mtl", ".obj", ".tga"], "OBJ Export writes three files: %s" % made)

    reference = os.path.join(s.work, "reference-%s-%d" % (game, line))
    os.makedirs(reference)
    subprocess.run([s.args.export_tool, "--root", s.work, "--out", reference, "lba" + game,
                    str(line)],
                   check=True, capture_output=True)
    for name in made:
        check(os.path.exists(os.path.join(reference, name)) and
              filecmp.cmp(os.path.join(s.work, name), os.path.join(reference, name),
                          shallow=False),
              "%s is byte-identical to the batch exporter's" % name)
    for name in made:
        os.remove(os.path.join(s.work, name))


def case_switching(s):
    s.wait_builds(2)
    layout = measure_lines(s)
    lines = (1, 2)
    # The driver's caches and the allocator make RSS wander within a band of about 60 MiB
    # with no trend (400 switches measured); a leak of any scene part (16 MiB of atlas,
    # megabytes of mesh records and texture) would raise the band's floor by that much every
    # switch, hundreds of MiB over the run. So the floors of the first and last samples are
    # compared, with room for the band.
    samples = []
    for i in range(100):
        select_line(s, LBA1_LIST, lines[i % 2], layout)
        if i % 10 == 9:
            samples.append(s.rss_kib())
    print("  RSS every 10 switches (KiB): %s" % samples)
    early = min(samples[:3])
    late = min(samples[-3:])
    check(late - early < 96 * 1024,
          "100 scene switches do not grow the memory beyond noise (%+d KiB)" % (late - early))
    audits = re.findall(r"gl audit: (\d+) texture\(s\) and (\d+) list\(s\) live", s.errors())
    check(len(audits) >= 2 * 101, "every build was audited (%d audits)" % len(audits))
    check(all(a == ("1", "1") for a in audits),
          "after every build each view holds exactly its one texture and one list")


def case_missing_archives(s):
    # Both views fail to build scene 0 of LBA1; the program keeps running and says so once.
    s.wait_for(lambda: "cannot show scene 0 of LBA1" in s.errors(), 60, "the load error")
    s.settle()
    check(s.errors().count("cannot show scene 0 of LBA1") == 1, "the load error is shown once")
    check("LBA_BRK.HQR" in s.errors(), "the error names the missing archive")
    check(s.builds() == 0 and "calling display list" not in s.trace(),
          "no scene is drawn")
    left, right = s.views("no-scene")
    grid = "(abs(r-0.2)<0.03 && abs(g-0.2)<0.03 && abs(b-0.3)<0.03) ? 1 : 0"
    check(s.mean(left, grid) > 0.01 and s.mean(right, grid) > 0.01,
          "both views still draw the ground grid")

    before = set(os.listdir(s.work))
    s.click(*EXPORT_BUTTON)
    box = s.wait_for(s.modal_box, 60, "the export's answer")
    s.shot("no-scene-export")
    s.close_modal(box, 30, "the message to close")
    check(set(os.listdir(s.work)) == before, "exporting without a scene writes nothing")

    # Another game's scene still loads.
    s.click(LBA2_LIST[0] + 60, LBA2_LIST[1] + 10)
    s.wait_builds(2)
    left, right = s.views("lba2-after-failure")
    check(looks_textured(s, left), "choosing an LBA2 scene afterwards shows it")
    check(s.errors().count("cannot show") == 1, "no further load errors")


# --- exploring a scene ----------------------------------------------------------------------
YELLOW = "(r>0.9 && g>0.7 && b<0.35) ? 1 : 0"  # the pick's outline


def process_cpu_seconds(pid):
    """User and system time of a process, from /proc/PID/stat."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def choose_largest(s):
    """Scrolls the LBA2 list to the largest demo scene (--largest-line) and chooses it."""
    game, line = s.args.largest_line.split(":")
    rect = LBA1_LIST if game == "1" else LBA2_LIST
    layout = measure_lines(s)
    select_line(s, rect, 12, layout)
    before = band_centre(s.selected_rows(s.shot("wheel-before"), rect))
    s.move(rect[0] + 60, rect[1] + 100)
    s.run("xdotool", "click", "5")
    s.settle()
    step = before - band_centre(s.selected_rows(s.shot("wheel-after"), rect))
    target = list_line_y(rect, layout, int(line))
    steps = max(0, int((target - (rect[1] + rect[3] / 2)) // step))
    for _ in range(steps - 1):
        s.run("xdotool", "click", "5")
    s.settle()
    builds = s.builds()
    s.click(rect[0] + 60, int(round(target - steps * step)))
    s.wait_builds(builds + 2)
    check(s.main_title().strip().startswith("Brickvane \u2014 LBA%s line %s: " % (game, line)),
          "the title names the largest scene")


def case_keys(s):
    s.wait_builds(2)
    # A focused list, no search running: Escape does nothing.
    s.click(LBA1_LIST[0] + 60, LBA1_LIST[1] + 10)
    s.wait_builds(4)
    for _ in range(3):
        s.key("Escape")
    s.settle()
    time.sleep(1)
    check(s.alive(), "Escape in a focused list leaves the viewer running")
    # Escape with the pointer (and the focus) in a view: nothing either.
    s.move(LEFT_VIEW[0] + 200, LEFT_VIEW[1] + 200)
    s.settle()
    s.key("Escape")
    time.sleep(1)
    check(s.alive(), "Escape in a view leaves the viewer running")
    s.key("ctrl+q")
    deadline = time.time() + 30
    while s.alive() and time.time() < deadline:
        time.sleep(0.1)
    check(not s.alive() and s.proc.returncode == 0, "Ctrl+Q ends the viewer with status 0 (%s)"
          % s.proc.returncode)


# Every control, by its centre in the window, and what its tooltip is about.
CONTROLS = [("PRSP", (450, 175)), ("ZNIT", (500, 175)), ("AZMT", (550, 175)),
            ("Light/Shadow", LIGHT_BUTTON), ("Levels", (525, 310)), ("format", (500, 335)),
            ("Export", EXPORT_BUTTON), ("Help/About", ABOUT_BUTTON),
            ("LBA1 list", (LBA1_LIST[0] + 200, LBA1_LIST[1] + 100)),
            ("LBA2 list", (LBA2_LIST[0] + 200, LBA2_LIST[1] + 100))]


def case_tooltips(s):
    s.wait_builds(2)
    for name, (x, y) in CONTROLS:
        # Away first, so that each control's tooltip comes up anew.
        s.move(LEFT_VIEW[0] + 200, LEFT_VIEW[1] + 200)
        s.settle()
        before = set(s.run("xdotool", "search", "--onlyvisible", "--name", ".*",
                           check_rc=False).split())
        s.move(x, y)
        tip = s.wait_for(lambda: set(s.run("xdotool", "search", "--onlyvisible", "--name",
                                           ".*", check_rc=False).split()) - before, 30,
                         "the tooltip of %s" % name)
        check(bool(tip), "%s has a tooltip" % name)
    s.shot("tooltip")


def page_down(s, times):
    for _ in range(times):
        s.key("Next")
    s.settle()


def case_cutaway(s):
    s.wait_builds(2)
    layout = measure_lines(s)
    select_line(s, LBA1_LIST, 3, layout)
    s.move(LEFT_VIEW[0] + 200, LEFT_VIEW[1] + 200)
    s.settle()
    full_left, full_right = s.views("all-levels")
    s.move(LEFT_VIEW[0] + 200, LEFT_VIEW[1] + 200)
    frames = s.frames()
    builds = s.builds()
    page_down(s, 22)  # levels 0-2
    check(s.frames() >= frames + 2, "Page Down draws both views")
    cut_left, cut_right = s.views("levels-0-2")
    check(s.differing(full_left, cut_left) > 1000 and s.differing(full_right, cut_right) > 1000,
          "Page Down changes the picture of both views")
    check(s.builds() == builds, "the cut-away rebuilds nothing")
    check(s.status_shows("levels 0\u20132 of 24"), "the status line says which levels show")
    before = set(os.listdir(s.work))
    s.click(*EXPORT_BUTTON)
    box = s.wait_for(s.modal_box, 60, "the export message")
    s.close_modal(box, 30, "the export message to close")
    made = sorted(set(os.listdir(s.work)) - before)
    check(len(made) == 3, "the export after Page Down writes three files: %s" % made)
    obj = [m for m in made if m.endswith(".obj")][0]
    with open(os.path.join(s.work, obj), "rb") as f:
        faces = sum(1 for line in f if line.startswith(b"f "))

    # The cells at levels 0-2, counted from the exporter's own full export's vertices.
    reference = os.path.join(s.work, "reference")
    subprocess.run([s.args.export_tool, "--root", s.work, "--out", reference, "lba1", "3"],
                   check=True, capture_output=True)
    low, high = 0, 0
    with open(os.path.join(reference, obj), "rb") as f:
        vertices = [float(line.split()[2]) for line in f if line.startswith(b"v ")]
    # Triangles of the whole scene, three vertices each in order. Levels are 0.5 high and no
    # shape has a bottom face: a triangle of levels 0-2 lies at or below 1.5 on average, one
    # of a higher level above it.
    for i in range(0, len(vertices) - 2, 3):
        if sum(vertices[i:i + 3]) / 3 <= 1.5 + 1e-9:
            low += 1
        else:
            high += 1
    check(faces == low and high > 0,
          "the export holds the triangles of levels 0-2 only (%d of %d)" % (faces, low + high))
    levels = os.path.join(s.work, "levels")
    subprocess.run([s.args.export_tool, "--root", s.work, "--out", levels, "--levels", "0-2",
                    "lba1", "3"], check=True, capture_output=True)
    for name in made:
        check(filecmp.cmp(os.path.join(s.work, name), os.path.join(levels, name),
                          shallow=False),
              "%s is the exporter's --levels 0-2 file" % name)
    # Back in the view (it takes the keys again) at the same place, so that the same cell is
    # outlined as in the first picture.
    s.move(LEFT_VIEW[0] + 100, LEFT_VIEW[1] + 100)
    s.move(LEFT_VIEW[0] + 200, LEFT_VIEW[1] + 200)
    s.settle()
    for _ in range(22):
        s.key("Prior")
    s.settle()
    back_left, back_right = s.views("all-again")
    check(s.differing(full_left, back_left) == 0 and s.differing(full_right, back_right) == 0,
          "Page Up to level 24 gives the full picture back")


def pick_positions(args, data):
    """Where the hand-built scene's cells land, by camera: {camera: {(x, z, level): (c, r)}}."""
    out = subprocess.run([args.pick_data, data], check=True, capture_output=True,
                         text=True).stdout
    places = {}
    for line in out.splitlines():
        words = line.split()
        if words[1] == "ground":
            places.setdefault(words[0], {})["ground"] = (int(words[2]), int(words[3]))
        else:
            places.setdefault(words[0], {})[tuple(map(int, words[1:4]))] = (int(words[4]),
                                                                           int(words[5]))
    return places


def case_pick(s):
    s.wait_builds(2)
    places = s.places
    start = places["start"]

    def point(view, at):
        s.move(view[0] + at[0], view[1] + at[1])
        s.settle()

    def names(text, what):
        check(s.status_shows(text), "%s: the status line says %r" % (what, text))

    # Over empty ground: no outline anywhere.
    point(LEFT_VIEW, start["ground"])
    left, right = s.views("ground")
    check(s.mean(left, YELLOW) == 0 and s.mean(right, YELLOW) == 0,
          "over empty ground nothing is outlined")
    # The top of the stack, in either view.
    point(LEFT_VIEW, start[(28, 28, 2)])
    names("x 28, z 28, level 2: layout 1, brick 0 (LBA_BRK.HQR entry 0, atlas 0), full block, "
          "attribute 0x10", "the stack's top in the left view")
    left, right = s.views("stack-top")
    check(s.mean(left, YELLOW) > 0 and s.mean(right, YELLOW) > 0,
          "the picked cell is outlined in both views")
    point(RIGHT_VIEW, start[(36, 34, 0)])
    names("x 36, z 34, level 0: layout 2, brick 1", "a single block in the right view")
    # Where level 1's top lies, level 2 stands in front of it; cut level 2 away and it is
    # level 1 that shows there.
    point(LEFT_VIEW, start[(28, 28, 1)])
    names("x 28, z 28, level 2:", "in front of level 1's top")
    page_down(s, 23)
    point(LEFT_VIEW, start[(28, 28, 1)])
    names("x 28, z 28, level 1:", "after cutting level 2 away")
    names("levels 0\u20131 of 24", "the cut-away")
    for _ in range(23):
        s.key("Prior")
    s.settle()
    # F frames the scene: a camera move; the cells are where that camera puts them.
    s.key("f")
    s.settle()
    framed = places["framed"]
    point(LEFT_VIEW, framed[(30, 38, 0)])
    names("x 30, z 38, level 0: layout 3, brick 2", "after F, the block at (30, 38)")
    # A click without a drag pins the cell: it stays named and outlined when the pointer
    # goes elsewhere.
    s.click(LEFT_VIEW[0] + framed[(36, 34, 0)][0], LEFT_VIEW[1] + framed[(36, 34, 0)][1])
    s.settle()
    s.move(LBA1_LIST[0] + 100, LBA1_LIST[1] + 100)
    s.settle()
    names("Pinned: x 36, z 34, level 0", "a pinned cell after the pointer left")
    left, right = s.views("pinned")
    check(s.mean(left, YELLOW) > 0 and s.mean(right, YELLOW) > 0,
          "the pinned cell stays outlined in both views")
    # Home: the start camera again, and its pixels name the same cells as before.
    s.move(LEFT_VIEW[0] + 5, LEFT_VIEW[1] + 5)
    s.key("Home")
    s.settle()
    s.click(LEFT_VIEW[0] + start["ground"][0], LEFT_VIEW[1] + start["ground"][1])
    s.settle()
    point(LEFT_VIEW, start[(28, 28, 2)])
    names("x 28, z 28, level 2:", "after Home, the stack's top where it was at start")


def border_pixels(s, image):
    """How many pixels of the view's outermost ring show the scene: neither the black
    background nor the ground grid's blue-grey."""
    w, h = LEFT_VIEW[2], LEFT_VIEW[3]
    ring = image[:-4] + "-ring.png"
    s.run("convert", image, "-fill", "black", "-draw", "rectangle 2,2 %d,%d" % (w - 3, h - 3),
          ring)
    scene = "((r+g+b) > 0.05 && !(abs(r-0.2)<0.05 && abs(g-0.2)<0.05 && abs(b-0.3)<0.05)) ? 1 : 0"
    return int(round(s.mean(ring, scene) * w * h))


def case_frame(s):
    s.wait_builds(2)
    choose_largest(s)
    s.move(LBA2_LIST[0] + 100, LBA2_LIST[1] + 100)
    s.settle()
    left, right = s.views("largest-start")
    start_left = left
    cut = border_pixels(s, left), border_pixels(s, right)
    check(min(cut) > 0, "the start camera cuts the largest scene at the views' edges %s" % (cut,))
    s.move(LEFT_VIEW[0] + 200, LEFT_VIEW[1] + 200)
    s.settle()
    s.key("f")
    s.settle()
    left, right = s.views("largest-framed")
    framed = border_pixels(s, left), border_pixels(s, right)
    check(framed == (0, 0), "after F no part of the scene touches a view's edge %s" % (framed,))
    check(s.mean(left, "(r+g+b) > 0.05 ? 1 : 0") > 0.2, "and the scene fills the view")
    s.key("Home")
    s.settle()
    # Away from the views, so that no cell is outlined.
    s.move(LBA2_LIST[0] + 100, LBA2_LIST[1] + 100)
    s.settle()
    home, _ = s.views("largest-home")
    check(s.differing(home, start_left) == 0, "Home gives back the start camera's picture")


def idle_cpu(s):
    """Shows the largest scene, leaves the viewer alone for 10 s and checks what it used."""
    s.wait_builds(2)
    choose_largest(s)
    s.move(LEFT_VIEW[0] + 200, LEFT_VIEW[1] + 200)
    s.settle()
    s.move(LBA2_LIST[0] + 100, LBA2_LIST[1] + 100)
    s.settle()
    frames = s.frames()
    used = process_cpu_seconds(s.proc.pid)
    time.sleep(10)
    used = process_cpu_seconds(s.proc.pid) - used
    print("  idle with the largest scene shown (LP_NUM_THREADS=%s): %.1f%% of a core, "
          "%d frames" % (s.env.get("LP_NUM_THREADS", "default"), used * 10, s.frames() - frames))
    check(used / 10 <= 0.05, "idle, the viewer uses at most 5%% of a core (%.1f%%)" % (used * 10))


def case_idle(s):
    idle_cpu(s)
    still, _ = s.views("idle")
    s.move(LEFT_VIEW[0] + 200, LEFT_VIEW[1] + 200)
    s.settle()
    # While the key is held the views draw on and on, each frame a step further; nothing
    # else happens meanwhile that would make them draw.
    frames = s.frames()
    s.run("xdotool", "keydown", "Left")
    try:
        s.wait_for(lambda: s.frames() >= frames + 20, 120, "frames while Left is held")
    finally:
        s.run("xdotool", "keyup", "Left")
    s.settle()
    moved, _ = s.views("held-left")
    check(s.differing(still, moved) > 1000,
          "a held arrow key still moves the camera, frame after frame")


def case_state(s):
    s.wait_builds(2)
    layout = measure_lines(s)
    select_line(s, LBA2_LIST, 3, layout)
    s.move(LEFT_VIEW[0] + 200, LEFT_VIEW[1] + 200)
    s.settle()
    page_down(s, 4)
    # Away from the views, so that no cell is outlined.
    s.move(LBA2_LIST[0] + 100, LBA2_LIST[1] + 100)
    s.settle()
    left, _ = s.views("before-restart")
    s.on_window(MAIN_WINDOW, lambda w: s.run("xdotool", "windowsize", w, "1100", "770"))
    s.wait_for(lambda: tuple(s.main_geometry()[2:]) == (1100, 770), 30, "the window at 1100x770")
    s.settle()
    s.key("ctrl+q")
    deadline = time.time() + 30
    while s.alive() and time.time() < deadline:
        time.sleep(0.1)
    check(not s.alive(), "Ctrl+Q ends the first run")
    state_dir = s.env["XDG_STATE_HOME"]
    with open(os.path.join(state_dir, "brickvane", "state")) as f:
        text = f.read()
    check("scene lba2 3" in text and "levels 20" in text, "the state file holds the scene and "
          "the cut-away:\n" + text)

    again = Session(s.args, s.case + "-again", env_extra={"XDG_STATE_HOME": state_dir})
    try:
        again.wait_builds(4)  # scene 0 of LBA1 first, then the scene restored
        check(again.main_title().strip().startswith("Brickvane \u2014 LBA2 line 3: "),
              "the restart shows the last scene")
        check(tuple(again.main_geometry()[2:]) == (1100, 770),
              "the window has the size it was left at")
        again.on_window(MAIN_WINDOW, lambda w: again.run("xdotool", "windowsize", w, "1000",
                                                         "700"))
        again.wait_for(lambda: tuple(again.main_geometry()[2:]) == (1000, 700), 30,
                       "the window at 1000x700")
        again.move(LBA2_LIST[0] + 100, LBA2_LIST[1] + 100)
        again.settle()
        restored, _ = again.views("after-restart")
        check(again.differing(left, restored) == 0,
              "the restart shows it as it was left, levels 0-20 (%d pixels differ)"
              % again.differing(left, restored))
    finally:
        again.close()

    with open(os.path.join(state_dir, "brickvane", "state"), "wb") as f:
        f.write(b"\\x00\\xff garbage\\n")
    broken = Session(s.args, s.case + "-garbage", env_extra={"XDG_STATE_HOME": state_dir})
    try:
        broken.wait_builds(2)
        errors = [l for l in broken.errors().splitlines() if "state file" in l]
        check(len(errors) == 1 and "ignoring" in errors[0],
              "a garbage state file is ignored with one line on standard error: %s" % errors)
        check(broken.main_title().strip().startswith("Brickvane \u2014 LBA1 line 1: "),
              "and the viewer starts as on a first run")
    finally:
        broken.close()


CASES = {
    "window": case_window,
    "lists": case_lists,
    "camera": case_camera,
    "export": case_export,
    "switching": case_switching,
    "missing_archives": case_missing_archives,
    "keys": case_keys,
    "tooltips": case_tooltips,
    "cutaway": case_cutaway,
    "pick": case_pick,
    "frame": case_frame,
    "idle": case_idle,
    # The same with as many renderer threads as llvmpipe takes by default on a large machine.
    "idle_many_threads": idle_cpu,
    "state": case_state,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    parser.add_argument("--viewer", required=True)
    parser.add_argument("--demo", required=True, help="directory holding the demo data/")
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--export-tool")
    parser.add_argument("--probe", help="the label probe, to check message box texts")
    parser.add_argument("--largest-line", help="GAME:LINE of the largest demo scene")
    parser.add_argument("--pick-data", help="writes the hand-built scene of the pick case")
    args = parser.parse_args()
    for name in ("viewer", "demo", "artifacts", "export_tool", "probe", "pick_data"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    env = {"BRICKVANE_GL_AUDIT": "1"} if args.case == "switching" else None
    if args.case == "idle_many_threads":
        env = {"LP_NUM_THREADS": "16"}
    data = None
    places = None
    if args.case == "pick":
        data = tempfile.mkdtemp(prefix="brickvane-pick-data-")
        places = pick_positions(args, data)
    try:
        session = Session(args, args.case, env, lba1_archives=args.case != "missing_archives",
                          data=data, viewer_args=[] if args.case == "tooltips" else None)
        session.places = places
    except Failure as failure:
        print("FAILED: %s" % failure, flush=True)
        return 1
    try:
        CASES[args.case](session)
    except Failure as failure:
        print("FAILED: %s" % failure, flush=True)
        print("viewer errors (last lines):\n" + "\n".join(session.errors().splitlines()[-20:]),
              flush=True)
        return 1
    finally:
        session.close()
        if data:
            shutil.rmtree(data, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
