"""AM, FM, PM, pulse modulation and the LF output of the started firmware in
normal mode, over the LAN socket: limits by carrier and option, the PM status
bit, the enum forms, the bus words of a change, and a unit without modulation
hardware."""

import unittest

import kxfw

UNIT = "100-000000200-0001"
UNIT_WIDEBAND = "100-000000206-0001"
UNIT_NO_MODULATION = "100-00000000A-0001"

SYNTHESIZER_SLAVES = range(0, 8)
IOUPDATE = 257


class Session(kxfw.Session):
    def run(self, command):
        """Sends a command and waits for it; the error it left and the bus
        entries it added."""
        err, added = self.traced(command)
        return err, added.entries()


class Started(kxfw.SessionCase):
    SN = UNIT
    SESSION = Session

    def setUp(self):
        self.assertEqual(self.s.run("*RST")[0], 0)
        self.s.run("*CLS")

    def test_fm_deviation_limit_follows_the_carrier(self):
        s = self.s
        for carrier, limit in (("100 MHz", "5000000.000000000"), ("300 MHz", "12500000.000000000"),
                               ("1 GHz", "25000000.000000000"), ("2 GHz", "50000000.000000000"),
                               ("6 GHz", "100000000.000000000")):
            self.assertEqual(s.run("FREQ " + carrier)[0], 0, carrier)
            self.assertEqual(s.ask("FM:DEV? MAX"), limit, carrier)
        self.assertEqual(s.ask("PM:DEV? MAX"), "80.000000000")
        self.assertEqual(s.ask("FM:INT:FREQ? MAX"), "800000.000000000")
        self.assertEqual(s.ask("PM:INT:FREQ? MAX"), "800000.000000000")

    def test_synthesizer_defaults_and_a_deviation_in_kilohertz(self):
        s = self.s
        self.assertEqual(s.ask("FM:DEV?"), "1000.000000000")
        self.assertEqual(s.ask("FM:INT:FREQ?"), "400.000000000")
        self.assertEqual(s.ask("PM:INT:FREQ?"), "400.000000000")
        self.assertEqual(s.ask("PM:DEV?"), "2.404800000")
        self.assertEqual(s.run("FM:DEV 10 kHz")[0], 0)
        self.assertEqual(s.ask("FM:DEV?"), "10000.000000000")

    def test_fm_on_sends_the_synthesizer_words_then_the_io_update(self):
        err, entries = self.s.run("FM:STAT ON")
        self.assertEqual(err, 0)
        addrs = [int(e["addr"]) for e in entries]
        self.assertTrue(any(a in SYNTHESIZER_SLAVES for a in addrs), addrs)
        self.assertEqual(addrs[-1], IOUPDATE, addrs)
        self.assertEqual(self.s.ask("FM:STAT?"), "1")
        # PM is refused while FM is on and stays off.
        self.assertEqual(self.s.run("PM:STAT ON")[0], -221)
        self.assertEqual(self.s.ask("PM:STAT?"), "0")
        self.assertEqual(self.s.run("FM:STAT OFF")[0], 0)

    def test_internal_pm_beyond_the_guaranteed_deviation_is_questionable(self):
        s = self.s
        s.run("FREQ 1 GHz")
        s.run("PM:SOUR INT")
        s.run("PM:DEV 30")
        self.assertEqual(s.run("PM:STAT ON")[0], 0)
        self.assertEqual(s.ask("STAT:QUES:MOD:COND?"), "2")
        s.run("PM:DEV 10")
        self.assertEqual(s.ask("STAT:QUES:MOD:COND?"), "0")
        # External PM never sets it.
        s.run("PM:SOUR EXT")
        s.run("PM:DEV 80")
        self.assertEqual(s.ask("STAT:QUES:MOD:COND?"), "0")
        self.assertEqual(s.error(), 0)

    def test_am_switch_on_ends_with_the_highpass_on(self):
        s = self.s
        self.assertEqual(s.run("AM:HPAS HIGH")[0], 0)
        self.assertEqual(s.ask("AM:HPAS?"), "HIGH")
        err, entries = s.run("AM:STAT 1")
        self.assertEqual(err, 0)
        self.assertTrue(any(e.get("name") == "AD5432" for e in entries), entries)
        self.assertEqual(s.ask("AM:STAT?"), "1")
        self.assertEqual(s.ask("AM:HPAS?"), "LOW")
        self.assertEqual(s.run("AM:DEPT 50 PCT")[0], 0)
        self.assertEqual(s.ask("AM:DEPT?"), "0.500000000")
        self.assertEqual(s.run("AM:STAT 0")[0], 0)
        self.assertEqual(s.ask("AM:STAT?"), "0")

    def test_internal_am_keeps_the_lf_generator_frequency(self):
        s = self.s
        self.assertEqual(s.run("LFO:FREQ 1 kHz")[0], 0)
        self.assertEqual(s.ask("LFO:STAT?"), "0")
        self.assertEqual(s.run("AM:STAT ON")[0], 0)
        # Back at its own frequency after the 10 kHz of the switch-on, and on.
        self.assertEqual(s.ask("LFO:FREQ?"), "1000.00000000000000000000")
        self.assertEqual(s.ask("AM:INT:FREQ?"), "1000.00000000000000000000")
        self.assertEqual(s.ask("LFO:STAT?"), "1")
        self.assertEqual(s.ask("LFO:SOUR?"), "LFGenerator")
        self.assertEqual(s.run("AM:INT:SHAP TRI")[0], 0)
        self.assertEqual(s.ask("LFO:SHAP?"), "TRI")
        # An amplitude of 0 is accepted; the depth is still stored.
        self.assertEqual(s.run("LFO:AMPL 0")[0], 0)
        self.assertEqual(s.run("AM:DEPT 40 PCT")[0], 0)
        self.assertEqual(s.ask("AM:DEPT?"), "0.400000000")
        self.assertEqual(s.run("AM:STAT OFF")[0], 0)
        self.assertEqual(s.ask("LFO:STAT?"), "0")

    def test_lf_output_leaves(self):
        s = self.s
        self.assertEqual(s.run("LFO:SOUR XYZ")[0], 0)
        s.sock.sendall(b"LFO:SOUR? 1\n")
        self.assertEqual(kxfw.LineReader(s.sock).line(), "LFGenerator")
        self.assertEqual(s.error(), -108)
        self.assertEqual(s.run("LFO:SHAP SQU")[0], 0)
        self.assertEqual(s.ask("LFO:SHAP?"), "SQU")
        self.assertEqual(s.ask("LFO:AMPL?"), "2.500000000")
        self.assertEqual(s.run("LFO:SHAP XYZ")[0], 0)
        self.assertEqual(s.ask("LFO:SHAP?"), "SQU")
        self.assertEqual(s.run("LFO:STAT ON")[0], 0)
        self.assertEqual(s.ask("LFO:STAT?"), "1")
        self.assertEqual(s.run("LFO:STAT MAYBE")[0], -224)

    def test_enum_forms(self):
        s = self.s
        for command, err in (("AM:SOUR XYZ", -113), ("AM:SOUR", -113), ("FM:INT:SHAP", -109),
                             ("PULM:POL XYZ", 0), ("LFO:SHAP XYZ", 0), ("PULM:MOD XYZ", 0),
                             ("FM:AMPL 1", -113)):
            self.assertEqual(s.run(command)[0], err, command)

    def test_pulse_count_infinite(self):
        self.assertEqual(self.s.run("PULM:COUN INF")[0], 0)
        self.assertEqual(self.s.ask("PULM:COUN?"), "INF")


class Wideband(unittest.TestCase):
    def test_internal_rate_limit(self):
        with kxfw.Firmware(args=[], sn=UNIT_WIDEBAND) as fw:
            s = Session(fw)
            self.assertEqual(s.ask("FM:INT:FREQ? MAX"), "20000000.000000000")
            self.assertEqual(s.ask("PM:INT:FREQ? MAX"), "20000000.000000000")
            s.close()
            fw.stop()


class WithoutModulationHardware(unittest.TestCase):
    def test_modulation_leaves_are_undefined(self):
        with kxfw.Firmware(args=[], sn=UNIT_NO_MODULATION) as fw:
            s = Session(fw)
            for query in ("AM:STAT?", "FM:DEV?", "PULM:STAT?", "PM:STAT?"):
                s.sock.sendall(query.encode() + b"\n")
                self.assertEqual(s.ask("SYST:ERR?"), '-113,"Undefined header"', query)
            # The direct ones run the default.
            self.assertEqual(s.ask("AM:HPAS?"), "HIGH")
            s.close()
            fw.stop()


if __name__ == "__main__":
    unittest.main()
