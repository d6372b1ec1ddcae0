#!/usr/bin/env python3
"""Damaged data sets and failing exports, met the way a user meets them.

Each run copies the demo data set into a fresh directory and breaks one thing in it with the
break tool, then runs the batch exporter or the real viewer (on its own Xvfb) on it:

  --mode export  --fault NAME     the exporter reports the broken scene, naming file and
                                  entry, writes nothing for it, exports the other scene and
                                  exits 1
  --mode viewer  --fault NAME     the viewer reports the broken scene once per choice, keeps
                                  drawing, and shows an intact scene chosen afterwards
  --mode export-failure --case C  exports into a directory it may not write, again over an
                                  earlier export with writes failing as on a full disk, or
                                  under scene names holding '/'
  --mode viewer-blocked-export    the viewer's OBJ Export when a directory takes one of the
                                  file names

Exit status 0: passed, 1: failed, 77: skipped (the reason is printed).
"""
import argparse
import hashlib
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from viewer_driver import Viewer  # noqa: E402
from viewer_harness import (EXPORT_BUTTON, LBA1_LIST, LBA2_LIST, LEFT_VIEW, Failure, check,  # noqa: E402
                            split_name_lines)

SANITIZER = re.compile(r"ERROR: (Address|Leak)Sanitizer|runtime error:|SUMMARY: \w+Sanitizer")
SKIP = 77


class Skip(Exception):
    pass


def no_sanitizer_report(text, who):
    found = SANITIZER.search(text)
    check(found is None, "%s gives no sanitizer report%s" %
          (who, "" if found is None else " (found %r)" % found.group(0)))


# --- data sets ----------------------------------------------------------------------------
def read_names(path, count):
    """The list lines as the programs read them: a line ends at CR, the next byte is dropped."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return ["Scene %d" % n for n in range(1, count + 1)]
    lines, text = split_name_lines(data, count)
    if text and len(lines) < count:
        lines.append(text)
    lines = [l.split(b"\0")[0][:99].decode("latin-1") for l in lines]
    return lines + ["Scene %d" % n for n in range(len(lines) + 1, count + 1)]


def base_name(name):
    base = name.replace("/", "_").replace("\0", "_")
    return base or "unnamed"


class DataSet:
    """A private copy of the demo data set, perhaps with one fault put in."""

    def __init__(self, args, fault=None):
        self.dir = tempfile.mkdtemp(prefix="brickvane-bad-")
        try:
            self.prepare(args, fault)
        except BaseException:
            self.remove()
            raise

    def prepare(self, args, fault):
        os.chmod(self.dir, 0o755)
        shutil.copytree(os.path.join(args.demo, "data"), os.path.join(self.dir, "data"))
        self.game, self.scope, self.expect = "lba1", "scene", []
        if fault:
            done = subprocess.run([args.break_tool, fault, self.dir], capture_output=True,
                                  text=True)
            if done.returncode != 0:
                raise Failure("the break tool failed: " + done.stderr.strip())
            for line in done.stdout.splitlines():
                key, _, value = line.partition(" ")
                if key == "game":
                    self.game = value
                elif key == "scope":
                    self.scope = value
                elif key == "expect":
                    self.expect.append(value)
            print("broke %s: %s, %s scope, expecting %s" %
                  (fault, self.game, self.scope, self.expect))
        # As the programs will read them, after the fault.
        self.names = {
            game: read_names(os.path.join(self.dir, "data", "map", game, "names.txt"), count)
            for game, count in (("lba1", 134), ("lba2", 148))
        }

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


# --- the exporter ---------------------------------------------------------------------------
def run_exporter(args, data, out, game, lines, user=None, exporter=None, file_limit=None):
    cmd = [exporter or args.exporter, "--root", data.dir, "--out", out, "-j", "1", game] + \
        [str(l) for l in lines]
    if user is not None:
        cmd = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + cmd

    def limit_file_size():
        # A write past the limit fails (EFBIG) as a write to a full disk does.
        soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
        resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, hard))

    done = subprocess.run(cmd, capture_output=True, text=True, timeout=600,
                          preexec_fn=limit_file_size if file_limit else None)
    print("exporter exit %d, stderr:\n%s" % (done.returncode, done.stderr), flush=True)
    no_sanitizer_report(done.stderr, "the exporter")
    return done


def listing(directory):
    return sorted(os.listdir(directory)) if os.path.isdir(directory) else []


def mode_export(args):
    data = DataSet(args, args.fault)
    try:
        out = os.path.join(data.dir, "out")
        done = run_exporter(args, data, out, data.game, [1, 2])
        if args.fault == "missing-data-dir":
            # Without the game's directory no scene can load: one error, before any scene.
            check(done.returncode == 1, "the exporter exits 1 without the game's data")
            errors = done.stderr.splitlines()
            check(len(errors) == 1 and ("no %s data:" % data.game) in errors[0] and
                  os.path.join("data", "map", data.game) in errors[0],
                  "one error names the missing directory (%s)" % errors)
            check(not os.path.exists(out) or listing(out) == [], "nothing at all is written")
            return
        check(done.returncode == 1, "the exporter exits 1 when a scene failed")
        if data.scope == "data":
            # Every scene needs what is broken: said once for the game, not once per scene.
            report = [l for l in done.stderr.splitlines()
                      if l.startswith("brickvane-export: %s: " % data.game)]
            check(len(report) == 1, "the game's fault is reported once (%s)" % report)
            check(not any(l.startswith(data.game + " line ") for l in done.stderr.splitlines()),
                  "and not once per scene")
        else:
            prefix = "%s line 1 " % data.game
            report = [l for l in done.stderr.splitlines() if l.startswith(prefix)]
            check(len(report) == 1 and ": " in report[0], "line 1 is reported as failed once")
        for text in data.expect:
            check(report and text in report[0], "its error names %r" % text)
        first = base_name(data.names[data.game][0])
        check(not any(f.startswith(first + ".") for f in listing(out)),
              "no file of the failed scene is written")
        if data.scope != "scene":
            check("0 of 2 scenes exported" in done.stderr, "the summary counts both failures")
            check(listing(out) == [], "nothing at all is written")
        else:
            second = base_name(data.names[data.game][1])
            check(all(os.path.isfile(os.path.join(out, second + ext))
                      for ext in (".obj", ".mtl", ".tga")),
                  "the other scene is still exported (%s)" % second)
            check("1 of 2 scenes exported" in done.stderr, "the summary counts one failure")
    finally:
        data.remove()


def mode_export_failure(args):
    data = DataSet(args)
    try:
        name = data.names["lba1"][1]
        base = base_name(name)
        if args.case == "read-only":
            export_read_only(args, data, base)
        elif args.case == "failing-writes":
            export_failing_writes(args, data, base)
        elif args.case == "slash-name":
            export_slash_names(args, data)
        else:
            raise Failure("unknown case " + args.case)
    finally:
        data.remove()


def export_read_only(args, data, base):
    target = os.path.join(data.dir, "read-only")
    os.makedirs(target)
    user = None
    exporter = None
    if os.geteuid() == 0:
        # Root writes through permission bits: run the exporter as an unprivileged user. The
        # build tree may sit where that user cannot reach (under /root, say), so the user runs
        # a copy kept in the data set's directory.
        if shutil.which("setpriv") is None:
            raise Skip("running as root and setpriv is not installed")
        user = 65534
        exporter = os.path.join(data.dir, "bin", os.path.basename(args.exporter))
        os.makedirs(os.path.dirname(exporter))
        shutil.copy2(args.exporter, exporter)
        probe = subprocess.run(["setpriv", "--reuid=%d" % user, "--regid=%d" % user,
                                "--clear-groups", exporter, "--help"],
                               capture_output=True)
        check(probe.returncode == 0, "the exporter runs as uid %d (%s)" %
              (user, probe.stderr.decode(errors="replace").strip()))
        for root, dirs, files in os.walk(data.dir):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
            for f in files:
                os.chmod(os.path.join(root, f), 0o644)
        os.chmod(exporter, 0o755)
    os.chmod(target, 0o555)
    done = run_exporter(args, data, target, "lba1", [2], user=user, exporter=exporter)
    check(done.returncode == 1, "an export into a read-only directory exits 1")
    check(base + ".obj" in done.stderr and "Permission denied" in done.stderr,
          "the error names the file and the reason")
    check(listing(target) == [], "nothing is written")


def digests(directory):
    found = {}
    for f in listing(directory):
        with open(os.path.join(directory, f), "rb") as fh:
            found[f] = hashlib.sha256(fh.read()).hexdigest()
    return found


def export_failing_writes(args, data, base):
    # An earlier export, then the same one again with every write past 1 MiB failing: the
    # OBJ fails, and the earlier three files stay as they were.
    out = os.path.join(data.dir, "out")
    check(run_exporter(args, data, out, "lba1", [2]).returncode == 0, "the first export works")
    earlier = digests(out)
    check(sorted(earlier) == sorted(base + ext for ext in (".obj", ".mtl", ".tga")),
          "it wrote the three files")
    done = run_exporter(args, data, out, "lba1", [2], file_limit=1 << 20)
    check(done.returncode == 1, "the failing export exits 1")
    check(base + ".obj" in done.stderr and "File too large" in done.stderr,
          "the error names %s and the reason" % (base + ".obj"))
    check(digests(out) == earlier,
          "the earlier files are byte-identical and nothing else is left (%s)" % listing(out))


def export_slash_names(args, data):
    names_path = os.path.join(data.dir, "data", "map", "lba1", "names.txt")
    odd = ["../../escape/Old harbour", "/", "/etc/brickvane-test"]
    with open(names_path, "rb") as f:
        original = f.read().split(b"\r\n")
    with open(names_path, "wb") as f:
        f.write(b"\r\n".join([n.encode() for n in odd] + original[len(odd):]))
    # Deep enough that "../../" would still land inside the data set's directory.
    out = os.path.join(data.dir, "a", "b", "out")
    os.makedirs(out)
    done = run_exporter(args, data, out, "lba1", range(1, len(odd) + 1))
    check(done.returncode == 0, "scenes named with '/' export")
    expected = sorted(base_name(n) + ext for n in odd for ext in (".obj", ".mtl", ".tga"))
    check(listing(out) == expected, "every file lands in the target directory: %s" %
          listing(out))
    made = []
    for root, dirs, files in os.walk(data.dir):
        dirs[:] = [d for d in dirs if os.path.join(root, d) != os.path.join(data.dir, "data")]
        made += [os.path.relpath(os.path.join(root, f), data.dir) for f in files]
    check(sorted(made) == [os.path.join("a", "b", "out", f) for f in expected],
          "no file is written anywhere else nearby")
    check(not any(os.path.exists("/etc/brickvane-test" + ext) for ext in (".obj", ".mtl", ".tga")),
          "an absolute scene name writes nothing at its path")
    with open(os.path.join(out, base_name(odd[0]) + ".obj")) as f:
        check("mtllib %s.mtl\n" % base_name(odd[0]) in f.read(),
              "the OBJ file names its material file without a directory")


# --- the viewer ---------------------------------------------------------------------------
def start_viewer(args, cwd):
    return Viewer(args.viewer, cwd, artifacts=args.artifacts, tag=args.fault or args.mode)


def failure_lines(v, text):
    return v.error_lines(text)


def still_drawing(v, what):
    # The views draw only when what they show changes: a cut-away step and back makes each
    # draw twice.
    v.move(LEFT_VIEW[0] + 200, LEFT_VIEW[1] + 200)
    v.settle()
    for key in ("Next", "Prior"):
        frames = v.frames()
        v.key(key)
        v.wait_for(lambda: v.frames() >= frames + 2, v.timeout, "frames " + what)
    check(v.alive(), "the viewer runs and draws " + what)


def choose_first_line(v, list_rect):
    v.click(list_rect[0] + 60, list_rect[1] + 10)


def mode_viewer(args):
    data = DataSet(args, args.fault)
    v = None
    try:
        v = start_viewer(args, data.dir)
        if data.game == "lba1":
            # The start scene is the broken one.
            failed, chooser, other = "cannot show scene 0 of LBA1", LBA1_LIST, LBA2_LIST
        else:
            v.wait_for(lambda: v.builds() >= 2, 300, "the start scene")
            choose_first_line(v, LBA2_LIST)
            failed, chooser, other = "cannot show scene 1 of LBA2", LBA2_LIST, LBA1_LIST
        v.wait_for(lambda: failure_lines(v, failed), 300, "the load error")
        still_drawing(v, "after the failed load")
        lines = failure_lines(v, failed)
        check(len(lines) == 1, "the failure is reported once for both views")
        for text in data.expect:
            check(text in lines[0], "the error names %r" % text)
        builds = v.builds()
        check(data.game != "lba1" or builds == 0, "no scene was built from the broken data")

        # Choosing the broken scene again reports it again; the program goes on.
        choose_first_line(v, chooser)
        v.wait_for(lambda: len(failure_lines(v, failed)) >= 2, 300, "the second load error")
        still_drawing(v, "after choosing the broken scene again")

        # The other game's first scene: it loads, unless the whole data directory is gone.
        choose_first_line(v, other)
        if args.fault == "missing-data-dir":
            v.wait_for(lambda: failure_lines(v, "cannot show scene 1 of LBA2"), 300,
                       "the other game's load error")
        else:
            v.wait_for(lambda: v.builds() >= builds + 2, 300, "the other game's scene")
        still_drawing(v, "after choosing another scene")
        no_sanitizer_report(v.errors(), "the viewer")
    finally:
        if v:
            v.close()
        data.remove()


def mode_viewer_blocked_export(args):
    # An earlier OBJ of the scene, and a directory where the TGA should go: the export fails
    # at the TGA, after the OBJ and MTL were written under temporary names. The scene's name
    # holds a terminal colour sequence and a byte that is not UTF-8; the report shows both
    # escaped.
    data = DataSet(args)
    v = None
    try:
        names_path = os.path.join(data.dir, "data", "map", "lba1", "names.txt")
        with open(names_path, "rb") as f:
            lines = f.read().split(b"\r\n")
        lines[0] = b"\x1b[31mBlocked \x9b"
        with open(names_path, "wb") as f:
            f.write(b"\r\n".join(lines))
        # the file names as the export forms them, as bytes: the name is not UTF-8
        base = os.path.join(os.fsencode(data.dir), b"_[31mBlocked \x9b")
        shown = "_[31mBlocked \\x9b"
        with open(base + b".obj", "wb") as f:
            f.write(b"an earlier export\n")
        os.mkdir(base + b".tga")
        before = listing(data.dir)
        v = start_viewer(args, data.dir)
        v.wait_for(lambda: v.builds() >= 2, 300, "the start scene")
        v.click(*EXPORT_BUTTON)
        box = v.wait_for(v.modal_box, 120, "the export's message")
        failed = failure_lines(v, "The export failed")
        check(len(failed) == 1 and shown + ".tga" in failed[0] and "Is a directory" in failed[0],
              "the failed export is reported, naming the file (escaped) and the reason")
        check("\x9b" not in v.errors() and "\x1b" not in v.errors(),
              "no raw byte of the name reaches standard error")
        check(listing(data.dir) == before, "no export file and no temporary is left behind")
        with open(base + b".obj", "rb") as f:
            check(f.read() == b"an earlier export\n", "the earlier OBJ is left as it was")
        v.close_modal(box, 60, "the message to close")
        still_drawing(v, "after the failed export")
        no_sanitizer_report(v.errors(), "the viewer")
    finally:
        if v:
            v.close()
        data.remove()


def stop_on_terminate(*_):
    # ctest ends a test that runs too long with SIGTERM: unwind, so that the copies of the
    # data set and the X servers are cleaned up.
    sys.exit(1)


def main():
    signal.signal(signal.SIGTERM, stop_on_terminate)
    p = argparse.ArgumentParser()
    p.add_argument("--mode", required=True,
                   choices=["export", "viewer", "export-failure", "viewer-blocked-export"])
    p.add_argument("--fault")
    p.add_argument("--case")
    p.add_argument("--demo", required=True)
    p.add_argument("--break-tool")
    p.add_argument("--exporter")
    p.add_argument("--viewer")
    p.add_argument("--artifacts")
    args = p.parse_args()
    modes = {"export": mode_export, "viewer": mode_viewer,
             "export-failure": mode_export_failure,
             "viewer-blocked-export": mode_viewer_blocked_export}
    try:
        modes[args.mode](args)
    except Skip as e:
        print("skipped: " + str(e))
        return SKIP
    except Failure as e:
        print("FAILED: " + str(e), flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
