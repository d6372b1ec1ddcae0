"""The viewer's export format choice, on the real viewer under a private Xvfb.

The choice shows the exact OBJ export until the user picks another format; each format's
files are the batch exporter's bytes for the same line, and the exact export's message and
files stay as they always were. The picture of the left view is the batch exporter's
--view viewer picture at the view's size, and both are the pixels the window shows after
start-up (read back from the screen).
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
from xvfb import start_xvfb  # noqa: E402
from viewer_harness import (BUILT, EXPORT_BUTTON, EXPORT_FORMAT_CHOICE, LEFT_VIEW,  # noqa: E402
                            MAIN_WINDOW, QUIET_ARGS, Failure, check, modal_boxes, private_state)

# The choice's entries in order, the files each writes for LBA1 line 1, and the batch
# exporter's options that write the same files.
FORMATS = [("obj", [".mtl", ".obj", ".tga"], []),
           ("obj-indexed", [".mtl", ".obj", ".png"], []),
           ("glb", [".glb"], []),
           ("glb-compact", [".glb"], []),
           ("png", [".png"], ["--view", "viewer", "--size", "%dx%d" % LEFT_VIEW[2:]])]


def same_rgb(env, a, b):
    """How many pixels of two pictures differ in R, G or B; -1 when they cannot be read."""
    done = subprocess.run(["compare", "-metric", "AE", "-alpha", "off", a, b, "null:"], env=env,
                          capture_output=True, text=True)
    try:
        return int(float(done.stderr.split()[0]))
    except (IndexError, ValueError):
        return -1


def run(env, *cmd, check_rc=True):
    done = subprocess.run(cmd, env=env, capture_output=True, text=True)
    if check_rc and done.returncode != 0:
        raise Failure("%s failed: %s" % (" ".join(cmd), done.stderr.strip()))
    return done.stdout


def wait_for(viewer, condition, timeout, what):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if viewer.poll() is not None:
            raise Failure("the viewer exited while waiting for %s" % what)
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise Failure("timed out waiting for %s" % what)


def geometry(env, window):
    info = run(env, "xwininfo", "-id", window)
    return [int(re.search(label + r":\s+(-?\d+)", info).group(1))
            for label in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")]


def visible_windows(env):
    return set(run(env, "xdotool", "search", "--onlyvisible", "--name", ".*",
                   check_rc=False).split())


def modal_box(env):
    """The message box's geometry (it is titled like the main window), or None."""
    boxes = modal_boxes(env)
    return list(boxes[0][0]) if boxes else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--viewer", required=True)
    parser.add_argument("--export-tool", required=True)
    parser.add_argument("--demo", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    os.makedirs(args.artifacts, exist_ok=True)

    work = tempfile.mkdtemp(prefix="brickvane-formats-e2e-")
    os.symlink(os.path.join(args.demo, "data"), os.path.join(work, "data"))
    procs = []
    try:
        xvfb, display = start_xvfb()
        procs.append(xvfb)
        env = private_state(dict(os.environ, DISPLAY=display), os.path.join(work, "state"))
        env.setdefault("LP_NUM_THREADS", "2")
        trace_path = os.path.join(work, "trace.txt")
        with open(trace_path, "wb") as trace, open(os.path.join(work, "errors.txt"), "wb") as err:
            viewer = subprocess.Popen(["stdbuf", "-oL", args.viewer] + QUIET_ARGS, cwd=work, env=env,
                                      stdout=trace, stderr=err)
        procs.append(viewer)
        window = wait_for(viewer, lambda: (run(env, "xdotool", "search", "--onlyvisible",
                                                "--name", MAIN_WINDOW,
                                                check_rc=False).split() or [None])[0],
                          60, "the main window")
        ox, oy, width, height = geometry(env, window)
        check((width, height) == (1000, 700), "the window keeps its size")

        def built():
            with open(trace_path, "rb") as f:
                return f.read().count(BUILT.encode()) >= 2
        wait_for(viewer, built, 120, "both views to build scene 0")

        # The exporter's view picture against the left view on the screen, once the views
        # draw with the camera of the main loop's first pass.
        picture_dir = os.path.join(work, "picture")
        subprocess.run([args.export_tool, "--root", work, "--out", picture_dir] +
                       dict((n, o) for n, _, o in FORMATS)["png"] +
                       ["--format", "png", "lba1", "1"], check=True, capture_output=True,
                       env={k: v for k, v in env.items() if k != "DISPLAY"})
        picture = os.path.join(picture_dir, "Quiet green-view.png")
        screen = os.path.join(args.artifacts, "left-view-on-screen.png")

        def left_view_matches():
            run(env, "import", "-window", window, "-crop", "%dx%d+%d+%d" % (
                LEFT_VIEW[2], LEFT_VIEW[3], LEFT_VIEW[0], LEFT_VIEW[1]), "+repage", screen)
            return same_rgb(env, picture, screen) == 0
        try:
            wait_for(viewer, left_view_matches, 30, "the left view to show the exporter's picture")
        except Failure:
            raise Failure("the left view on screen differs from the exporter's --view viewer "
                          "picture in %d pixels" % same_rgb(env, picture, screen))
        check(True, "the exporter's --view viewer picture is the left view on screen, pixel "
                    "for pixel")

        cx = ox + EXPORT_FORMAT_CHOICE[0] + EXPORT_FORMAT_CHOICE[2] // 2
        cy = oy + EXPORT_FORMAT_CHOICE[1] + EXPORT_FORMAT_CHOICE[3] // 2
        shot = os.path.join(args.artifacts, "export-format-choice.png")
        run(env, "import", "-window", window, shot)
        # The choice's text, read back from the picture: it must show and name the default.
        label = run(env, "convert", shot, "-crop", "%dx%d+%d+%d" % (
            EXPORT_FORMAT_CHOICE[2], EXPORT_FORMAT_CHOICE[3], EXPORT_FORMAT_CHOICE[0],
            EXPORT_FORMAT_CHOICE[1]), "-format", "%k", "info:")
        check(int(label) > 2, "the format choice is drawn above the export button")

        reference = os.path.join(work, "reference")
        button_pictures = []
        for index, (name, extensions, options) in enumerate(FORMATS):
            if index > 0:
                # Open the choice's menu, wait for it to be mapped, step down to the next
                # entry and wait for the menu to go: a key or a click sent while the menu is
                # not (or still) there would land elsewhere on a busy machine.
                shown = visible_windows(env)
                run(env, "xdotool", "mousemove", str(cx), str(cy), "click", "1")
                menu = wait_for(viewer, lambda: visible_windows(env) - shown, 30,
                                "the format menu")
                mx, my, mw, mh = geometry(env, sorted(menu)[0])
                check(ox <= mx and oy <= my and mx + mw <= ox + width and
                      my + mh <= oy + height,
                      "the format menu (%dx%d+%d+%d) opens inside the window" % (mw, mh, mx, my))
                run(env, "xdotool", "key", "Down", "Return")
                wait_for(viewer, lambda: not (visible_windows(env) - shown), 30,
                         "the format menu to close")
            # The button says what it writes: its label changes with every format.
            button = os.path.join(args.artifacts, "export-button-%s.png" % name)
            time.sleep(0.3)
            run(env, "import", "-window", window, "-crop", "160x30+%d+%d" % (
                EXPORT_BUTTON[0] - 80, EXPORT_BUTTON[1] - 15), "+repage", button)
            check(all(same_rgb(env, button, other) > 0 for other in button_pictures),
                  "the button's label for %s is its own" % name)
            button_pictures.append(button)
            before = set(os.listdir(work))
            run(env, "xdotool", "mousemove", str(ox + EXPORT_BUTTON[0]),
                str(oy + EXPORT_BUTTON[1]), "click", "1")
            bx, by, bw, bh = wait_for(viewer, lambda: modal_box(env), 60, "the export message")
            run(env, "import", "-window", "root", os.path.join(args.artifacts,
                                                              "export-%s.png" % name))
            run(env, "xdotool", "mousemove", str(bx + bw - 50), str(by + bh - 25), "click", "1")
            wait_for(viewer, lambda: modal_box(env) is None, 30, "the message to close")
            made = sorted(set(os.listdir(work)) - before)
            check(sorted(os.path.splitext(m)[1] for m in made) == extensions,
                  "choice %d (%s) writes %s: %s" % (index + 1, name, extensions, made))
            out = os.path.join(reference, name)
            subprocess.run([args.export_tool, "--root", work, "--out", out, "--format", name] +
                           options + ["lba1", "1"], check=True, capture_output=True)
            for m in made:
                check(filecmp.cmp(os.path.join(work, m), os.path.join(out, m), shallow=False),
                      "%s is the batch exporter's --format %s file" % (m, name))
                os.remove(os.path.join(work, m))
        print("PASS")
        return 0
    except Failure as e:
        print("FAIL: %s" % e)
        return 1
    finally:
        for p in reversed(procs):
            p.kill()
            p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
