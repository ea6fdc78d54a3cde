"""The self test of a started instrument: *TST?, TEST:FAST? and TEST:FULL? with
and without a calibration file, the simulated ALC detector in and out of its
window, and the report sent by TEST:FULL:REP? and DIAG:TEST:REP?."""

import re
import unittest

import kxfw

CAL = "/korvane/dev/calibration.csv"
REPORT = "/media/ram/selftest.txt"

# Two frequency points; -20, 0, 0 and 10 dBm: the repeated 0 dBm starts the
# second gain zone, so three levels in two zones.
THREE_LEVELS = "".join(l + "\r\n" for l in [
    "32512;0;100000000;3000000000",
    "0;-200;2000;2100", "0;0;0;0", "0;0;0;0",
    "0;0;5000;5100", "0;0;0;0", "0;0;0;0",
    "0;0;3000;3100", "0;0;0;0", "0;0;0;0",
    "0;100;6000;6100", "0;0;0;0", "0;0;0;0",
    "32515;0;16;16",
])


def lines_of(text):
    assert text.endswith("\r\n"), repr(text[-20:])
    return text[:-2].split("\r\n")


class Uncalibrated(kxfw.UnitCase):
    ARGS = []

    def test_full_test_passes_with_the_header_temperatures_and_one_source(self):
        with self.fw.connect() as s:
            idn = kxfw.query(s, "*IDN?")
            self.assertEqual(kxfw.query(s, "*TST?", timeout=60), "0")
            self.assertEqual(kxfw.query(s, "SYST:ERR?"), '0,"No error"')
        lines = lines_of(self.fw.read(REPORT))
        self.assertEqual(lines[0], "*TST? selftest report")
        self.assertEqual(lines[1], "1;2")
        self.assertEqual(lines[2], "2;*" + idn)
        self.assertRegex(lines[3], r"^3;[A-Z][a-z]{2} [ 0-9]\d \d{4}, \d\d:\d\d:\d\d$")
        self.assertRegex(lines[4], r"^4;-?\d+;-?\d+$")
        self.assertEqual(lines[5], "5;1;1")
        self.assertEqual(lines[6], "6;1000;15000;300;15000")
        self.assertEqual(lines[7], "7;1")
        self.assertTrue(lines[8].startswith("90;") and "CONT" in lines[8], lines[8])
        self.assertRegex(lines[9], r"^91(;-?\d+\.\d{6})+$")
        self.assertEqual(len(lines[8].split(";")), len(lines[9].split(";")), "a name per value")
        self.assertRegex(lines[10], r"^101;[01];-?\d+\.\d{6};\d+\.\d{6};\d+;0$")
        self.assertEqual(lines[11:], ["999;0"], "no level is tested without a calibration")

    def test_fast_test_stays_up_and_the_report_queries_send_it(self):
        with self.fw.connect() as s:
            self.assertEqual(kxfw.query(s, "TEST:FAST?", timeout=60), "0")
            self.assertTrue(kxfw.query(s, "*IDN?").startswith("Korvane AG,"))
            self.assertEqual(self.fw.read(REPORT), "*TST? selftest report\r\n999;0\r\n")
            expected = self.fw.read(REPORT).encode()
            self.assertEqual(kxfw.read_block(s, "TEST:FULL:REP?"), expected)
            self.assertEqual(kxfw.read_block(s, "DIAG:TEST:REP?"), expected)


class Calibrated(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.fw = kxfw.Firmware(args=[])
        cls.fw.make_root()
        with open(cls.fw.path(CAL), "w") as f:
            f.write(THREE_LEVELS)
        cls.fw.start()

    @classmethod
    def tearDownClass(cls):
        cls.fw.close()

    def detector(self, value):
        kxfw.write_bus_control(self.fw, "ad7940=%d\n" % value)

    def test_fast_test_follows_the_detector_window(self):
        with self.fw.connect() as s:
            self.detector(8000)
            self.assertEqual(kxfw.query(s, "TEST:FAST?", timeout=60), "0")
            self.assertEqual(self.fw.read(REPORT), "*TST? selftest report\r\n999;0\r\n")
            self.detector(16000)
            self.assertEqual(kxfw.query(s, "TEST:FAST?", timeout=60), "-1")
            self.assertEqual(self.fw.read(REPORT), "*TST? selftest report\r\n999;-1\r\n")
            self.detector(8000)

    def test_full_test_writes_a_line_per_point_and_level(self):
        with self.fw.connect() as s:
            self.detector(8000)
            self.assertEqual(kxfw.query(s, "TEST:FULL?", timeout=120), "0")
            lines = lines_of(self.fw.read(REPORT))
            self.assertEqual(lines[4], "4;2;4")
            level = [l.split(";") for l in lines if l.startswith("201;")]
            fm = [l.split(";") for l in lines if l.startswith("211;")]
            # 9 kHz, then 200 MHz steps up to 6.2 GHz; two levels each (10 dBm dropped).
            freqs = [9000.0] + [200e6 * k for k in range(1, 32)]
            self.assertEqual([(float(l[2]), float(l[1])) for l in level],
                             [(f, p) for f in freqs for p in (-20.0, 0.0)])
            fm_freqs = [9000.0 + 200e6 * k for k in range(1, 31)] + [6.2e9]
            self.assertEqual([(float(l[2]), float(l[1])) for l in fm],
                             [(f, p) for f in fm_freqs for p in (-20.0, 0.0)])
            self.assertTrue(all(l[3] == "8000" and l[7] == "0" for l in level + fm))
            self.assertEqual(lines[-1], "999;0")

            self.detector(999)
            self.assertEqual(kxfw.query(s, "TEST:FULL?", timeout=120), "-1")
            lines = lines_of(self.fw.read(REPORT))
            failed = [l for l in lines if re.match(r"^2[01]1;", l) and l.endswith(";1")]
            judged = [l for l in lines if re.match(r"^2[01]1;", l)]
            # At 9 kHz the last level is not judged.
            self.assertEqual(len(failed), len(judged) - 1)
            self.assertIn("201;0.000000;9000.000000;999;0;0;0;0", lines)
            self.assertEqual(lines[-1], "999;-1")
            self.detector(8000)


if __name__ == "__main__":
    unittest.main()
