#!/usr/bin/env python3
"""The command lines of the three programs, run as a user runs them.

Every bad command line exits 2 with one line on standard error, "<program>: <fault>. Try
'<program> --help'.", prints nothing on standard output and writes nothing: each runs in an
empty working directory that must stay empty. Good ones (--help, --version, the window
toolkit's own options) exit 0. The viewer runs without a display, so a command line it
wrongly accepted would fail to open its window instead of exiting 2.

usage: command_lines.py [--viewer PATH] --exporter PATH --demo-data PATH
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

BAD = {
    "viewer": [
        ["--bogus"], ["-V"], ["--data"], ["--data="], ["--out"], ["maps"], ["--help=x"],
        ["--version=2"], ["-geometry"], ["-geometry", "huge"], ["-d", ":1"],
        ["-geometry", "10x10", "--bogus"],
    ],
    "exporter": [
        [], ["--bogus", "lba1", "1"], ["-V"], ["lba1"], ["lba3", "1"], ["lba1", "0"],
        ["lba1", "135"], ["lba1", "4-2"], ["lba1", "-3"], ["-j", "0", "lba1", "1"],
        ["-j"], ["--format", "gltf", "lba1", "1"], ["--format"], ["--list"],
        ["--list", "lba1", "3"], ["--root", "", "lba1", "1"], ["--out=", "lba1", "1"],
    ],
    "demo-data": [
        [], ["-V"], ["--bogus"], ["--version=1"], ["a", "b"], [""], ["--"], ["x", "-x"],
    ],
}

# The toolkit's own options in the forms its reader takes: with --version the viewer exits
# before it opens a window, after the whole command line has been read.
TOOLKIT_FORMS = [
    ["-geometry", "1400x980"], ["-geom", "10x10+5+5"], ["-g", "10x10"], ["-display", ":1"],
    ["-di", ":1"], ["-title", "a title"], ["-ti", "t"], ["-name", "cls"], ["-iconic"],
    ["-scheme", "plastic"], ["-s", "gtk+"], ["-bg", "red"], ["-background", "#102030"],
    ["-fg", "white"], ["-bg2", "blue"], ["-kbd"], ["-nokbd"], ["-dnd"], ["-nodnd"],
    ["-tooltips"], ["-notooltips"],
]

failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what)
    if not ok:
        failures.append(what)


def run(program, words, cwd):
    env = dict(os.environ, DISPLAY="")
    return subprocess.run([program] + words, cwd=cwd, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, env=env, timeout=60)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--viewer")
    ap.add_argument("--exporter", required=True)
    ap.add_argument("--demo-data", required=True)
    args = ap.parse_args()
    programs = {"exporter": args.exporter, "demo-data": args.demo_data}
    if args.viewer:
        programs["viewer"] = args.viewer

    scratch = tempfile.mkdtemp(prefix="brickvane-command-lines-")
    try:
        for kind, program in programs.items():
            name = os.path.basename(program)
            for words in BAD[kind]:
                cwd = tempfile.mkdtemp(dir=scratch)
                done = run(program, words, cwd)
                what = "%s %s" % (name, words)
                check(done.returncode == 2, "%s exits 2 (got %d)" % (what, done.returncode))
                lines = done.stderr.splitlines(keepends=True)
                check(len(lines) == 1 and lines[0].startswith(name + ": ") and
                      lines[0].endswith(". Try '%s --help'.\n" % name),
                      "%s: one usage line on stderr, got %r" % (what, done.stderr))
                check(done.stdout == "", "%s: nothing on stdout, got %r" % (what, done.stdout))
                check(os.listdir(cwd) == [], "%s writes nothing, left %s" %
                      (what, os.listdir(cwd)))

            for words in (["--version"], ["--help"]):
                cwd = tempfile.mkdtemp(dir=scratch)
                done = run(program, words, cwd)
                check(done.returncode == 0 and done.stderr == "" and os.listdir(cwd) == [],
                      "%s %s exits 0, writes nothing" % (name, words))
                first = done.stdout.splitlines()[0] if done.stdout else ""
                want = name + " " if words == ["--version"] else "Usage: " + name + " "
                check(first.startswith(want), "%s %s starts %r: %r" % (name, words, want, first))

        if "viewer" in programs:
            for words in TOOLKIT_FORMS:
                done = run(programs["viewer"], words + ["--version"], scratch)
                check(done.returncode == 0 and done.stdout.startswith("brickvane "),
                      "the toolkit option %s passes (%d, %r)" %
                      (words, done.returncode, done.stderr))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
