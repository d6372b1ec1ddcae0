#!/usr/bin/env python3
"""The Debian package, built from the build tree as a packager builds it, checked as Debian's
tools and a user see it:

- cpack -G DEB makes brickvane_<version>_<arch>.deb, within its size target;
- lintian reports no error and no warning (its informational tags are printed);
- the package holds the programs, manual pages, completion, icon, desktop entry, licence,
  copyright and changelog, and exactly the files `cmake --install` installs;
- the programs unpacked from it run --version, and stay within their size target;
- desktop-file-validate has nothing to say about the desktop entry, whose Icon= and Exec=
  name files of the package.

usage: check_package.py --build DIR --cpack PATH --version X.Y.Z --scratch DIR [--gui]
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys

failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what)
    if not ok:
        failures.append(what)


def run(*cmd, **kw):
    return subprocess.run(list(cmd), capture_output=True, text=True, **kw)


def tree_files(root):
    """Every file and link under root, as the package names them (./usr/...)."""
    found = set()
    for here, dirs, files in os.walk(root):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(here, d))]:
            found.add("./" + os.path.relpath(os.path.join(here, name), root))
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--cpack", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--scratch", required=True)
    ap.add_argument("--gui", action="store_true")
    args = ap.parse_args()

    shutil.rmtree(args.scratch, ignore_errors=True)
    os.makedirs(args.scratch)
    arch = run("dpkg", "--print-architecture").stdout.strip()
    made = run(args.cpack, "-G", "DEB", "-B", args.scratch, cwd=args.build)
    deb = os.path.join(args.scratch, "brickvane_%s_%s.deb" % (args.version, arch))
    check(made.returncode == 0 and os.path.isfile(deb),
          "cpack -G DEB makes %s\n%s%s" % (os.path.basename(deb), made.stdout[-2000:],
                                          made.stderr[-2000:]))
    if failures:
        return 1
    size = os.path.getsize(deb)
    check(size <= 1_500_000, "the package is %d bytes (at most 1.5 MB)" % size)

    linted = run("lintian", "--pedantic", "--display-info", deb)
    tags = [line for line in linted.stdout.splitlines() if line[:2] in ("E:", "W:", "I:", "P:")]
    for line in tags:
        print("      lintian: " + line)
    bad = [line for line in tags if line[:2] in ("E:", "W:")]
    check(linted.returncode in (0, 1) and not bad and "E:" not in linted.stderr,
          "lintian reports no error and no warning (%d tags in all)" % len(tags))

    listed = run("dpkg-deb", "--contents", deb).stdout
    entries = set()
    for line in listed.splitlines():
        path = line.split(None, 5)[-1].split(" -> ")[0]
        if not path.endswith("/"):
            entries.add(path)
    wanted = ["./usr/bin/brickvane-export", "./usr/bin/brickvane-demo-data",
              "./usr/share/man/man1/brickvane-export.1.gz",
              "./usr/share/man/man1/brickvane-demo-data.1.gz",
              "./usr/share/bash-completion/completions/brickvane",
              "./usr/share/bash-completion/completions/brickvane-export",
              "./usr/share/bash-completion/completions/brickvane-demo-data",
              "./usr/share/doc/brickvane/LICENSE", "./usr/share/doc/brickvane/copyright",
              "./usr/share/doc/brickvane/changelog.gz", "./usr/share/doc/brickvane/README.md"]
    if args.gui:
        wanted += ["./usr/bin/brickvane", "./usr/share/man/man1/brickvane.1.gz",
                   "./usr/share/applications/brickvane.desktop",
                   "./usr/share/icons/hicolor/scalable/apps/brickvane.svg",
                   "./usr/share/icons/hicolor/48x48/apps/brickvane.png"]
    missing = [p for p in wanted if p not in entries]
    check(not missing, "dpkg-deb --contents lists the programs, pages, completion, icon, "
                       "entry and licence (missing: %s)" % missing)

    # What cmake --install puts under /usr is what the package holds.
    installed_root = os.path.join(args.scratch, "installed")
    done = run("cmake", "--install", args.build, "--prefix", "/usr",
               env=dict(os.environ, DESTDIR=installed_root))
    installed = tree_files(installed_root)
    check(done.returncode == 0 and installed == entries,
          "cmake --install installs the package's files (only installed: %s; only packaged: "
          "%s)" % (sorted(installed - entries), sorted(entries - installed)))

    root = os.path.join(args.scratch, "unpacked")
    check(run("dpkg-deb", "-x", deb, root).returncode == 0, "dpkg-deb -x unpacks it")
    programs = sorted(glob.glob(os.path.join(root, "usr/bin/*")))
    total = 0
    for program in programs:
        total += os.path.getsize(program)
        done = run(program, "--version", env=dict(os.environ, DISPLAY=""))
        want = "%s %s\n" % (os.path.basename(program), args.version)
        check(done.returncode == 0 and done.stdout == want,
              "unpacked %s --version prints %r (%r)" % (os.path.basename(program), want,
                                                       done.stdout + done.stderr))
        stripped = run("file", "-b", program).stdout
        check("not stripped" not in stripped, "%s is stripped" % os.path.basename(program))
    check(total <= 2_000_000, "the programs take %d bytes (at most 2 MB)" % total)

    if args.gui:
        entry = os.path.join(root, "usr/share/applications/brickvane.desktop")
        done = run("desktop-file-validate", entry)
        check(done.returncode == 0 and done.stdout + done.stderr == "",
              "desktop-file-validate has nothing to say (%r)" % (done.stdout + done.stderr))
        fields = dict(line.split("=", 1) for line in open(entry, encoding="utf-8")
                      if "=" in line)
        icon = fields.get("Icon", "").strip()
        found = glob.glob(os.path.join(root, "usr/share/icons/hicolor/*/apps", icon + ".*"))
        check(icon != "" and found, "Icon=%s is an installed icon (%d sizes)" %
              (icon, len(found)))
        program = fields.get("Exec", "").split()[0] if fields.get("Exec") else ""
        check(os.path.isfile(os.path.join(root, "usr/bin", program)),
              "Exec=%s is an installed program" % program)

    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
