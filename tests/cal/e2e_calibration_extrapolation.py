"""Level settings outside the calibration table's frequency points on a started
instrument: below the first point the ALC setpoint is extrapolated from the
first two points, and a result below 0 stays at 0 instead of wrapping round to
a word that drives the ALC DAC to full scale."""

import unittest

import kxfw

CAL = "/korvane/dev/calibration.csv"
ALC_DAC = 67

# Points at 2.0 and 2.3 GHz; power points -20 and 0 dBm. Per power point the
# step attenuator A, step attenuator B and ALC setpoint rows: at -10 dBm the
# setpoints are 1000 at 2.0 GHz and 3000 at 2.3 GHz.
TABLE = [
    "32512;0;2000000000;2300000000",
    "0;-200;0;0", "0;0;0;0", "0;0;500;2500",
    "0;0;0;0", "0;0;0;0", "0;0;1500;3500",
    "32515;0;16;16",
]


def dac_word(setpoint):
    """The ALC DAC's data as the trace shows it: least significant byte first."""
    return "%02X%02X" % (setpoint & 0xFF, setpoint >> 8)


class BelowTheFirstPoint(kxfw.SessionCase):

    @classmethod
    def setUpClass(cls):
        cls.fw = kxfw.Firmware(args=[])
        cls.fw.make_root()
        with open(cls.fw.path(CAL), "wb") as f:
            f.write("".join(line + "\r\n" for line in TABLE).encode())
        cls.fw.start()
        cls.s = cls.SESSION(cls.fw)

    def test_the_setpoint_stays_in_the_word(self):
        self.assertEqual(self.s.run("POW -10"), 0)
        cases = [
            ("2 GHz", 1000),
            ("2.3 GHz", 3000),
            ("2.15 GHz", 2000),
            ("1.85 GHz", 0),     # exactly 0
            ("1.8 GHz", 0),      # -333
            ("1.5 GHz", 0),
            ("100 MHz", 0),
        ]
        for frequency, setpoint in cases:
            with self.subTest(frequency):
                err, trace = self.s.traced("FREQ %s" % frequency)
                self.assertEqual(err, 0)
                self.assertEqual(self.s.ask("DIAG:ALC:SETP?"), str(setpoint))
                words = [e["data"] for e in trace.entries(addr=ALC_DAC)]
                self.assertEqual(words[-1:], [dac_word(setpoint)])


if __name__ == "__main__":
    unittest.main()
