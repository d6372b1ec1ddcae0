#!/usr/bin/env python3
"""The batch exporter interrupted while it writes: SIGTERM, SIGINT and SIGHUP at several
moments, and SIGKILL.

For every case the exporter writes a run of LBA1 scenes with two workers into an empty
directory and receives the signal after the given delay. Then:
  - every file under a final name is byte-identical to the same scene's complete export;
  - after SIGTERM, SIGINT and SIGHUP no temporary is left, and the exporter ended by that
    signal (a shell shows 143, 130, 129), or it had finished before the signal came;
  - after SIGKILL temporaries may remain (nothing can remove them), but only as hidden
    ".<name>.XXXXXX.tmp" files, never under a final name.

Exit status 0: passed, 1: failed.
"""
import argparse
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from viewer_harness import split_name_lines  # noqa: E402

TEMPORARY = re.compile(r"^\..+\.[A-Za-z0-9]{6}\.tmp$")
LINES = list(range(1, 21))

# (signal, delay in seconds)
CASES = [
    (signal.SIGTERM, 0.05),
    (signal.SIGTERM, 0.1),
    (signal.SIGTERM, 0.2),
    (signal.SIGTERM, 0.4),
    (signal.SIGINT, 0.1),
    (signal.SIGHUP, 0.2),
    (signal.SIGKILL, 0.1),
]


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)
    print("ok: " + what)


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def read_names(path, count):
    with open(path, "rb") as f:
        lines, _ = split_name_lines(f.read(), count)
    return [l.split(b"\0")[0][:99].decode("latin-1") for l in lines]


class Reference:
    """Digests of complete exports, made for a line only when a case needs it, so that the
    disk never holds more than a few scenes at once."""

    def __init__(self, args, scratch):
        self.args = args
        self.dir = os.path.join(scratch, "reference")
        self.digests = {}
        names = read_names(os.path.join(args.demo, "data", "map", "lba1", "names.txt"), 134)
        self.line_of = {}
        for line in LINES:
            base = names[line - 1].replace("/", "_") or "unnamed"
            for ext in (".obj", ".mtl", ".tga"):
                self.line_of[base + ext] = line

    def digest(self, name):
        if name not in self.digests:
            line = self.line_of.get(name)
            if line is None:
                raise Failure("%r is no file of the exported lines" % name)
            shutil.rmtree(self.dir, ignore_errors=True)
            done = subprocess.run([self.args.exporter, "--root", self.args.demo, "--out",
                                   self.dir, "lba1", str(line)], capture_output=True, text=True)
            if done.returncode != 0:
                raise Failure("the reference export of line %d failed: %s" % (line, done.stderr))
            for f in os.listdir(self.dir):
                self.digests[f] = digest(os.path.join(self.dir, f))
            shutil.rmtree(self.dir, ignore_errors=True)
        return self.digests[name]


def run_case(args, reference, scratch, sig, delay):
    label = "%s at %.2f s" % (signal.Signals(sig).name, delay)
    print("--- " + label, flush=True)
    out = os.path.join(scratch, "out")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    proc = subprocess.Popen([args.exporter, "--root", args.demo, "--out", out, "-j", "2",
                             "lba1"] + [str(l) for l in LINES],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    time.sleep(delay)
    interrupted = proc.poll() is None
    if interrupted:
        proc.send_signal(sig)
    _, err = proc.communicate(timeout=300)
    err = err.decode("latin-1")
    status = proc.returncode
    # It may have ended on its own between the poll and the signal.
    finished = status == 0
    check(status == -sig or finished,
          "%s: the exporter ends by the signal or had finished (status %d)" % (label, status))
    reported = "interrupted by %s" % signal.Signals(sig).name in err
    if sig != signal.SIGKILL and status == -sig and not reported:
        # A signal may come while the program is still being loaded, before it can take
        # signals; then it must have had no chance to write anything.
        check(os.listdir(out) == [],
              "%s: ended before it could take the signal, and wrote nothing" % label)
    elif sig != signal.SIGKILL and status == -sig:
        check(reported, "%s: the interruption is reported" % label)

    files = sorted(os.listdir(out))
    temporaries = [f for f in files if TEMPORARY.match(f)]
    finals = [f for f in files if f not in temporaries]
    if sig == signal.SIGKILL:
        check(all(f.startswith(".") for f in temporaries),
              "%s: what is left unfinished is hidden temporaries (%d)" % (label, len(temporaries)))
    else:
        check(temporaries == [], "%s: no temporary is left (%s)" % (label, temporaries))
    for f in finals:
        check(reference.digest(f) == digest(os.path.join(out, f)),
              "%s: %s is byte-identical to a complete export" % (label, f))
    if finished:
        check(len(finals) == 3 * len(LINES), "%s: a finished run wrote every file" % label)
    shutil.rmtree(out, ignore_errors=True)
    return status == -sig


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--exporter", required=True)
    p.add_argument("--demo", required=True)
    args = p.parse_args()
    scratch = tempfile.mkdtemp(prefix="brickvane-interrupt-")
    try:
        reference = Reference(args, scratch)
        interrupted = [run_case(args, reference, scratch, sig, delay) for sig, delay in CASES]
        print("interrupted while writing: %d of %d cases" % (sum(interrupted), len(CASES)))
        check(any(interrupted), "at least one run was still writing when its signal came")
    except Failure as e:
        print("FAILED: " + str(e), flush=True)
        return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
