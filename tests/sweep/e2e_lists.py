"""Sweep, list, chirp and flatness commands on the started firmware: answers,
the files they leave, the call log of the write window and the simulated
module's timer."""

import os
import unittest

import kxfw

UNIT_N = "100-030400001-0001"
UNIT_F = "100-040400001-0001"   # option FS
UNIT_Z = "100-030400041-0001"   # Zov timing option

NO_ERROR = '0,"No error"'
LIST_DIR = "/korvane/cust/list/"
FLAT_DIR = "/korvane/cust/flatness/"

DEMO_FILE = ("10000000.00000000000000000000;6.000000;1.000000E-02;8.000000E-03\n"
             "20000000.00000000000000000000;4.000000;2.000000E-02;1.600000E-02\n"
             "30000000.00000000000000000000;2.000000;4.000000E-02;3.200000E-02\n"
             "40000000.00000000000000000000;0.000000;8.000000E-02;6.400000E-02\n")


def q(s, text):
    return kxfw.query(s, text)


def errors(s):
    """Every queued error, oldest first."""
    out = []
    while True:
        e = q(s, ":SYST:ERR?")
        if e == NO_ERROR:
            return out
        out.append(int(e.split(",")[0]))


def timer_loads(fw, since=0):
    """(period, dwell) ticks of every constant-timer load after line count since."""
    trace = kxfw.BusTrace("\n".join(kxfw.BusTrace(fw).lines[since:]))
    return [(int(r["period"]), int(r["dwell"])) for r in trace.requests("E06C")]


def trace_len(fw):
    return len(kxfw.BusTrace(fw).lines)


def calls(fw):
    """The write-window and removal lines of the call log (the LAN watcher's
    route queries left out)."""
    lines = (fw.read("/calls.log") or "").splitlines(True)
    return "".join(l for l in lines if l.split()[0] in ("write_kx", "protect_kx", "rm", "sh"))


def clear_calls(fw):
    with open(fw.path("/calls.log"), "w"):
        pass


class SweepListChirpRows(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fw = kxfw.Firmware(args=[], sn=UNIT_N).start()
        cls.s = cls.fw.connect()

    @classmethod
    def tearDownClass(cls):
        cls.s.close()
        cls.fw.close()

    def setUp(self):
        q(self.s, "*RST;*CLS;*OPC?")

    DEFAULTS = [
        ("SWE:COUN?", "INF"), ("SWE:DWEL?", "4.000000E-04"), ("SWE:DEL?", "0.000000E+00"),
        ("SWE:DEL:AUTO?", "0"), ("SWE:POIN?", "2"), ("SWE:TPO?", "4.000000E-04"),
        ("SWE:DIR?", "UP"), ("SWE:SPAC?", "LIN"), ("SWE:SYNC?", "0"), ("SWE:BLAN?", "1"),
        ("SWE:BLAN:INV?", "0"),
        ("LIST:POIN?", "4"), ("LIST:COUN?", "INF"), ("LIST:DIR?", "UP"), ("LIST:MODE?", "AUTO"),
        ("LIST:MAN?", "1"), ("LIST:DEL:AUTO?", "0"), ("LIST:BLAN?", "1"),
        ("CHIR:STAR?", "1000000000.00000000000000000000"),
        ("CHIR:STOP?", "2000000000.00000000000000000000"),
        ("CHIR:TIME?", "1.000000E-04"), ("CHIR:DWEL?", "5.000000E-05"), ("CHIR:POIN?", "2"),
        ("CHIR:COUN?", "INF"), ("CHIR:DIR?", "UP"), ("CHIR:MODE?", "AUTO"), ("CHIR:BLAN?", "1"),
        ("CHIR:MULT?", "0"), ("CHIR:TIME? MAX", "6.000000E+01"),
        ("CORR:FLAT?", "0"), ("CORR:FLAT:MODE?", "INT"), ("CORR:FLAT:POIN?", "1"),
    ]
    DEMO = [
        ("LIST:FREQ?", "10000000.00000000000000000000,20000000.00000000000000000000,"
                       "30000000.00000000000000000000,40000000.00000000000000000000"),
        ("LIST:POW?", "6.000000,4.000000,2.000000,0.000000"),
        ("LIST:PHAS?", "0.785398163,1.570796327,2.356194490,3.141592654"),
        ("LIST:DWEL?", "1.000000E-02,2.000000E-02,4.000000E-02,8.000000E-02"),
        ("LIST:DEL?", "8.000000E-03,1.600000E-02,3.200000E-02,6.400000E-02"),
    ]

    def check_defaults(self):
        for command, answer in self.DEFAULTS + self.DEMO:
            self.assertEqual(q(self.s, command), answer, command)
        self.assertEqual(errors(self.s), [])

    def test_defaults_and_the_demo_list_come_back_after_a_reset(self):
        self.check_defaults()
        q(self.s, "SWE:COUN 5;DWEL 1 ms;:LIST:FREQ 1 GHz,2 GHz;:LIST:MODE MAN;:CHIR:TIME 2 ms;COUN 3;"
                  ":CORR:FLAT:PAIR 1 GHz,1;:CORR:FLAT ON;*OPC?")
        self.assertEqual(q(self.s, "LIST:FREQ:POIN?"), "2")
        q(self.s, "*RST;*OPC?")
        self.check_defaults()

    def test_dwell_and_delay_reach_the_timer(self):
        before = trace_len(self.fw)
        q(self.s, "SWE:DWEL 400 us;*OPC?")
        q(self.s, "SWE:DEL 100 us;*OPC?")
        q(self.s, "SWE:DEL:AUTO ON;*OPC?")
        self.assertEqual(timer_loads(self.fw, before), [(52838, 52838), (66048, 52838), (132096, 52838)])
        self.assertEqual(q(self.s, "SWE:TPO?"), "1.000000E-03")
        self.assertEqual(q(self.s, "SWE:DEL:AUTO?;:SWE:DEL?"), "1;6.000000E-04")
        self.assertEqual(errors(self.s), [])

    def test_lists_of_different_lengths_do_not_start(self):
        q(self.s, "LIST:FREQ 1 GHz,2 GHz,3 GHz;:LIST:POW -10,-20;*OPC?")
        q(self.s, "FREQ:MODE LIST;:POW:MODE LIST;*OPC?")
        self.assertEqual(errors(self.s), [-226])
        self.assertEqual(q(self.s, "FREQ:MODE?"), "FIX")
        self.assertEqual(q(self.s, "POW:MODE?"), "FIX")

    def test_a_list_runs_with_its_own_timing_and_refuses_edits(self):
        q(self.s, "LIST:FREQ 1 GHz,2 GHz,3 GHz;:LIST:POW 0;:LIST:DWEL 1 ms,2 ms,3 ms;:LIST:DEL 500 us;*OPC?")
        before = trace_len(self.fw)
        q(self.s, "FREQ:MODE LIST;*OPC?")
        self.assertEqual(q(self.s, "FREQ:MODE?"), "LIST")
        trace = kxfw.BusTrace("\n".join(kxfw.BusTrace(self.fw).lines[before:]))
        variable = trace.requests("E06D")
        self.assertTrue(variable, "the variable-time timer")
        self.assertEqual((int(variable[0]["period"]), int(variable[0]["dwell"])), (198144, 132096))
        q(self.s, "LIST:FREQ 5 GHz;*OPC?")
        q(self.s, "LIST:DWEL 1 ms;*OPC?")
        self.assertEqual(errors(self.s), [-221, -221])
        self.assertEqual(q(self.s, "LIST:FREQ:POIN?"), "3")
        q(self.s, "FREQ:MODE FIX;*OPC?")
        q(self.s, "LIST:FREQ 5 GHz;*OPC?")
        self.assertEqual(q(self.s, "LIST:FREQ?"), "5000000000.00000000000000000000")
        self.assertEqual(errors(self.s), [])

    def test_the_ten_thousand_first_value_is_too_much(self):
        values = ",".join(str(1000000 + i) for i in range(10001))
        q(self.s, "LIST:FREQ " + values + ";*OPC?")
        self.assertEqual(errors(self.s), [-223])
        self.assertEqual(q(self.s, "LIST:FREQ:POIN?"), "0", "the abort empties the column")
        values = ",".join(str(1000000 + i) for i in range(10000))
        q(self.s, "LIST:FREQ " + values + ";*OPC?")
        self.assertEqual(q(self.s, "LIST:FREQ:POIN?"), "10000")
        self.assertEqual(errors(self.s), [])

    def test_the_alc_preset_replaces_the_list_with_the_sweep(self):
        q(self.s, "POW:ALC ON;:POW:ALC:HOLD ON;:SWE:POIN 11;*OPC?")
        self.assertEqual(errors(self.s), [])
        q(self.s, "FREQ:MODE SWE;*OPC?")
        points = q(self.s, "LIST:FREQ:POIN?")
        freqs = q(self.s, "LIST:FREQ?").split(",")
        q(self.s, "FREQ:MODE FIX;*OPC?")
        self.assertEqual(points, "11")
        self.assertEqual(len(freqs), 11)
        self.assertEqual(float(freqs[0]), 1e9)
        self.assertEqual(float(freqs[-1]), 2e9)
        self.assertEqual(float(freqs[1]), 1.1e9)

    def test_a_counted_chirp_arms_the_ramp_for_every_chirp(self):
        kxfw.write_bus_control(self.fw, "pace=1\n")
        try:
            q(self.s, "CHIR:TIME 2 ms;COUN 3;*OPC?")
            before = trace_len(self.fw)
            q(self.s, "FREQ:MODE CHIR;*OPC?")
            self.assertEqual(q(self.s, "FREQ:MODE?"), "CHIR")
            lines = kxfw.BusTrace(self.fw).lines[before:]
            ops = kxfw.BusTrace("\n".join(lines)).ops()
            i = ops.index("E037")
            self.assertEqual(ops[i + 1:].index("E06C") >= 0, True)
            self.assertIn("E038", ops[i:])
            self.assertEqual(timer_loads(self.fw, before)[-1], (792576, 792576))
            def groups_out():
                since = kxfw.BusTrace("\n".join(kxfw.BusTrace(self.fw).lines[before:]))
                return len(since.entries(addr=271)) >= 3  # two groups complete, a third begun
            self.assertTrue(kxfw.wait_for(groups_out, timeout=10))
            entries = kxfw.BusTrace("\n".join(kxfw.BusTrace(self.fw).lines[before:])).entries()
            addrs = [int(e["addr"]) for e in entries]
            arms = [i for i, a in enumerate(addrs) if a == 270]
            self.assertGreaterEqual(len(arms), 2)
            for i in arms[:2]:
                # Asynchronous slave words (fan, temperature) may pass in between.
                group = [e for e in entries[i:] if int(e["addr"]) >= 256][:5]
                self.assertEqual([int(e["addr"]) for e in group], [270, 258, 263, 271, 272], "one group a chirp")
                self.assertEqual(int(group[4]["value"]), 100)

            before = trace_len(self.fw)
            q(self.s, "FREQ:MODE FIX;*OPC?")
            trace = kxfw.BusTrace("\n".join(kxfw.BusTrace(self.fw).lines[before:]))
            ops = trace.ops()
            self.assertIn("E069", ops, "the timer stopped")
            self.assertIn("E082", ops)
            mutes = [(int(e["addr"]), int(e["n"]), int(e["value"])) for e in trace.entries() if int(e["addr"]) == 268]
            self.assertIn((268, 0, 16), mutes)
        finally:
            kxfw.write_bus_control(self.fw, "pace=0\n")
        q(self.s, "CHIR:COUN INF;*OPC?")
        before = trace_len(self.fw)
        q(self.s, "FREQ:MODE CHIR;*OPC?")
        self.assertEqual(timer_loads(self.fw, before)[-1], (132096000, 132096000), "a 1 s timer")
        self.assertIn("E036", kxfw.BusTrace("\n".join(kxfw.BusTrace(self.fw).lines[before:])).ops())
        q(self.s, "FREQ:MODE FIX;*OPC?")
        self.assertEqual(errors(self.s), [])


class ZovTiming(unittest.TestCase):
    def test_a_short_dwell_is_lengthened_to_the_minimum_point_time(self):
        with kxfw.Firmware(args=[], sn=UNIT_Z) as fw:
            with fw.connect() as s:
                self.assertEqual(q(s, "CHIR:TIME? MAX"), "1.000000E+00")
                q(s, "SWE:POIN 3;:FREQ:STAR 1 GHz;STOP 3 GHz;:SWE:DWEL 10 us;DEL 0;*OPC?")
                before = trace_len(fw)
                q(s, "FREQ:MODE SWE;*OPC?")
                self.assertEqual(timer_loads(fw, before)[-1], (3962, 1320))
                self.assertEqual(int(q(s, "STAT:QUES:COND?")) & 4, 4)
                q(s, "FREQ:MODE FIX;*OPC?")
                self.assertEqual(int(q(s, "STAT:QUES:COND?")) & 4, 0)
                self.assertEqual(errors(s), [])


class FsLimits(unittest.TestCase):
    def test_the_point_time_and_its_limits_on_an_fs_unit(self):
        with kxfw.Firmware(args=[], sn=UNIT_F) as fw:
            with fw.connect() as s:
                for command, answer in (("SWE:TPO?", "5.000000E-05"), ("SWE:TPO? MIN", "1.900000E-05"),
                                        ("SWE:TPO? MAX", "4.200000E+01"), ("SWE:DWEL? MIN", "1.000000E-06"),
                                        ("SWE:DWEL? MAX", "2.100000E+01"), ("SWE:DEL? MIN", "0.000000E+00"),
                                        ("SWE:DEL? MAX", "2.100000E+01"), ("CHIR:TIME? MAX", "6.000000E+01")):
                    self.assertEqual(q(s, command), answer, command)
                q(s, "SWE:DWEL 1 ns;DEL 30;*OPC?")
                self.assertEqual(q(s, "SWE:DWEL?;DEL?"), "1.000000E-06;2.100000E+01", "clamped")
                self.assertEqual(q(s, "SWE:TPO?"), "2.100000E+01")
                self.assertEqual(errors(s), [])


class ListFiles(unittest.TestCase):
    def test_files_names_browsing_and_the_write_window(self):
        with kxfw.Firmware(args=[], sn=UNIT_N) as fw:
            with fw.connect() as s:
                clear_calls(fw)
                q(s, "MEM:FILE:LIST:STOR \"demo\";*OPC?")
                self.assertEqual(fw.read(LIST_DIR + "demo"), DEMO_FILE)
                self.assertEqual(calls(fw), "write_kx\nprotect_kx\n")
                self.assertEqual(q(s, "MEM:FILE:LIST:PEEK? \"demo\""), "4")
                self.assertEqual(q(s, "MEM:FILE:LIST:PEEK? \"nothing\""), "0")

                q(s, "LIST:FREQ 1 MHz,2 MHz,3.5 MHz;:LIST:POW -7.5;:LIST:DWEL;:LIST:DEL;*OPC?")
                q(s, "MEM:FILE:LIST:STOR \"short\";*OPC?")
                self.assertEqual(fw.read(LIST_DIR + "short"),
                                 "1000000.00000000000000000000;-7.500000;;\n"
                                 "2000000.00000000000000000000;;;\n"
                                 "3500000.00000000000000000000;;;\n")
                q(s, "*RST;*OPC?")
                q(s, "MEM:FILE:LIST:LOAD \"short\";*OPC?")
                self.assertEqual(q(s, "MEM:FILE:LIST:LOAD?"), '"short"')
                self.assertEqual(q(s, "LIST:FREQ?"), "1000000.00000000000000000000,2000000.00000000000000000000,"
                                                     "3500000.00000000000000000000")
                self.assertEqual(q(s, "LIST:POW?"), "-7.500000")
                self.assertEqual(q(s, "LIST:DWEL:POIN?;:LIST:DEL:POIN?"), "0;0")
                self.assertEqual(errors(s), [])

                first = q(s, "MEM:FILE:LIST? FIRS")
                last = q(s, "MEM:FILE:LIST? LAST")
                self.assertEqual({first, last}, {'"demo"', '"short"'})
                self.assertEqual(q(s, "MEM:FILE:LIST?"), first, "LAST leaves the cursor")
                self.assertEqual(q(s, "MEM:FILE:LIST? NEXT"), last)

                clear_calls(fw)
                q(s, "MEM:FILE:LIST:DEL \"demo\";*OPC?")
                q(s, "MEM:FILE:LIST:DEL \"demo\";*OPC?")
                self.assertEqual(errors(s), [-200])
                self.assertIsNone(fw.read(LIST_DIR + "demo"))
                q(s, "MEM:FILE:LIST:STOR \"%s\";*OPC?" % ("x" * 33))
                q(s, "MEM:FILE:LIST:STOR \"../x\";*OPC?")
                q(s, "MEM:FILE:LIST:DEL \"../list/short\";*OPC?")
                q(s, "MEM:FILE:LIST:LOAD \"missing\";*OPC?")
                self.assertEqual(errors(s), [-200, -200, -200, -200])
                self.assertIsNone(fw.read("/korvane/cust/x"), "nothing outside the directory")
                self.assertEqual(sorted(os.listdir(fw.path(LIST_DIR))), ["short"])
                self.assertEqual(q(s, "MEM:FILE:LIST:LOAD?"), '"short"')
                log = calls(fw)
                self.assertEqual(log, "write_kx\nprotect_kx\nwrite_kx\nprotect_kx\n", "one window a removal")
                self.assertNotIn("rm ", log)

                # An upload becomes the list through the RAM list, but not under a running list.
                body = "2 MHz;1;1 ms;0 s\n3 MHz;2;1 ms;0 s\n"
                block = "#2%02d%s" % (len(body), body)
                q(s, "FREQ:MODE LIST;*OPC?")
                q(s, "MEM:FILE:LIST:DATA " + block + ";*OPC?")
                self.assertEqual(errors(s), [-221])
                self.assertEqual(q(s, "LIST:FREQ:POIN?"), "3")
                q(s, "FREQ:MODE FIX;*OPC?")
                q(s, "MEM:FILE:LIST:DATA " + block + ";*OPC?")
                self.assertEqual(errors(s), [])
                self.assertEqual(q(s, "LIST:FREQ?"), "2000000.00000000000000000000,3000000.00000000000000000000")
                self.assertIsNone(fw.read("/media/ram/list.csv"), "the exchange file removed")

            fw.stop()
            fw.start()
            with fw.connect() as s:
                self.assertEqual(q(s, "MEM:FILE:LIST:PEEK? \"short\""), "3")
                q(s, "MEM:FILE:LIST:LOAD \"short\";*OPC?")
                self.assertEqual(q(s, "LIST:FREQ:POIN?;:LIST:POW:POIN?"), "3;1")
                self.assertEqual(errors(s), [])


class Flatness(unittest.TestCase):
    def test_pairs_limits_and_files(self):
        with kxfw.Firmware(args=[], sn=UNIT_N) as fw:
            with fw.connect() as s:
                q(s, "FREQ 1.5 GHz;*OPC?")
                top = float(q(s, "POW? MAX"))
                q(s, "CORR:FLAT:PAIR 1 GHz,1;*OPC?")
                self.assertEqual(q(s, "CORR:FLAT:POIN?"), "1", "the preset point replaced")
                q(s, "CORR:FLAT:PAIR 2 GHz,3;*OPC?")
                self.assertEqual(q(s, "CORR:FLAT:POIN?"), "2")
                self.assertEqual(q(s, "CORR:FLAT:PAIR? 5"), "2000000000.00000000000000000000,3.000000")
                self.assertEqual(float(q(s, "POW? MAX")), top, "not applied while off")
                q(s, "CORR:FLAT ON;*OPC?")
                for mode, offset in (("INT", 2.0), ("LOW", 1.0), ("HIGH", 3.0)):
                    q(s, "CORR:FLAT:MODE %s;*OPC?" % mode)
                    self.assertAlmostEqual(float(q(s, "POW? MAX")), top - offset, places=4, msg=mode)

                clear_calls(fw)
                q(s, "MEM:FILE:CORR:FLAT:STOR \"cable\";*OPC?")
                self.assertEqual(fw.read(FLAT_DIR + "cable"),
                                 "1000000000.00000000000000000000;1.000000\n"
                                 "2000000000.00000000000000000000;3.000000\n"
                                 "\n")
                self.assertEqual(calls(fw), "write_kx\nprotect_kx\n")
                self.assertEqual(q(s, "MEM:FILE:CORR:FLAT:PEEK? \"cable\""), "1")

                q(s, "CORR:FLAT:PRES;*OPC?")
                self.assertEqual(q(s, "CORR:FLAT:POIN?"), "1")
                self.assertEqual(float(q(s, "POW? MAX")), top, "the preset point is not applied")
                q(s, "MEM:FILE:CORR:FLAT:LOAD \"cable\";*OPC?")
                self.assertEqual(q(s, "CORR:FLAT:MODE?"), "INT", "the preset's mode")
                self.assertAlmostEqual(float(q(s, "POW? MAX")), top - 2.0, places=4)
                q(s, "MEM:FILE:CORR:FLAT:LOAD \"missing\";*OPC?")
                self.assertEqual(errors(s), [-200])
                self.assertEqual(q(s, "CORR:FLAT:POIN?"), "1", "a failed load presets the table")
                self.assertEqual(float(q(s, "POW? MAX")), top)


if __name__ == "__main__":
    unittest.main(verbosity=2)
