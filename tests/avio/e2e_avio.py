"""The started firmware's avionics modulation and function output over the LAN
socket: the ILS depth coupling and tests, the SPI-timer pages and requests of
a playing modulator in both word modes, the restart on a level change, the
conflicts, the FS unit's ident settings, and the LF output with the trigger
output line."""

import unittest

import kxfw

UNIT_N = "100-030400001-0001"       # output board 1F: 16-bit words
UNIT_WORD1 = "100-030500001-0001"   # output board 1G/1H: 3-byte DAC frames
UNIT_F = "100-040400001-0001"       # option FS with the ident
UNIT_OLD = "100-000400001-0001"     # controller older than 1E


def pages(trace):
    return [(int(r["a"]), int(r["b"]), int(r["c"])) for r in trace.requests("E030")]


def timer_ops(trace):
    return [op for op in trace.ops() if op in ("E02A", "E02B", "E02C", "E02D", "E030", "E06E", "E06F")]


def starts(trace):
    return [r["words"] for r in trace.requests("E02C")]


class Started(kxfw.SessionCase):
    SN = UNIT_N
    SESSION = kxfw.TracedSession

    def setUp(self):
        self.assertEqual(self.s.run("*RST")[0], 0)


class UnitN(Started):
    def test_ddm_keeps_the_sdm_and_the_tests(self):
        s = self.s
        self.assertEqual(s.run("ILS:LOC:DDM 0.00015")[0], 0)
        self.assertEqual(s.ask("ILS:LOC:AM0?"), "0.122500000")
        self.assertEqual(s.ask("ILS:LOC:AM1?"), "0.277500000")
        self.assertEqual(s.ask("ILS:LOC:SDM?"), "0.400000000")
        self.assertEqual(s.run("ILS:GS:TEST UP")[0], 0)
        self.assertEqual(s.ask("ILS:GS:AM1?"), "0.487500000")
        self.assertEqual(s.run("VOR:TEST 2")[0], 0)
        self.assertEqual(s.ask("VOR:FM:IND?"), "17.000000000")
        self.assertEqual(s.run("VOR:TEST?")[0], -113)
        for ident in ("ILS:LOC:IDEN?", "ILS:GS:IDEN ABC", "VOR:IDEN:STAT ON", "VOR:IDEN:DEPT?"):
            self.assertEqual(s.run(ident)[0], -113, ident)

    def test_localizer_plays_two_pages_and_stops(self):
        s = self.s
        err, t = s.run("ILS:LOC ON")
        self.assertEqual(err, 0)
        self.assertEqual(pages(t), [(256, 0, 0), (88, 256, 0)])
        ops = timer_ops(t)
        self.assertEqual(ops[-3:], ["E06F", "E02A", "E02C"])
        self.assertEqual(starts(t), ["67,2,0,0,0,2,344,12800,78"])
        self.assertEqual(s.ask("ILS:LOC?"), "1")
        err, t = s.run("ILS:LOC OFF")
        self.assertEqual(err, 0)
        self.assertEqual(timer_ops(t)[:3], ["E02D", "E02B", "E06E"])
        self.assertEqual(starts(t), [])

    def test_vor_plays_back_to_back(self):
        err, t = self.s.run("VOR ON")
        self.assertEqual(err, 0)
        self.assertEqual(pages(t), [(256, 256 * k, 0) for k in range(20)] + [(224, 5120, 0)])
        self.assertEqual(starts(t), ["67,2,0,0,0,2,5344,0,78"])
        self.assertEqual(self.s.run("VOR OFF")[0], 0)

    def test_a_level_change_restarts_the_period(self):
        s = self.s
        self.assertEqual(s.run("ILS:LOC ON")[0], 0)
        err, t = s.run("POW -5")
        self.assertEqual(err, 0)
        ops = timer_ops(t)
        self.assertIn("E02D", ops)
        self.assertLess(ops.index("E02D"), ops.index("E030"))
        self.assertEqual(pages(t), [(256, 0, 0), (88, 256, 0)])
        self.assertEqual(starts(t), ["67,2,0,0,0,2,344,12800,78"])
        self.assertEqual(s.run("ILS:LOC OFF")[0], 0)

    def test_a_reset_stops_the_playback_and_frees_the_memory_first(self):
        s = self.s
        self.assertEqual(s.run("ILS:LOC ON")[0], 0)
        err, t = s.run("*RST")
        self.assertEqual(err, 0)
        ops = [op for op in t.ops() if op in ("E02D", "E02E", "E02F")]
        self.assertEqual(ops, ["E02D", "E02F", "E02E"])
        self.assertEqual(s.ask("ILS:LOC?"), "0")
        err, t = s.run("ILS:LOC ON")
        self.assertEqual(starts(t), ["67,2,0,0,0,2,344,12800,78"])
        self.assertEqual(s.run("ILS:LOC OFF")[0], 0)

    def test_conflicts(self):
        s = self.s
        self.assertEqual(s.run("ILS:LOC ON")[0], 0)
        err, t = s.run("VOR ON")
        self.assertEqual(err, -221)
        self.assertEqual(pages(t), [])
        self.assertEqual(s.ask("VOR?"), "0")
        self.assertEqual(s.run("ILS:LOC OFF")[0], 0)
        self.assertEqual(s.run("FREQ:MODE SWE")[0], 0)
        self.assertEqual(s.run("ILS:GS ON")[0], -221)
        self.assertEqual(s.ask("ILS:GS?"), "0")
        self.assertEqual(s.run("FREQ:MODE FIX")[0], 0)

    def test_a_refused_sweep_or_list_start_leaves_the_playback_alone(self):
        s = self.s
        for start in ("FREQ:MODE LIST", "POW:MODE LIST", "FREQ:MODE LIST;:POW:MODE LIST", "FREQ:MODE SWE",
                      "POW:MODE SWE", "PHAS:MODE SWE"):
            with self.subTest(start=start):
                self.assertEqual(s.run("ILS:LOC ON")[0], 0)
                err, t = s.run(start)
                self.assertEqual(err, -221)
                self.assertEqual(timer_ops(t), [])
                self.assertEqual([(int(e["addr"]), int(e["value"])) for e in t.entries(addr=268)], [])
                self.assertEqual(s.ask("FREQ:MODE?;:POW:MODE?;:PHAS:MODE?;:ILS:LOC?"), "FIX;FIX;FIX;1")
                # The next modulator setting plays the new period.
                err, t = s.run("ILS:LOC:DDM 0.00015")
                self.assertEqual(err, 0)
                self.assertEqual(starts(t), ["67,2,0,0,0,2,344,12800,78"])
                self.assertEqual(s.ask("ILS:LOC?"), "1")
                self.assertEqual(s.run("ILS:LOC OFF;:ILS:LOC:DDM 0")[0], 0)


class WordMode1(Started):
    SN = UNIT_WORD1

    def test_vor_frames_of_three_bytes(self):
        err, t = self.s.run("VOR ON")
        self.assertEqual(err, 0)
        self.assertEqual(pages(t), [(256, 256 * k, 3) for k in range(28)] + [(203, 7168, 3)])
        self.assertEqual(starts(t), ["67,2,1,0,0,2,7371,0,78"])


class UnitF(Started):
    SN = UNIT_F

    def test_ident_settings_and_no_playback(self):
        s = self.s
        self.assertEqual(s.ask("ILS:LOC:IDEN?").strip('"'), "KRVN")
        self.assertEqual(s.run("ILS:LOC:IDEN AB")[0], 0)
        self.assertEqual(s.ask("ILS:LOC:IDEN?").strip('"'), "AB")
        self.assertEqual(s.run("ILS:LOC:IDEN ABCDE")[0], -224)
        self.assertEqual(s.ask("ILS:LOC:IDEN?").strip('"'), "AB")
        self.assertEqual(s.run('ILS:LOC:IDEN "ABC"')[0], 0)
        self.assertEqual(s.ask("ILS:LOC:IDEN?").strip('"'), "ABC")
        self.assertEqual(s.ask("ILS:LOC:IDEN:STAT?"), "1")
        err, t = s.run("ILS:LOC ON")
        self.assertEqual(err, -241)
        self.assertEqual(s.ask("ILS:LOC?"), "1")
        self.assertEqual(starts(t), [])


def line_values(trace):
    return [int(r["value"]) for r in trace.requests("E0AB")]


class LfOutput(Started):
    SN = UNIT_N

    def test_defaults_amplitude_shape_and_range(self):
        s = self.s
        self.assertEqual(s.ask("LFO:FREQ?"), "400.00000000000000000000")
        self.assertEqual(s.ask("LFO:AMPL?"), "1.000000000")
        self.assertEqual(s.ask("LFO:SHAP?"), "SINE")
        self.assertEqual(s.ask("LFO:SOUR?"), "LFGenerator")
        self.assertEqual(s.ask("LFO:STAT?"), "0")
        err, t = s.run("LFO:AMPL 2.0")
        self.assertEqual(err, 0)
        self.assertEqual(s.ask("LFO:AMPL?"), "1.799999952")
        self.assertEqual(t.entries(addr=245), [])
        err, t = s.run("LFO:STAT ON")
        self.assertEqual(err, 0)
        self.assertEqual([e["data"] for e in t.entries(addr=245)][-1:], ["C81C"])
        self.assertEqual(s.run("LFO:SHAP SQU")[0], 0)
        self.assertEqual(s.ask("LFO:AMPL?"), "2.500000000")
        self.assertEqual(s.run("LFO:FREQ 1 Hz")[0], 0)
        self.assertEqual(s.ask("LFO:FREQ?"), "10.00000000000000000000")
        self.assertEqual(s.run("LFO:FREQ 9 MHz")[0], 0)
        self.assertEqual(s.ask("LFO:FREQ?"), "5000000.00000000000000000000")

    def test_sources_set_the_trigger_output_line_first(self):
        steps = [("LFO:SOUR TRIG", [4]), ("TRIG:OUTP:MODE VAL", [256]), ("TRIG:OUTP:POL INV", [320]),
                 ("TRIG:OUTP:POL NORM", [256]), ("TRIG:OUTP:MODE GATE", [32]), ("TRIG:OUTP:MODE POIN", [8]),
                 ("LFO:SOUR HIGH", [2]), ("TRIG:OUTP:POL INV", []), ("LFO:SOUR TRIG", [72])]
        for command, values in steps:
            err, t = self.s.run(command)
            self.assertEqual(err, 0, command)
            self.assertEqual(line_values(t), values, command)
        self.assertEqual(self.s.run("TRIG:OUTP:POL NORM")[0], 0)


class OldController(Started):
    SN = UNIT_OLD

    def test_no_user_dac_source(self):
        self.assertEqual(self.s.run("LFO:SOUR DAC")[0], -241)
        self.assertEqual(self.s.ask("LFO:SOUR?"), "LFGenerator")


if __name__ == "__main__":
    unittest.main()
