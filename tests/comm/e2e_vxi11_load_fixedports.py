"""The VXI-11 server under writes longer than its links take at once, with
pyvisa-py as the client: answered whole, and a write that cannot go on ends
with its error and leaves the server usable."""

import time
import unittest

import pyvisa

import kxfw
import kxvxi11


class Vxi11LongWrites(kxvxi11.Vxi11Case):
    FIRMWARE = {"args": []}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with cls.fw.connect() as s:
            cls.idn = kxfw.query(s, "*IDN?")

    def assert_usable(self):
        second = self.open()
        try:
            self.assertEqual(second.query("*IDN?"), self.idn)
        finally:
            second.close()

    def test_long_writes_are_answered_whole(self):
        for units in (200, 1000):
            with self.subTest(units=units):
                r = self.open()
                try:
                    t0 = time.monotonic()
                    r.write_raw(b"*IDN?;" * units + b"\n")
                    self.assertEqual(r.read(), ";".join([self.idn] * units))
                    self.assertLess(time.monotonic() - t0, 5.0)
                    self.assertEqual(r.query("SYST:ERR:ALL?"), '0,"No error"')
                    self.assert_usable()
                finally:
                    r.close()

    def test_write_that_cannot_go_on_ends_with_its_error(self):
        # Far more answers than the server keeps for a client that reads only
        # after its write.
        r = self.open(timeout_ms=1500)
        try:
            t0 = time.monotonic()
            with self.assertRaises(pyvisa.errors.VisaIOError):
                r.write_raw(b"*IDN?;" * 40000 + b"\n")
            self.assertLess(time.monotonic() - t0, 30.0)
            r.clear()
        finally:
            r.close()
        self.assert_usable()
        with self.fw.connect() as s:
            self.assertEqual(kxfw.query(s, "*IDN?"), self.idn)


if __name__ == "__main__":
    unittest.main()
