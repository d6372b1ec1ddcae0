#!/usr/bin/env python3
"""The viewer driver's incremental trace reading, against a file written piece by piece."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from viewer_driver import TraceLog  # noqa: E402

TRACE = ("drawing a frame\n16384>0 liste 1total briques lba_map : 14433The framebuffer uses 8\n"
         "end of rendering\nwheel wheel drawing a frame\nend of rendering\n"
         "total briques lba_map : 12\nend of rendering\n")
MARKERS = ("end of rendering", "total briques lba_map", "wheel ", "drawing a frame")


class TraceLogTest(unittest.TestCase):
    def setUp(self):
        fd, self.path = tempfile.mkstemp(prefix="trace-log-test-")
        os.close(fd)
        self.writer = open(self.path, "w", encoding="latin-1")
        self.addCleanup(os.remove, self.path)
        self.addCleanup(self.writer.close)

    def write(self, text):
        self.writer.write(text)
        self.writer.flush()

    def test_counts_markers_split_at_any_byte(self):
        for cut in range(len(TRACE) + 1):
            with self.subTest(cut=cut):
                self.writer.seek(0)
                self.writer.truncate()
                log = TraceLog(self.path)
                for m in MARKERS:
                    log.count(m)  # tracked from the empty start on
                self.write(TRACE[:cut])
                for m in MARKERS:
                    self.assertEqual(log.count(m), TRACE[:cut].count(m), m)
                self.write(TRACE[cut:])
                for m in MARKERS:
                    self.assertEqual(log.count(m), TRACE.count(m), m)
                self.assertEqual(log.text(), TRACE)
                log.close()

    def test_text_asked_for_late_and_lines_as_they_grow(self):
        log = TraceLog(self.path)
        self.write(TRACE * 3)
        self.assertEqual(log.count("end of rendering"), 9)  # first asked after the writing
        self.write("Brickvane: cannot show scene 1 of LBA2: LBA_BRK.HQR entry 3: bad\n")
        self.assertEqual(log.count("end of rendering"), 9)
        self.write(TRACE)
        self.assertEqual(log.count("end of rendering"), 12)
        self.assertEqual(log.lines_with("cannot show"),
                         ["Brickvane: cannot show scene 1 of LBA2: LBA_BRK.HQR entry 3: bad"])

    def test_file_not_there_yet_reads_as_empty(self):
        log = TraceLog(self.path + "-later")
        self.assertEqual(log.count("end of rendering"), 0)
        with open(self.path + "-later", "w") as f:
            f.write(TRACE)
        self.addCleanup(os.remove, self.path + "-later")
        self.assertEqual(log.count("end of rendering"), 3)
        log.close()


if __name__ == "__main__":
    unittest.main()
