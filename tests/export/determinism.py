#!/usr/bin/env python3
"""Same input, same bytes, however busy the machine is.

Exports the scenes once quietly on one thread, then again and again with several jobs while
other processes keep every core busy, and compares every file's SHA-256 with the quiet
export's. A parallel encoder whose output depends on which thread ran which part, or on
when, shows up here as a file that differs in one run out of many; a quiet machine hides it.

The first differing file of each kind is kept under --artifacts with the quiet one, so the
difference can be looked at afterwards.
"""
import argparse
import hashlib
import multiprocessing
import os
import shutil
import subprocess
import sys
import tempfile


def burn(stop):
    x = 0
    while not stop.is_set():
        for _ in range(100000):
            x = (x * 1103515245 + 12345) & 0x7FFFFFFF


def digests(directory):
    out = {}
    for name in sorted(os.listdir(directory)):
        h = hashlib.sha256()
        with open(os.path.join(directory, name), "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
        out[name] = h.hexdigest()
    return out


def export(args, fmt, jobs, out):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    cmd = [args.exporter, "--root", args.demo, "--out", out, "-j", str(jobs), "--format", fmt,
           args.game] + args.lines
    r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed ({r.returncode}): {r.stderr}")
    return digests(out)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--exporter", required=True)
    p.add_argument("--demo", required=True)
    p.add_argument("--scratch", default=os.environ.get("BRICKVANE_TEST_TMP", tempfile.gettempdir()))
    p.add_argument("--artifacts")
    p.add_argument("--runs", type=int,
                   default=int(os.environ.get("BRICKVANE_DETERMINISM_RUNS", "3")))
    p.add_argument("--jobs", type=int, default=8)
    p.add_argument("--formats", default="glb,obj-indexed")
    p.add_argument("--game", default="lba2")
    p.add_argument("lines", nargs="*", default=["all"])
    args = p.parse_args()

    os.makedirs(args.scratch, exist_ok=True)
    work = tempfile.mkdtemp(prefix="determinism.", dir=args.scratch)
    stop = multiprocessing.Event()
    burners = []
    failures = 0
    try:
        for fmt in args.formats.split(","):
            quiet_dir = os.path.join(work, fmt + ".quiet")
            quiet = export(args, fmt, 1, quiet_dir)
            # Twice as many busy processes as cores: the exporter's threads are then taken
            # off their cores at any moment, not only between scenes.
            stop.clear()
            burners = [multiprocessing.Process(target=burn, args=(stop,), daemon=True)
                       for _ in range(2 * (os.cpu_count() or 1))]
            for b in burners:
                b.start()
            kept = False
            for run in range(1, args.runs + 1):
                loaded = export(args, fmt, args.jobs, os.path.join(work, fmt + ".loaded"))
                if loaded.keys() != quiet.keys():
                    print(f"{fmt} run {run}: other files: {sorted(loaded.keys() ^ quiet.keys())}")
                    failures += 1
                    continue
                differ = [n for n in quiet if quiet[n] != loaded[n]]
                if differ:
                    failures += 1
                    print(f"{fmt} run {run}: {len(differ)} of {len(quiet)} files differ: "
                          + ", ".join(differ[:10]))
                    if args.artifacts and not kept:
                        keep = os.path.join(args.artifacts, "determinism", fmt)
                        os.makedirs(keep, exist_ok=True)
                        for n in differ[:3]:
                            shutil.copy(os.path.join(work, fmt + ".loaded", n),
                                        os.path.join(keep, "loaded-" + n))
                            shutil.copy(os.path.join(quiet_dir, n), os.path.join(keep, "quiet-" + n))
                        kept = True
                else:
                    print(f"{fmt} run {run}: {len(quiet)} files, all equal")
                sys.stdout.flush()
            stop.set()
            for b in burners:
                b.join()
            burners = []
    finally:
        stop.set()
        for b in burners:
            b.join()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"{failures} loaded exports differ from the quiet one")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
