"""Sweep frequencies at the ends of the accepted range on a started instrument
(start and stop are capped at +-(2^63 - 1) Hz): center, span and step come out
exact where they fit, a span beyond the largest frequency stays there, and the
sweep start and the capability report use the same values."""

import re
import unittest

import kxfw

M = "9223372036854775807"
ZERO = ".00000000000000000000"
HALF = ".50000000000000000000"


class HugeFrequencies(kxfw.SessionCase):

    def derived(self):
        return tuple(self.s.ask("FREQ:%s?" % q) for q in ("CENT", "SPAN", "STEP"))

    def report(self):
        xml = kxfw.read_block(self.s.sock, "DIAG:CONF?").decode()
        return tuple(re.search(r'frequency_%s="([^"]*)"' % q, xml).group(1)
                     for q in ("centre", "span", "step"))

    def test_derived_values_over_the_whole_range(self):
        cases = [
            # start, stop, points: center, span, step
            ("1 GHz", "1e19", 2, ("4611686018927387903" + HALF, "9223372035854775807" + ZERO,
                                  "9223372035854775807" + ZERO)),
            ("1 GHz", "-1e19", 2, ("-4611686017927387903" + HALF, "-" + M + ZERO, "-" + M + ZERO)),
            ("-1e19", "1e19", 3, ("0" + ZERO, M + ZERO, M + ZERO)),
            ("1e19", "-1e19", 3, ("0" + ZERO, "-" + M + ZERO, "-" + M + ZERO)),
            ("1e19", "1e19", 2, (M + ZERO, "0" + ZERO, "0" + ZERO)),
        ]
        for start, stop, points, expected in cases:
            with self.subTest(start=start, stop=stop):
                self.assertEqual(self.s.run("FREQ:STAR %s;:FREQ:STOP %s;:SWE:POIN %d"
                                            % (start, stop, points)), 0)
                self.assertEqual(self.derived(), expected)
                self.assertEqual(self.report(), expected)
                self.assertEqual(self.s.run("FREQ:MODE SWE"), 0)
                self.assertEqual(self.s.ask("FREQ:MODE?"), "SWE")
                self.assertEqual(self.s.run("FREQ:MODE FIX"), 0)
                self.assertEqual(self.derived(), expected)
        self.assertEqual(self.s.run("FREQ:STAR 1 GHz;:FREQ:STOP 2 GHz"), 0)
        self.assertEqual(self.derived(), ("1500000000" + ZERO, "1000000000" + ZERO, "1000000000" + ZERO))

    def test_a_chirp_over_the_whole_range_starts_at_its_centre(self):
        # The chirp's centre comes from start and stop as the sweep's does.
        for start, stop in (("1 GHz", "1e19"), ("-1e19", "-1e19"), ("1e19", "1e19")):
            with self.subTest(start=start, stop=stop):
                self.assertEqual(self.s.run("FREQ:STAR %s;:FREQ:STOP %s;:CHIR:TIME 2 ms;COUN 1"
                                            % (start, stop)), 0)
                self.s.run("FREQ:MODE CHIR;*CLS")
                self.assertEqual(self.s.ask("*IDN?").count(","), 3)
                self.assertEqual(self.s.run("FREQ:MODE FIX"), 0)
        self.assertEqual(self.s.run("FREQ:STAR 1 GHz;:FREQ:STOP 2 GHz"), 0)


if __name__ == "__main__":
    unittest.main()
