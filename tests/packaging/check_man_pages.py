#!/usr/bin/env python3
"""The manual pages made from the programs' --help texts: each renders with no warning at 80
columns, and names every option that the program's --help prints.

usage: check_man_pages.py PAGE.1.gz=PROGRAM...
"""
import os
import re
import subprocess
import sys

# An option as --help writes it: a dash or two at the start of a word, then a letter.
OPTION = re.compile(r"(?<![\w-])(--?[a-z][a-z0-9-]*)")


def main():
    failures = 0
    for pair in sys.argv[1:]:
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
