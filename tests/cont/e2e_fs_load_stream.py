"""A long stream of small commits on the FS FPGA's buffered path keeps the
executor answering; timed, so it runs with the machine to itself."""

import time
import unittest

import kxfw


class BufferedStream(unittest.TestCase):
    def test_a_long_stream_of_small_commits_keeps_the_executor_answering(self):
        # At the lowest frequency a phase change takes some 69,000 steps of a
        # profile write and an update, each a commit of its own on the buffered
        # path; the replayed fuzzing run gave no answer for 10 s.
        fw = kxfw.Firmware(args=[], sn="100-040400001-0001")
        fw.make_root()
        kxfw.write_bus_control(fw, "trace=0\n")
        with fw:
            with fw.connect() as s:
                self.assertEqual(kxfw.query(s, "FREQ 9 kHz;*OPC?"), "1")
                start = time.monotonic()
                self.assertEqual(kxfw.query(s, "PHAS:ADJ 1.5;*OPC?", timeout=30), "1")
                self.assertLess(time.monotonic() - start, 5.0)
                self.assertEqual(kxfw.query(s, "SYST:ERR?"), '0,"No error"')
            self.assertEqual(fw.stop(), 0)


if __name__ == "__main__":
    unittest.main()
