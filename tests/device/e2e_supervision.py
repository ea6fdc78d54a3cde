"""The started firmware in normal mode supervises the unit on its 250 ms tick:
the reference lock, the controller temperature with the RF switched off on
overheat, and the levelling of the ALC loop, each seen in STAT:QUES:COND? over
the LAN socket while the simulated module's control file changes what the
boards read."""

import time
import unittest

import kxfw

UNIT = "100-030000000-0001"
LEVELLING, OVERHEAT, UNLOCKED = 8, 16, 32
# The controller's temperature sensor: sixteenths of a degree, shifted left by 3.
T_25, T_55, T_61 = "0x0C80", "0x1B80", "0x1E80"


class Supervision(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fw = kxfw.Firmware(args=[], sn=UNIT)
        cls.fw.__enter__()
        cls.sock = cls.fw.connect()

    @classmethod
    def tearDownClass(cls):
        cls.sock.close()
        cls.fw.stop()
        cls.fw.close()

    def setUp(self):
        self.control(tc77=T_25)
        self.ask("*RST;*CLS")
        self.assertTrue(kxfw.wait_for(lambda: self.ques() & (OVERHEAT | UNLOCKED | LEVELLING) == 0, 6.0),
                        self.ques())

    def control(self, **keys):
        """The control file with these keys, every other key at its default."""
        text = "".join("%s=%s\n" % (k.replace("_", "."), v) for k, v in keys.items())
        kxfw.write_bus_control(self.fw, text)

    def ask(self, text):
        return kxfw.query(self.sock, text + ";*OPC?")

    def ques(self):
        return int(kxfw.query(self.sock, "STAT:QUES:COND?"))

    def no_error(self):
        self.assertEqual(kxfw.query(self.sock, "SYST:ERR?"), '0,"No error"')

    def test_unlocked_external_reference_sets_its_bit_within_a_second_and_a_half(self):
        self.control(tc77=T_25, pin_E017=0)
        self.ask("ROSC:SOUR EXT")
        start = time.monotonic()
        self.assertTrue(kxfw.wait_for(lambda: self.ques() & UNLOCKED, 1.5), self.ques())
        self.assertLess(time.monotonic() - start, 1.6)
        self.no_error()

        self.control(tc77=T_25, pin_E017=1)
        self.assertTrue(kxfw.wait_for(lambda: self.ques() & UNLOCKED == 0, 1.5), self.ques())
        self.control(tc77=T_25, pin_E017=0)
        self.ask("ROSC:SOUR INT")
        # The internal oscillator needs no lock.
        self.assertTrue(kxfw.wait_for(lambda: self.ques() & UNLOCKED == 0, 1.5), self.ques())

    def test_overheat_switches_the_rf_off_and_it_stays_off_after_cooling(self):
        self.ask("OUTP ON")
        self.assertEqual(kxfw.query(self.sock, "OUTP?"), "1")
        self.control(tc77=T_61)
        # The temperature is read every 16 ticks.
        self.assertTrue(kxfw.wait_for(lambda: self.ques() & OVERHEAT, 6.0), self.ques())
        self.assertEqual(kxfw.query(self.sock, "OUTP?"), "0")

        self.control(tc77=T_55)
        self.assertTrue(kxfw.wait_for(lambda: self.ques() & OVERHEAT == 0, 6.0), self.ques())
        self.assertEqual(kxfw.query(self.sock, "OUTP?"), "0")
        self.no_error()

    def test_detector_above_its_range_with_rf_on_sets_the_levelling_bit(self):
        self.control(tc77=T_25, ad7940=16000)
        time.sleep(0.5)
        self.assertEqual(self.ques() & LEVELLING, 0, "RF is off after *RST")
        self.ask("OUTP ON")
        self.assertTrue(kxfw.wait_for(lambda: self.ques() & LEVELLING, 1.5), self.ques())
        self.ask("OUTP OFF")
        self.assertTrue(kxfw.wait_for(lambda: self.ques() & LEVELLING == 0, 1.5), self.ques())
        self.control(tc77=T_25)
        self.no_error()


if __name__ == "__main__":
    unittest.main(verbosity=2)
