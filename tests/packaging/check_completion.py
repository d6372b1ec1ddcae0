#!/usr/bin/env python3
"""The bash completion of the three programs, run by bash with Debian's bash-completion as a
shell runs it on Tab: options, formats, games, directories, and scene lines with their names
from brickvane-export --list.

usage: check_completion.py --script FILE --exporter PATH --demo-data PATH [--viewer PATH]
                           --demo DIR
"""
import argparse
import os
import subprocess
import sys

LIBRARY = "/usr/share/bash-completion/bash_completion"


def complete(script, words, env):
    """COMPREPLY for the command line `words`, completing its last word."""
    quoted = " ".join("'%s'" % w.replace("'", "'\\''") for w in words)
    function = {"brickvane": "_brickvane", "brickvane-export": "_brickvane_export",
                "brickvane-demo-data": "_brickvane_demo_data"}[words[0]]
    body = ('source %s; source "$1"; COMP_WORDS=(%s); COMP_CWORD=%d; '
            'COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}; '
            '%s "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"; '
            'printf "%%s\\n" "${COMPREPLY[@]}"' % (LIBRARY, quoted, len(words) - 1, function))
    done = subprocess.run(["bash", "-c", body, "bash", script], capture_output=True,
                          text=True, env=env, timeout=60)
    return done.returncode, [line for line in done.stdout.splitlines() if line]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--script", required=True)
    ap.add_argument("--exporter", required=True)
    ap.add_argument("--demo-data", required=True)
    ap.add_argument("--viewer")
    ap.add_argument("--demo", required=True)
    args = ap.parse_args()
    # The programs as the completion runs them: by name, from PATH.
    programs = [args.exporter, args.demo_data] + ([args.viewer] if args.viewer else [])
    path = os.pathsep.join(os.path.dirname(os.path.abspath(p)) for p in programs)
    env = dict(os.environ, PATH=path + os.pathsep + os.environ["PATH"], DISPLAY="")
    names = {}
    listed = subprocess.run([args.exporter, "--root", args.demo, "--list", "lba1"],
                            capture_output=True, text=True, check=True).stdout
    for row in listed.splitlines():
        line, _, name = row.split("\t")[:3]
        names[line] = name
    dirs = os.path.join(args.demo, "data", "map")

    cases = [
        (["brickvane-export", "--format", ""], ["glb", "glb-compact", "obj", "obj-indexed", "png"]),
        (["brickvane-export", "--format=obj-"], ["obj-indexed"]),
        (["brickvane-export", "--list", "l"], ["lba1", "lba2"]),
        (["brickvane-export", "--fo"], ["--format"]),
        (["brickvane-export", "-j", "2", ""], ["lba1", "lba2"]),
        (["brickvane-export", "--root", args.demo, "lba1", "12"],
         ["12 " + names["12"]] + ["12%d %s" % (d, names["12%d" % d]) for d in range(10)]),
        (["brickvane-export", "--root", args.demo, "lba1", "134"], ["134"]),
        (["brickvane-export", "--root", args.demo, "lba1", "3", "a"], ["all"]),
        (["brickvane-export", "--root", args.demo, "--list", "lba1", ""], []),
        (["brickvane-export", "--out", dirs + "/lb"], [dirs + "/lba1", dirs + "/lba2"]),
        (["brickvane-demo-data", "--v"], ["--version"]),
        (["brickvane-demo-data", dirs + "/lba"], [dirs + "/lba1", dirs + "/lba2"]),
    ]
    if args.viewer:
        cases += [(["brickvane", "-geo"], ["-geometry"]), (["brickvane", "--d"], ["--data"]),
                  (["brickvane", "-no"], ["-nodnd", "-nokbd", "-notooltips"])]
    failures = 0
    for words, want in cases:
        status, got = complete(args.script, words, env)
        ok = status == 0 and sorted(got) == sorted(want)
        print("%s  %s -> %s" % ("ok  " if ok else "FAIL", words, got if ok else
                                "%s, not %s (status %d)" % (got, want, status)))
        failures += not ok
    print("%d failed" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
