"""The SOURce frequency, level, ALC, attenuation, phase and reference-oscillator
commands on the started instrument (normal mode) over the LAN socket: values and
their texts, clamping to each model's limits, parameter errors, the step
attenuator of each kind by level and by hand, the ALC controls, the sweep's
derived values, the reference oscillator with its stored tuning, the reset, and
the bursts that a frequency and a level setting leave in the bus trace."""

import os
import struct
import unittest

import kxfw

DEFAULT = "100-000000200-0001"      # TIVAR6010, PE2
MODEL_2010 = "150-000000200-0001"
MODEL_4010 = "160-000000200-0001"
OPTION_8K = "100-00000020G-0001"
PE1 = "100-000000100-0001"
PE3 = "100-000000300-0001"
PE4 = "100-000000400-0001"
NO_PE = "100-000000000-0001"
MUTE = 268
SYNTHESIZER_SLAVES = range(0, 8)    # the synthesizer board's chips and shift registers


def hz(text):
    """A frequency answer as an integer number of Hz (the fraction must be 0)."""
    whole, frac = text.split(".")
    assert frac == "0" * 20, text
    return int(whole)


class Session(kxfw.Session):
    def bursts(self, command):
        """The error a command left and the I/O blocks (0xE033) it sent, each as
        its list of entries."""
        err, trace = self.traced(command)
        blocks = {r["seq"]: [] for r in trace.requests("E033")}
        for e in trace.entries():
            blocks.setdefault(e["seq"].split(".")[0], []).append(e)
        return err, [blocks[seq] for seq in sorted(blocks, key=int)]


class Unit(kxfw.SessionCase):
    """One started instrument per class; every test starts from *RST."""
    SN = DEFAULT
    SESSION = Session

    def setUp(self):
        self.assertEqual(self.s.run("*RST"), 0)

    def assertRuns(self, command, error=0):
        self.assertEqual(self.s.run(command), error, command)


class DefaultUnit(Unit):
    def test_frequency_and_its_exact_texts(self):
        s = self.s
        self.assertRuns("FREQ 1 GHz")
        self.assertEqual(s.ask("FREQ?"), "1000000000.00000000000000000000")
        self.assertEqual(s.ask("FREQ:CW?"), "1000000000.00000000000000000000")
        for command, answer in [("FREQ 1000000.25", "1000000.25000000000000000000"),
                                ("FREQ:CW 100.5 MHz", "100500000.00000000000000000000"),
                                ("SOUR:FREQ:FIX 1.0000000005 GHz", "1000000000.50000000000000000000"),
                                ("SOUR1:FREQ 2.000000000125e9", "2000000000.12500000000000000000")]:
            self.assertRuns(command)
            self.assertEqual(s.ask("FREQ?"), answer, command)

    def test_frequency_clamped_to_the_limits_without_error(self):
        s = self.s
        self.assertRuns("FREQ 10 GHz")
        self.assertEqual(hz(s.ask("FREQ?")), 6200000000)
        self.assertRuns("FREQ 1 Hz")
        self.assertEqual(hz(s.ask("FREQ?")), 9000)
        self.assertEqual(hz(s.ask("FREQ? MAX")), 6200000000)
        self.assertEqual(hz(s.ask("FREQ? MIN")), 9000)

    def test_bad_parameters(self):
        s = self.s
        self.assertRuns("FREQ 1 GHz")
        for command, error in [("FREQ 10 MHZZ", -131), ("FREQ 1.5e3e2", -224), ("FREQ", -109),
                               ("FREQ 1 GHz,2 GHz", -108), ("SOUR2:FREQ 2 GHz", -113),
                               ("POW 1 dBq", -131), ("POW", -109), ("POW 1,2", -108)]:
            self.assertRuns(command, error)
        self.assertEqual(s.ask("FREQ?"), "1000000000.00000000000000000000")
        self.assertEqual(s.ask("POW?"), "0.000000")

    def test_level_set_query_clamp_and_limits(self):
        s = self.s
        self.assertRuns("POW -10")
        self.assertEqual(s.ask("POW?"), "-10.000000")
        self.assertRuns("POW:LEV:IMM:AMPL -12.5")
        self.assertEqual(s.ask("POW?"), "-12.500000")
        self.assertRuns("POW 30")
        self.assertEqual(s.ask("POW?"), "25.000000")
        self.assertRuns("POW -200")
        self.assertEqual(s.ask("POW?"), "-140.000000")
        self.assertEqual(s.ask("POW? MAX"), "25.000000")
        self.assertEqual(s.ask("POW:ATT? MAX"), "110.000000")
        self.assertEqual(s.ask("POW:ATT? MIN"), "0.000000")
        self.assertEqual(s.ask("POW:ATT:LIST?"), ",".join("%d.000000" % (10 * k) for k in range(12)))
        self.assertEqual(s.ask("POW:ATT:AUTO:CROS?"), "0")
        self.assertRuns("POW:CENT?", -113)

    def test_joined_answers(self):
        self.assertEqual(self.s.ask("FREQ 1 GHz;FREQ?;:POW -5;POW?;:ROSC:SOUR?"),
                         "1000000000.00000000000000000000;-5.000000;INT")

    def test_stage_by_level_and_by_hand(self):
        s = self.s
        for level, attenuation in [(-25, 20), (-5, 0), (-120, 110), (-100, 100), (-8, 10)]:
            self.assertRuns("POW %d" % level)
            self.assertEqual(s.ask("POW:ATT?"), "%d.000000" % attenuation, level)
        self.assertEqual(s.ask("POW:ATT:AUTO?"), "1")
        # By hand, to the nearest section count; the level no longer moves it.
        self.assertRuns("POW:ATT 25")
        self.assertEqual(s.ask("POW:ATT:AUTO?"), "0")
        self.assertEqual(s.ask("POW:ATT?"), "30.000000")
        self.assertRuns("POW -100")
        self.assertEqual(s.ask("POW:ATT?"), "30.000000")
        self.assertRuns("POW:ATT 500")
        self.assertEqual(s.ask("POW:ATT?"), "110.000000")
        self.assertRuns("POW:ATT:AUTO ON")
        self.assertEqual(s.ask("POW:ATT?"), "100.000000")

    def test_alc_controls(self):
        s = self.s
        self.assertEqual(s.ask("POW:ALC?"), "1")
        self.assertRuns("POW:ALC OFF")
        self.assertEqual(s.ask("POW:ALC:STAT?"), "0")
        self.assertRuns("POW:ALC ON")
        self.assertEqual(s.ask("POW:ALC?"), "1")
        self.assertRuns("POW:ALC:HOLD ON")
        self.assertEqual(s.ask("POW:ALC:HOLD?"), "1")
        self.assertEqual(s.ask("POW:ALC:HOLD:AUTO?"), "0")
        self.assertRuns("POW:ALC:HOLD:AUTO ON")
        self.assertEqual(s.ask("POW:ALC:HOLD:AUTO?"), "1")
        self.assertEqual(s.ask("POW:ALC:HOLD?"), "0")
        self.assertRuns("POW:ALC:BWID LOW")
        self.assertEqual(s.ask("POW:ALC:BWID?"), "LOW")
        self.assertEqual(s.ask("POW:ALC:BWID:AUTO?"), "0")
        self.assertRuns("POW:ALC:BAND HIGH")
        self.assertEqual(s.ask("POW:ALC:BAND?"), "HIGH")
        self.assertRuns("POW:ALC:BWID MED", -224)
        self.assertRuns("POW:ALC:BWID:AUTO ON")
        self.assertEqual(s.ask("POW:ALC:BWID:AUTO?"), "1")
        self.assertEqual(s.ask("POW:ALC:CONT?"), "INT")
        self.assertRuns("POW:ALC:CONT FPGA", -113)
        self.assertRuns("POW:ALC:SEAR ONCE")
        self.assertRuns("POW:ALC:SEAR ON", -113)

    def test_alc_hold_delay_limits(self):
        s = self.s
        self.assertEqual(s.ask("POW:ALC:HOLD:DEL? MIN"), "0.000000E+00")
        self.assertEqual(s.ask("POW:ALC:HOLD:DEL? MAX"), "1.000000E+01")
        self.assertRuns("POW:ALC:HOLD:DEL 20")
        self.assertEqual(s.ask("POW:ALC:HOLD:DEL?"), "1.000000E+01")
        self.assertRuns("POW:ALC:HOLD:DEL -1")
        self.assertEqual(s.ask("POW:ALC:HOLD:DEL?"), "0.000000E+00")
        self.assertRuns("POW:ALC:HOLD:DEL 2 ms")
        self.assertEqual(s.ask("POW:ALC:HOLD:DEL?"), "2.000000E-03")

    def test_sweep_derived_values(self):
        s = self.s
        self.assertRuns("FREQ:STAR 1 GHz")
        self.assertRuns("FREQ:STOP 2 GHz")
        self.assertEqual(hz(s.ask("FREQ:CENT?")), 1500000000)
        self.assertEqual(hz(s.ask("FREQ:SPAN?")), 1000000000)
        self.assertRuns("FREQ:CENT 3 GHz")
        self.assertEqual(hz(s.ask("FREQ:STAR?")), 2500000000)
        self.assertEqual(hz(s.ask("FREQ:STOP?")), 3500000000)
        self.assertRuns("POW:STAR -20")
        self.assertRuns("POW:STOP 0")
        self.assertEqual(s.ask("POW:STAR?"), "-20.000000")
        self.assertEqual(s.ask("POW:STOP?"), "0.000000")
        self.assertEqual(s.ask("FREQ:MODE?"), "FIX")
        self.assertEqual(s.ask("POW:MODE?"), "FIX")
        self.assertRuns("FREQ:MODE XYZ")
        self.assertEqual(s.ask("FREQ:MODE?"), "FIX")
        # The fixed setting is not the sweep's.
        self.assertEqual(hz(s.ask("FREQ?")), 100000000)

    def test_phase_and_select(self):
        s = self.s
        self.assertRuns("PHAS 90 deg")
        self.assertEqual(s.ask("PHAS?"), "1.570796327")
        self.assertEqual(s.ask("SEL?"), "1")
        self.assertRuns("SEL 1", -113)
        self.assertRuns("PHAS:MODE", -113)

    def test_reference_oscillator(self):
        s = self.s
        self.assertEqual(s.ask("ROSC:SOUR?"), "INT")
        self.assertEqual(s.ask("ROSC:SOUR:AVAI?"), "0,INT,EXT")
        self.assertEqual(s.ask("ROSC:LOCK?"), "1")
        self.assertRuns("ROSC:SOUR SLAV", -113)
        self.assertRuns("ROSC:SOUR EXT")
        self.assertEqual(s.ask("ROSC:SOUR?"), "EXT")
        self.assertEqual(hz(s.ask("ROSC:EXT:FREQ? MAX")), 250000000)
        self.assertEqual(hz(s.ask("ROSC:EXT:FREQ? MIN")), 0)
        current = s.ask("ROSC:EXT:FREQ?")
        lower, higher = s.ask("ROSC:EXT:FREQ? LOW"), s.ask("ROSC:EXT:FREQ? HIGH")
        self.assertLess(float(lower), float(current))
        self.assertLess(float(current), float(higher))
        self.assertRuns("ROSC:EXT:FREQ 300 MHz")
        self.assertLessEqual(float(s.ask("ROSC:EXT:FREQ?")), 250e6)
        self.assertRuns("ROSC:SOUR INT")
        self.assertRuns("ROSC:OUTP ON")
        self.assertEqual(s.ask("ROSC:OUTP?"), "1")
        self.assertEqual(hz(s.ask("ROSC:OUTP:FREQ?")), 10000000)
        self.assertRuns("ROSC:OUTP OFF")
        self.assertEqual(hz(s.ask("ROSC:OUTP:FREQ?")), 10000000)
        self.assertRuns("ROSC:OUTP:FREQ 10 MHz", -113)
        self.assertRuns("ROSC:INT:STAT ON")
        self.assertEqual(s.ask("ROSC:INT:TUNE? MAX"), "1.000000000")
        self.assertEqual(s.ask("ROSC:INT:TUN? MIN"), "0.000000000")

    def test_reset_back_to_the_defaults(self):
        s = self.s
        for command in ["FREQ 1 GHz", "POW -20", "OUTP ON", "OUTP:BLAN OFF", "POW:ATT 30"]:
            self.assertRuns(command)
        self.assertRuns("*RST")
        self.assertEqual(s.ask("FREQ?"), "100000000.00000000000000000000")
        self.assertEqual(s.ask("POW?"), "0.000000")
        self.assertEqual(s.ask("OUTP?"), "0")
        self.assertEqual(s.ask("OUTP:BLAN?"), "1")
        self.assertEqual(s.ask("POW:ATT:AUTO?"), "1")


class Bursts(Unit):
    """A frequency or level setting leaves in one I/O block; the frequency's mute
    entries follow the output blanking."""

    def test_frequency_settings_with_and_without_blanking(self):
        # From *RST's 100 MHz, blanking on; then blanking off.
        cases = [(None, "FREQ 5 MHz", [1, 2, 1]), (None, "FREQ 1 GHz", [2, 1]),
                 ("OUTP:BLAN OFF", "FREQ 5 MHz", [1]), (None, "FREQ 1 GHz", [])]
        for before, command, mute in cases:
            if before:
                self.assertRuns(before)
            err, blocks = self.s.bursts(command)
            self.assertEqual(err, 0)
            self.assertEqual(len(blocks), 1, command)
            entries = blocks[0]
            self.assertEqual([int(e["value"]) for e in entries if int(e["addr"]) == MUTE], mute, (before, command))
            self.assertTrue(any(int(e["addr"]) in SYNTHESIZER_SLAVES for e in entries), command)

    def test_level_settings_never_touch_the_synthesizer(self):
        for command in ["POW -10", "POW -50", "POW 5", "POW:ATT 40", "POW -20"]:
            err, blocks = self.s.bursts(command)
            self.assertEqual(err, 0)
            self.assertEqual(len(blocks), 1, command)
            addrs = [int(e["addr"]) for e in blocks[0]]
            self.assertFalse([a for a in addrs if a in SYNTHESIZER_SLAVES or a == MUTE], command)


class Models(unittest.TestCase):
    """Each model's limits; values outside them are clamped without error."""

    def test_frequency_limits_of_each_model(self):
        for sn, low, high in [(MODEL_2010, 9000, 2000000000), (MODEL_4010, 9000, 4000000000),
                              (DEFAULT, 9000, 6200000000), (OPTION_8K, 8000, 6200000000)]:
            with kxfw.Firmware(args=[], sn=sn) as fw:
                s = Session(fw)
                self.assertEqual(s.run("FREQ 7 GHz"), 0, sn)
                self.assertEqual(hz(s.ask("FREQ?")), high, sn)
                self.assertEqual(s.run("FREQ 1 kHz"), 0, sn)
                self.assertEqual(hz(s.ask("FREQ?")), low, sn)
                s.close()

    def test_step_attenuators_by_level_and_by_hand(self):
        # (unit, minimum level, maximum attenuation, level -> attenuation, by hand -> attenuation)
        cases = [
            (PE1, "-110.000000", 70, [(-25, 20), (-120, 70), (0, 0)], [(25, 30), (4, 0), (100, 70)]),
            (PE3, "-130.000000", 90, [(-100, 90), (-50, 60), (-20, 30), (0, 0)], [(50, 60), (14, 0), (75, 90)]),
            (PE4, "-130.000000", 90, [(-100, 90), (-45, 60)], [(15, 30)]),
            (NO_PE, "-40.000000", 0, [(-40, 0)], [(30, 0)]),
        ]
        for sn, pmin, amax, by_level, by_hand in cases:
            with kxfw.Firmware(args=[], sn=sn) as fw:
                s = Session(fw)
                self.assertEqual(s.ask("POW? MIN"), pmin, sn)
                self.assertEqual(s.ask("POW:ATT? MAX"), "%d.000000" % amax, sn)
                for level, att in by_level:
                    self.assertEqual(s.run("POW %d" % level), 0)
                    self.assertEqual(s.ask("POW:ATT?"), "%d.000000" % att, (sn, level))
                for value, att in by_hand:
                    self.assertEqual(s.run("POW:ATT %d" % value), 0)
                    self.assertEqual(s.ask("POW:ATT?"), "%d.000000" % att, (sn, value))
                s.close()


class StoredTuning(unittest.TestCase):
    """The reference tuning file is read at start and at *RST; the relative tuning
    is not stored."""

    def test_stored_tuning_at_start_and_after_reset(self):
        fw = kxfw.Firmware(args=[])
        fw.make_root()
        path = fw.path("/korvane/dev/vcotuning")
        with open(path, "wb") as f:
            f.write(struct.pack("<i", 10000))
        try:
            fw.start()
            s = Session(fw)
            self.assertEqual(s.ask("ROSC:INT:TUNE?"), "0.610388818")
            self.assertEqual(s.run("ROSC:INT:TUNE 0.5"), 0)
            self.assertEqual(s.ask("ROSC:INT:TUNE?"), "0.499969481")
            self.assertEqual(s.run("*RST"), 0)
            self.assertEqual(s.ask("ROSC:INT:TUNE?"), "0.610388818")
            with open(path, "rb") as f:
                self.assertEqual(struct.unpack("<i", f.read()), (10000,))
            s.close()
        finally:
            fw.stop()
            fw.close()

    def test_default_tuning_without_a_file(self):
        with kxfw.Firmware(args=[]) as fw:
            s = Session(fw)
            self.assertFalse(os.path.exists(fw.path("/korvane/dev/vcotuning")))
            self.assertEqual(s.ask("ROSC:INT:TUNE?"), "0.499969481")
            s.close()


if __name__ == "__main__":
    unittest.main()
