#!/usr/bin/env python3
"""The manual pages made from the programs' --help texts: each renders with no warning at 80
columns, names every option that the program's --help prints, and is dated by the release
(the changelog's last entry), not by the day it was built.

usage: check_man_pages.py --changelog FILE PAGE.1.gz=PROGRAM...
"""
import gzip
import os
import re
import subprocess
import sys

# An option as --help writes it: a dash or two at the start of a word, then a letter.
OPTION = re.compile(r"(?<![\w-])(--?[a-z][a-z0-9-]*)")


def release_month(changelog):
    """'December 2026' from the changelog's sign-off line, as the pages print a date."""
    with open(changelog, encoding="utf-8") as f:
        signed = [l for l in f if l.startswith(" -- ")][0]
    day = re.search(r"  \w+, (\d+) (\w+) (\d{4})", signed)
    months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
    names = ["January", "February", "March", "April", "May", "June", "July", "August",
             "September", "October", "November", "December"]
    return "%s %s" % (names[months.index(day.group(2))], day.group(3))


def main():
    args = sys.argv[1:]
    month = release_month(args[1]) if args[:1] == ["--changelog"] else None
    failures = 0
    for pair in args[2:] if month else args:
        page, program = pair.split("=", 1)
        name = os.path.basename(program)
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", DISPLAY="")
        help_text = subprocess.run([program, "--help"], capture_output=True, text=True,
                                   env=env, check=True).stdout
        options = sorted(set(OPTION.findall(help_text)))
        shown = subprocess.run(["man", "--warnings", "-l", page], capture_output=True,
                               text=True, env=env)
        if shown.returncode != 0 or shown.stderr:
            print("FAIL  %s: man --warnings gave %d: %s" % (page, shown.returncode,
                                                          shown.stderr.strip()))
            failures += 1
        with gzip.open(page, "rt", encoding="utf-8") as f:
            heading = [l for l in f if l.startswith(".TH ")][0]
        if month and '"%s"' % month not in heading:
            print("FAIL  %s is dated %r, not by the release (%s)" % (page, heading.strip(), month))
            failures += 1
        # A word broken at a line's end ("de-\n fault") is read whole again.
        text = re.sub(r"[\u2010-]\n\s*", "", shown.stdout)
        words = set(OPTION.findall(text))
        missing = [o for o in options if o not in words]
        if missing or not options:
            print("FAIL  %s does not name %s (of %s)" % (page, missing, options))
            failures += 1
        else:
            print("ok    %s renders cleanly and names %s's %d options" %
                  (os.path.basename(page), name, len(options)))
    print("%d failed" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
