"""The demo unit as ./run.sh prepares it (scripts/make-demo-root.sh --pace 1): its
sweep takes the time its settings say without spinning a core, and the simulated
module's trace file stays within its size limit, rotated once."""

import os
import time
import unittest

import kxfw

SWEEP = "FREQ:STAR 1 GHz;:FREQ:STOP 2 GHz;:SWE:POIN 11;:SWE:DWEL 1 ms;:FREQ:MODE SWE"
DWELL_TICKS = 132096            # 1 ms of the 132.096 MHz point timer
SYNTHESIZER_DDS = 2


def cpu_seconds(pid):
    """User and system time of a process so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cores(fw, seconds):
    """The cores the firmware kept busy over some seconds."""
    c0, t0 = cpu_seconds(fw.proc.pid), time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds(fw.proc.pid) - c0) / (time.monotonic() - t0)


def numbering(text):
    """The numbers of the request and event lines, and the indices of each request's
    entry lines ("<seq>.<i>"), in the order of the lines."""
    lines, entries = [], {}
    for line in text.splitlines():
        head = line.split(" ", 1)[0]
        if "." in head:
            seq, i = head.split(".")
            entries.setdefault(int(seq), []).append(int(i))
        elif line:
            lines.append(int(head))
    return lines, entries


def unbroken(numbers):
    return sorted(set(numbers)) == list(range(min(numbers), max(numbers) + 1))


class PacedDemo(unittest.TestCase):
    def test_a_sweep_of_11_points_of_1_ms_takes_11_ms_a_pass_and_no_core(self):
        with kxfw.Firmware(args=[], pace=1) as fw:
            s = kxfw.Session(fw)
            idle = cores(fw, 1.0)
            mark = kxfw.trace_mark(fw)
            t0 = time.monotonic()
            self.assertEqual(s.run(SWEEP), 0)
            self.assertTrue(kxfw.wait_for(lambda: len(kxfw.trace_since(fw, mark).ticks("transition")) >= 34))
            sweeping = cores(fw, 1.0)
            transitions = kxfw.trace_since(fw, mark).ticks("transition")
            elapsed = time.monotonic() - t0
            self.assertEqual(s.run("FREQ:MODE FIX"), 0)
            s.close()
        gaps = [b - a for a, b in zip(transitions, transitions[1:])]
        self.assertEqual(set(gaps), {DWELL_TICKS})
        # As many milliseconds went by as the points' dwells: three passes at least.
        self.assertGreaterEqual(elapsed, len(gaps) * 1e-3)
        self.assertGreaterEqual(len(transitions), 34)
        self.assertLess(idle, 0.2)
        self.assertLess(sweeping, 0.9)


class BoundedTrace(unittest.TestCase):
    LIMIT = 64 * 1024

    def test_a_sweep_rotates_the_trace_once_at_its_limit(self):
        fw = kxfw.Firmware(args=[], pace=1)
        fw.make_root()
        with open(fw.path(kxfw.BUS_CONTROL), "a") as f:
            f.write("trace.limit=%d\n" % self.LIMIT)
        trace, older = fw.path(kxfw.BUS_TRACE), fw.path(kxfw.BUS_TRACE_OLDER)
        with fw:
            s = kxfw.TracedSession(fw)
            # A reader following the trace across rotations: each setting's
            # synthesizer words, whether the file rotated during it or not.
            words = {}
            rotated_during = 0
            for i in range(200):
                freq = ("1 GHz", "2 GHz")[i % 2]
                before = os.stat(trace).st_ino
                err, t = s.run("FREQ " + freq)
                self.assertEqual(err, 0)
                synthesizer = [e["data"] for e in t.entries(addr=SYNTHESIZER_DDS)]
                self.assertTrue(synthesizer, freq)
                if i >= 4:
                    self.assertEqual(synthesizer, words[freq], "setting %d" % i)
                words[freq] = synthesizer
                if os.stat(trace).st_ino != before:
                    rotated_during += 1
                    if rotated_during == 2:
                        break
            self.assertEqual(rotated_during, 2)
            s.close()

            s = kxfw.Session(fw)
            self.assertEqual(s.run(SWEEP), 0)
            rotations, inode = 0, os.stat(older).st_ino
            deadline = time.monotonic() + 10
            while rotations < 5 and time.monotonic() < deadline:
                for path in (trace, older):
                    try:
                        self.assertLessEqual(os.path.getsize(path), self.LIMIT, path)
                    except FileNotFoundError:
                        pass
                try:
                    now = os.stat(older).st_ino
                except FileNotFoundError:
                    continue
                if now != inode:
                    rotations, inode = rotations + 1, now
                time.sleep(0.002)
            self.assertEqual(s.run("FREQ:MODE FIX"), 0)
            s.close()
            files = sorted(os.listdir(os.path.dirname(trace)))
            with open(older) as f:
                old_text = f.read()
            with open(trace) as f:
                new_text = f.read()
        self.assertGreaterEqual(rotations, 5)
        self.assertEqual(files, ["kx_generic_io.conf", "kx_generic_io.trace", "kx_generic_io.trace.1"])
        self.assertLessEqual(len(old_text), self.LIMIT)
        self.assertLessEqual(len(new_text), self.LIMIT)
        self.assertGreater(len(old_text), self.LIMIT - 4096)
        # The older file ends where the file begins: no line lost, none twice.
        lines, entries = numbering(old_text + new_text)
        self.assertTrue(unbroken(lines), lines)
        self.assertEqual(len(set(lines)), len(lines))
        for seq, indices in entries.items():
            self.assertEqual(indices, list(range(indices[0], indices[0] + len(indices))), seq)

if __name__ == "__main__":
    unittest.main()
