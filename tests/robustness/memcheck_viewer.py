#!/usr/bin/env python3
"""The viewer under a memory checker, used as a person would: 20 scene switches through the
two lists, one OBJ Export, then the window is closed so that the program ends normally and
the checker reports the heap it left.

  --tool valgrind   memcheck; its log is searched for invalid accesses and definite leaks
                    made by Brickvane's own code (those made inside the system's GL, X11,
                    font and toolkit libraries are counted, not judged)
  --tool asan       a viewer built with AddressSanitizer: any report fails, leaks in the
                    system libraries are suppressed by tests/lsan.supp

Exit status 0 when our code shows no invalid access and no definite leak.
"""
import argparse
import os
import re
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bad_data  # noqa: E402
from viewer_driver import Viewer  # noqa: E402
from bad_data import LBA1_LIST, LBA2_LIST, EXPORT_BUTTON, Failure, check  # noqa: E402

LINE_STEP = 17  # about one list line; any line is a scene switch, so the exact height is moot

# Frames of the allocator or of the memory and string functions the checker replaces, and
# frames of the standard library's templates: they belong to whoever called them.
PASS_THROUGH = re.compile(r"^\s*((malloc|calloc|realloc|free|operator new|operator delete|"
                          r"(mem|str|wcs)\w*)\s*$|(\w+ )?(std::|__gnu_cxx::))")
REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def our_sources():
    names = set()
    for folder in ("app", "view", "scene", "map", "archive", "export", "core", "tools"):
        for root, _, files in os.walk(os.path.join(REPO, folder)):
            names.update(f for f in files if f.endswith((".cpp", ".hpp")))
    return names


SOURCES = our_sources()


def is_ours(frame):
    if "bv::" in frame or "Render_Window" in frame:
        return True
    where = re.search(r"\(([^():]+):\d+\)\s*$", frame)
    return bool(where) and where.group(1) in SOURCES


def function_of(frame):
    """The function's name in a stack line, without its arguments."""
    return re.sub(r"^\s*(at|by) 0x[0-9A-Fa-f]+: ", "", frame).split("(")[0]


def blame_is_ours(stack):
    """A report is ours when the first frame past the allocator, the replaced functions and
    the standard library's templates lies in our own code."""
    for frame in stack:
        if "vgpreload" in frame or PASS_THROUGH.search(function_of(frame)):
            continue
        return is_ours(frame)
    return False


def valgrind_blocks(log):
    """Splits a memcheck log into its reports: (headline, stack lines)."""
    blocks, current = [], None
    for line in log.splitlines():
        body = re.sub(r"^==\d+== ?", "", line)
        if not body.strip():
            if current:
                blocks.append(current)
            current = None
            continue
        if current is None:
            current = (body, [])
        else:
            current[1].append(body)
    if current:
        blocks.append(current)
    return blocks


def judge_valgrind(log):
    invalid = re.compile(r"^(Invalid (read|write|free)|Mismatched free|Conditional jump|"
                         r"Use of uninitialised|Syscall param|Source and destination overlap)")
    ours_invalid, theirs_invalid, ours_leaks, theirs_leaks = [], 0, [], 0
    for head, stack in valgrind_blocks(log):
        if invalid.match(head):
            if blame_is_ours(stack):
                ours_invalid.append((head, stack))
            else:
                theirs_invalid += 1
        elif "definitely lost in loss record" in head:
            if blame_is_ours(stack):
                ours_leaks.append((head, stack))
            else:
                theirs_leaks += 1
    summary = re.findall(r"(definitely|indirectly|possibly) lost: ([\d,]+) bytes", log)
    print("memcheck summary: %s" % ", ".join("%s lost %s bytes" % s for s in summary))
    print("reports outside our code: %d invalid accesses or uses, %d definite leaks" %
          (theirs_invalid, theirs_leaks))
    for head, stack in ours_invalid + ours_leaks:
        print(head + "\n  " + "\n  ".join(stack))
    check(not ours_invalid, "no invalid access or use of uninitialised memory in our code")
    check(not ours_leaks, "no definite leak in our code")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--tool", choices=["valgrind", "asan"], default="valgrind")
    p.add_argument("--viewer", required=True)
    p.add_argument("--demo", required=True)
    p.add_argument("--switches", type=int, default=20)
    p.add_argument("--log", help="where the checker's log is kept")
    args = p.parse_args()
    args.fault, args.mode, args.artifacts = None, "memcheck", None
    signal.signal(signal.SIGTERM, bad_data.stop_on_terminate)

    logs = tempfile.mkdtemp(prefix="brickvane-memcheck-")
    log = os.path.abspath(args.log) if args.log else os.path.join(logs, "checker.log")
    os.makedirs(os.path.dirname(log), exist_ok=True)
    # The sanitizers add the process id to the name: drop what an earlier run left.
    for name in os.listdir(os.path.dirname(log)):
        if name.startswith(os.path.basename(log)):
            os.remove(os.path.join(os.path.dirname(log), name))
    if args.tool == "valgrind":
        wrapper = ["valgrind", "--tool=memcheck", "--leak-check=full",
                   "--show-leak-kinds=definite", "--num-callers=30", "--track-origins=no",
                   "--log-file=" + log]
        env = {"LP_NUM_THREADS": "0"}
        timeout = 1800
    else:
        wrapper = []
        supp = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lsan.supp")
        env = {"ASAN_OPTIONS": "detect_leaks=1:log_path=" + log,
               "LSAN_OPTIONS": "suppressions=%s:print_suppressions=0" % os.path.abspath(supp),
               "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1:log_path=" + log}
        timeout = 600

    data = bad_data.DataSet(args)
    v = None
    started = time.time()
    try:
        v = Viewer(args.viewer, data.dir, wrapper=wrapper, env_extra=env, timeout=timeout)
        v.wait_for(lambda: v.builds() >= 2, timeout, "the start scene")
        print("start scene built after %.0f s" % (time.time() - started), flush=True)
        for i in range(args.switches):
            rect = LBA1_LIST if i % 2 == 0 else LBA2_LIST
            line = (i // 2) % 5
            builds = v.builds()
            v.click(rect[0] + 60, rect[1] + 10 + line * LINE_STEP)
            v.wait_for(lambda: v.builds() >= builds + 2, timeout, "switch %d" % (i + 1))
            print("switch %d done after %.0f s" % (i + 1, time.time() - started), flush=True)
        check(True, "%d scene switches" % args.switches)

        before = set(os.listdir(data.dir))
        v.click(*EXPORT_BUTTON)
        box = v.wait_for(v.modal_box, timeout, "the export message")
        made = set(os.listdir(data.dir)) - before
        check(len(made) == 3, "the export wrote three files: %s" % sorted(made))
        v.close_modal(box, timeout, "the message to close")

        # Ctrl+Q closes the main window, and the program ends as a user ends it.
        v.key_to_main("ctrl+q")
        deadline = time.time() + timeout
        while v.alive() and time.time() < deadline:
            time.sleep(0.5)
        check(not v.alive(), "the viewer ends when its window is closed")
        print("viewer ran %.0f s; exit status %s" % (time.time() - started, v.proc.returncode))
        bad_data.no_sanitizer_report(v.errors(), "the viewer's standard error")

        text = ""
        for name in os.listdir(os.path.dirname(log)):
            if name.startswith(os.path.basename(log)):
                with open(os.path.join(os.path.dirname(log), name), errors="replace") as f:
                    text += f.read()
        if args.tool == "valgrind":
            judge_valgrind(text)
        else:
            bad_data.no_sanitizer_report(text, "the sanitizer log")
            check(v.proc.returncode == 0, "the viewer exits 0")
    except Failure as e:
        print("FAILED: " + str(e), flush=True)
        return 1
    finally:
        if v:
            v.close()
        data.remove()
        if not args.log:
            shutil.rmtree(logs, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
