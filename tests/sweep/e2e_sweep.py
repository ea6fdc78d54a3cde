"""Step sweeps and lists on the started firmware, paced by the simulated module's
timing models on the free-running clock."""

import struct
import time
import unittest

import kxfw

UNIT_N = "100-030400001-0001"
UNIT_Z = "100-030400041-0001"   # Zov timing option
UNIT_F = "100-040400001-0001"   # option FS

WAIT_TRAN, TRIG_TMR, SET_TIMER, MUTE = 263, 264, 266, 268
AWAIT_TRIG_TMR = 270
IOUPDATE = 257
FEEDBACK_DDS = 1
DETECTOR = 68                   # the output board's level detector
SYNTHESIZER_DDS = 2


def ticks(seconds):
    """Timer counts of the 132.096 MHz point timer, as the driver takes them."""
    return 2 * int(seconds * 66048000 + 0.5)


class Session:
    """One paced firmware with its LAN connection."""

    def __init__(self, unit):
        self.fw = kxfw.Firmware(args=[], sn=unit)

    def __enter__(self):
        self.fw.start()
        self.sock = self.fw.connect()
        assert kxfw.query(self.sock, "*OPC?") == "1"
        kxfw.write_bus_control(self.fw, "pace=1\n")
        return self

    def __exit__(self, *exc):
        self.sock.close()
        self.fw.close()
        return False

    def ask(self, text):
        return kxfw.query(self.sock, text)

    def do(self, text):
        """Runs a program message to its end; the error it left (0 for none)."""
        assert self.ask(text + ";*OPC?") == "1", text
        return int(self.ask("SYST:ERR?").split(",")[0])

    def mark(self):
        return len(kxfw.BusTrace(self.fw).lines)

    def since(self, mark):
        return kxfw.BusTrace("\n".join(kxfw.BusTrace(self.fw).lines[mark:]))


def requests(trace, ops):
    return [r for r in trace.requests() if r["op"] in ops]


def blocks(trace):
    """The entries of each I/O block request, by its sequence number, in request order."""
    out = {}
    order = []
    for r in trace.requests("E033"):
        order.append(r["seq"])
        out[r["seq"]] = []
    for e in trace.entries():
        head = e["seq"].split(".")[0]
        if head in out:
            out[head].append(e)
    return [out[s] for s in order]


def points(trace):
    """The played points: the entries from each wait for a transition to the next,
    as (address, value, data) without the wait itself."""
    out = []
    for e in trace.entries():
        if int(e["addr"]) == WAIT_TRAN:
            out.append([])
        elif out:
            out[-1].append((int(e["addr"]), int(e["value"]), e["data"]))
    return out


def synthesizer(entries):
    """The synthesizer's words of a setting (its chips and shift register)."""
    return [(a, d) for a, _, d in entries if a in (0, 1, SYNTHESIZER_DDS)]


def spacing(values):
    return [b - a for a, b in zip(values, values[1:])]


def wait_for_transitions(s, mark, n, timeout=10.0):
    ok = kxfw.wait_for(lambda: len(s.since(mark).ticks("transition")) >= n, timeout)
    assert ok, "fewer than %d transitions" % n


class SweepDefaults(unittest.TestCase):
    def test_defaults_after_start_and_after_a_reset(self):
        query = "FREQ:STAR?;:POW:STOP?;:PHAS:STOP?;:FREQ:MODE?;:TRIG:SOUR?"
        for unit in (UNIT_N, UNIT_Z, UNIT_F):
            with self.subTest(unit=unit), Session(unit) as s:
                for when in ("start", "reset"):
                    a = s.ask(query).split(";")
                    self.assertEqual(float(a[0]), 1e9, when)
                    self.assertEqual(float(a[1]), 10.0, when)
                    self.assertAlmostEqual(float(a[2]), 6.283185307, places=8, msg=when)
                    self.assertEqual(a[3:], ["FIX", "IMM"], when)
                    self.assertEqual(s.do("FREQ:STAR 1.5 GHz;:POW:STOP 0;:PHAS:STOP 1;:TRIG:SOUR BUS"), 0)
                    self.assertEqual(s.do("FREQ:MODE SWE"), 0)
                    self.assertEqual(s.ask("FREQ:MODE?"), "SWE")
                    self.assertEqual(s.do("*RST"), 0)


class StepSweep(unittest.TestCase):
    def test_a_three_point_sweep_runs_on_the_point_timer_and_stops_in_order(self):
        with Session(UNIT_N) as s:
            self.assertEqual(s.do("FREQ:STAR 1 GHz;:FREQ:STOP 3 GHz;:FREQ:STEP 1 GHz"), 0)
            mark = s.mark()
            self.assertEqual(s.do("FREQ:MODE SWE"), 0)
            self.assertEqual(s.ask("STAT:OPER:COND?"), "8")
            wait_for_transitions(s, mark, 12)
            stop = s.mark()
            self.assertEqual(s.do("FREQ:MODE FIX"), 0)
            self.assertEqual(s.ask("STAT:OPER:COND?"), "0")
            t = s.since(mark)
            after = s.since(stop)
            # The same frequencies set one by one, in the sweep's order.
            self.assertEqual(s.do("FREQ 3 GHz"), 0)
            cw = []
            for f in ("1 GHz", "2 GHz", "3 GHz"):
                m = s.mark()
                self.assertEqual(s.do("FREQ " + f), 0)
                cw.append(synthesizer([(int(e["addr"]), int(e["value"]), e["data"]) for e in s.since(m).entries()]))

        # The start: the constant timer, blanking, the blanking block, then the points.
        first = [r["op"] for r in requests(t, ("E06C", "E078", "E033"))][:4]
        self.assertEqual(first, ["E06C", "E078", "E033", "E033"])
        e06c = t.requests("E06C")[0]
        self.assertEqual((int(e06c["period"]), int(e06c["dwell"])), (52838, 52838))
        self.assertEqual(t.requests("E078")[0]["value"], "0")
        starts = [b for b in blocks(t) if b]
        self.assertEqual([(int(e["addr"]), int(e["n"]), int(e["value"])) for e in starts[0]], [(MUTE, 0, 32)])
        self.assertEqual(int(starts[1][0]["addr"]), WAIT_TRAN)   # the first point opens with its wait

        # Points 0, 1, 2 again and again; the timer is armed once, after the
        # first point's writes.
        played = points(t)
        self.assertGreaterEqual(len(played), 12)
        arms = [i for i, p in enumerate(played) if any(a == TRIG_TMR for a, _, _ in p)]
        self.assertEqual(arms, [0])
        self.assertEqual(played[0][-1][0], TRIG_TMR)
        self.assertGreater(len(played[0]), 1)
        body = played[1:-1]   # the first point also reloads what the start invalidated
        self.assertEqual(len({str(p) for p in body[:3]}), 3)
        for i in range(3, len(body)):
            self.assertEqual(body[i], body[i - 3], "point %d" % (i + 1))
        # ... and they are the settings of 1, 2 and 3 GHz.
        self.assertEqual([synthesizer(p) for p in played[3:6]], cw)
        self.assertEqual([synthesizer(p) for p in played[1:3]], cw[1:])
        self.assertEqual(set(spacing(t.ticks("transition"))), {52838})

        # The stop: timer off, waits released, task joined, timer off again,
        # window closed, then RF on.
        stop_ops = ("E069", "E077", "E057", "E076", "E056")
        self.assertEqual([r["op"] for r in requests(after, stop_ops)],
                         ["E069", "E077", "E057", "E069", "E076", "E056"])
        items = after.items()
        closed = next(i for i, r in enumerate(items) if r["op"] == "E076")
        later = [r for r in items[closed:] if r["op"] == "entry"]
        self.assertEqual((int(later[0]["addr"]), int(later[0]["n"]), int(later[0]["value"])), (MUTE, 0, 16))
        # The task had ended: nothing of a point runs once the window closed.
        self.assertEqual([r for r in later if int(r["addr"]) in (WAIT_TRAN, TRIG_TMR, SET_TIMER)], [])

    def test_a_zov_unit_keeps_points_above_its_minimum_and_an_fs_unit_hands_one_pass_over(self):
        with Session(UNIT_Z) as s:
            # Steps of 1 GHz need 30 us, well below the 400 us dwell: nothing is lengthened.
            self.assertEqual(s.do("FREQ:STAR 1 GHz;:FREQ:STOP 3 GHz;:FREQ:STEP 1 GHz"), 0)
            mark = s.mark()
            self.assertEqual(s.do("FREQ:MODE SWE"), 0)
            wait_for_transitions(s, mark, 3)
            t = s.since(mark)
            self.assertEqual([(int(r["period"]), int(r["dwell"])) for r in t.requests("E06C")], [(52838, 52838)])
            self.assertEqual(set(spacing(t.ticks("transition"))), {52838})
            self.assertEqual(int(s.ask("STAT:QUES:COND?")) & 4, 0)
            self.assertEqual(s.ask("STAT:OPER:COND?"), "8")
            self.assertEqual(s.do("FREQ:MODE FIX"), 0)
        with Session(UNIT_F) as s:
            self.assertEqual(s.do("FREQ:STAR 1 GHz;:FREQ:STOP 3 GHz;:FREQ:STEP 1 GHz"), 0)
            mark = s.mark()
            self.assertEqual(s.do("FREQ:MODE SWE"), 0)
            t = s.since(mark)
            self.assertEqual(t.requests("E06C"), [])
            program = [c.get("name") for c in t.fs("buf") if c.get("cmd") == "stream" or c.get("cmd") == "short"]
            self.assertEqual([n for n in program if n in ("label", "awaitSweepPoint", "jump")],
                             ["label", "awaitSweepPoint", "awaitSweepPoint", "awaitSweepPoint", "jump"])
            self.assertEqual(s.ask("STAT:OPER:COND?"), "0")
            self.assertEqual(s.do("FREQ:MODE FIX"), 0)


class SweepAfterChirp(unittest.TestCase):
    def test_a_step_sweep_started_during_a_chirp_stops_the_chirp_first(self):
        with Session(UNIT_N) as s:
            self.assertEqual(s.do("CHIR:TIME 2 ms;:CHIR:COUN 3"), 0)
            self.assertEqual(s.do("FREQ:MODE CHIR"), 0)
            mark = s.mark()
            begun = time.monotonic()
            self.assertEqual(s.do("FREQ:MODE SWE"), 0)
            took = time.monotonic() - begun
            self.assertEqual(s.ask("FREQ:MODE?;:STAT:OPER:COND?"), "SWE;8")

            def after_timer():
                """What came after the first timer load since the mark."""
                t = s.since(mark)
                loads = t.requests("E06C")
                first = int(loads[0]["seq"]) if loads else None
                return t, kxfw.BusTrace("\n".join(
                    l for l in t.lines if first is not None and int(l.split(" ", 1)[0].split(".")[0]) > first))

            self.assertTrue(kxfw.wait_for(lambda: len(after_timer()[1].ticks("transition")) >= 6))
            t, after = after_timer()
            self.assertEqual(s.do("FREQ:MODE FIX"), 0)
        # Not held by the chirp's task until the start gives up waiting (5 s).
        self.assertLess(took, 3.0)
        # The chirp's stop, then the sweep's timer; from then on only the
        # sweep's points (400 us each), none of the chirp's arming.
        ops = [r["op"] for r in requests(t, ("E082", "E06C"))]
        self.assertEqual(ops[:2], ["E082", "E06C"])
        self.assertEqual(after.entries(addr=AWAIT_TRIG_TMR), [])
        self.assertEqual(set(spacing(after.ticks("transition"))), {52838})
        played = points(after)[:-1]
        self.assertGreaterEqual(len(played), 5)
        for i, p in enumerate(played):
            self.assertNotEqual(synthesizer(p), [], "point %d" % i)


class PhaseSweep(unittest.TestCase):
    def test_phase_points_are_held_for_their_dwell(self):
        with Session(UNIT_N) as s:
            self.assertEqual(s.do("PHAS:STAR 0;:PHAS:STOP 3.1415927;:SWE:POIN 3;:SWE:DWEL 10 ms"), 0)
            mark = s.mark()
            self.assertEqual(s.do("PHAS:MODE SWE"), 0)
            self.assertEqual(s.ask("STAT:OPER:COND?"), "8")
            wait_for_transitions(s, mark, 6)
            t = s.since(mark)
            self.assertEqual(s.do("PHAS:MODE FIX"), 0)
        # One point per transition of the 10 ms timer: 0, pi/2, pi, 0, ... each
        # with the feedback DDS's phase words and their I/O updates.
        gaps = spacing(t.ticks("transition"))
        self.assertGreaterEqual(len(gaps), 5)
        self.assertEqual(set(gaps), {ticks(10e-3)})
        played = points(t)[:-1]   # the last one may still be on its way
        self.assertGreaterEqual(len(played), 5)
        self.assertLessEqual(len(played), len(gaps) + 2)
        for i, p in enumerate(played):
            self.assertIn((FEEDBACK_DDS, IOUPDATE), [(a, b) for (a, _, _), (b, _, _) in zip(p, p[1:])], i)
        for i in range(4, len(played)):
            self.assertEqual(played[i], played[i - 3], "point %d" % i)


class SweepTrigger(unittest.TestCase):
    def test_bus_and_external_triggers_start_the_prepared_sweep(self):
        with Session(UNIT_N) as s:
            self.assertEqual(s.do("FREQ:STAR 1 GHz;:FREQ:STOP 3 GHz;:FREQ:STEP 1 GHz"), 0)
            for source, fire in (("BUS", lambda: s.do("*TRG")),
                                 ("EXT", lambda: kxfw.write_bus_control(s.fw, "pace=1\next.level=1\n"))):
                with self.subTest(source=source):
                    kxfw.write_bus_control(s.fw, "pace=1\next.level=0\n")
                    self.assertEqual(s.do("TRIG:SOUR " + source), 0)
                    mark = s.mark()
                    self.assertEqual(s.do("FREQ:MODE SWE"), 0)
                    time.sleep(0.3)
                    held = s.since(mark)
                    played = points(held)
                    self.assertEqual(len(played), 1)
                    self.assertEqual(played[0][-1][0], TRIG_TMR)
                    self.assertEqual(held.ticks("transition"), [])
                    self.assertEqual(held.ticks("timer-start"), [])
                    fire()
                    wait_for_transitions(s, mark, 6)
                    t = s.since(mark)
                    self.assertEqual(len(t.ticks("timer-start")), 1)
                    self.assertEqual(set(spacing(t.ticks("transition"))), {52838})
                    self.assertEqual(s.do("FREQ:MODE FIX"), 0)

    def test_point_type_with_the_immediate_source_is_set_back_to_normal(self):
        with Session(UNIT_N) as s:
            self.assertEqual(s.do("FREQ:STAR 1 GHz;:FREQ:STOP 3 GHz;:FREQ:STEP 1 GHz;:TRIG:TYPE POIN"), 0)
            mark = s.mark()
            self.assertEqual(s.do("FREQ:MODE SWE"), 0)
            self.assertEqual(s.ask("TRIG:TYPE?"), "NORM")
            wait_for_transitions(s, mark, 6)
            t = s.since(mark)
            self.assertEqual([r["value"] for r in t.requests("E0A8")], ["0"])
            self.assertLess(int(t.requests("E0A8")[0]["seq"]), int(t.requests("E06C")[0]["seq"]))
            self.assertEqual(s.do("FREQ:MODE FIX"), 0)


class ListSweep(unittest.TestCase):
    def test_the_demo_list_times_every_point_with_the_next_points_times(self):
        times = [(18e-3, 10e-3), (36e-3, 20e-3), (72e-3, 40e-3), (144e-3, 80e-3)]
        with Session(UNIT_N) as s:
            mark = s.mark()
            self.assertEqual(s.do("FREQ:MODE LIST"), 0)
            self.assertEqual(s.ask("FREQ:MODE?"), "LIST")
            wait_for_transitions(s, mark, 9, timeout=20)
            t = s.since(mark)
            self.assertEqual(s.do("FREQ:MODE FIX"), 0)

        e06d = [(int(r["period"]), int(r["dwell"])) for r in t.requests("E06D")]
        self.assertEqual(e06d, [(ticks(18e-3), ticks(10e-3))] * 2)
        played = points(t)
        timers = []
        for p in played:
            set_timer = [d for a, _, d in p if a == SET_TIMER]
            self.assertEqual(len(set_timer), 1)
            timers.append(struct.unpack("<QQ", bytes.fromhex(set_timer[0])))
        for i, timer in enumerate(timers):
            period, dwell = times[(i + 1) % 4]
            self.assertEqual(timer, (ticks(period), ticks(dwell)), "point %d" % i)
        gaps = spacing(t.ticks("transition"))
        self.assertGreaterEqual(len(gaps), 8)
        for i, gap in enumerate(gaps):
            self.assertEqual(gap, ticks(times[(i + 1) % 4][0]), "transition %d" % (i + 2))

    def test_frequency_and_power_lists_start_once_in_one_message_and_twice_in_two(self):
        with Session(UNIT_N) as s:
            for messages, starts in ((["FREQ:MODE LIST;:POW:MODE LIST"], 1),
                                     (["FREQ:MODE LIST", "POW:MODE LIST"], 2)):
                with self.subTest(messages=messages):
                    mark = s.mark()
                    for m in messages:
                        self.assertEqual(s.do(m), 0)
                    self.assertEqual(s.ask("FREQ:MODE?;:POW:MODE?"), "LIST;LIST")
                    self.assertEqual(len(s.since(mark).requests("E06D")), 2 * starts)
                    self.assertEqual(s.do("POW:MODE SWE"), -221)
                    self.assertEqual(s.ask("POW:MODE?"), "LIST")
                    self.assertEqual(s.do("FREQ:MODE FIX;:POW:MODE FIX"), 0)
                    self.assertEqual(s.ask("STAT:OPER:COND?"), "0")


class SweepAndSettings(unittest.TestCase):
    def test_rf_on_during_a_sweep_restarts_it_once(self):
        with Session(UNIT_N) as s:
            self.assertEqual(s.do("OUTP OFF;:FREQ:STAR 1 GHz;:FREQ:STOP 3 GHz;:FREQ:STEP 1 GHz"), 0)
            self.assertEqual(s.do("FREQ:MODE SWE"), 0)
            mark = s.mark()
            self.assertEqual(s.do("OUTP ON"), 0)
            wait_for_transitions(s, mark, 3)
            t = s.since(mark)
            self.assertEqual(s.ask("STAT:OPER:COND?"), "8")
            self.assertEqual(s.do("FREQ:MODE FIX"), 0)
        self.assertEqual(len(t.requests("E077")), 1)
        self.assertEqual(len(t.requests("E06C")), 1)
        self.assertLess(int(t.requests("E076")[0]["seq"]), int(t.requests("E06C")[0]["seq"]))

    def test_flatness_points_set_during_a_sweep_lose_no_write_and_reach_its_next_points(self):
        with Session(UNIT_N) as s:
            self.assertEqual(s.do("POW 0;:CORR:FLAT ON"), 0)
            self.assertEqual(s.do("FREQ:STAR 1 GHz;:FREQ:STOP 3 GHz;:SWE:POIN 100000;:SWE:DWEL 1 ms;"
                                  ":FREQ:MODE SWE"), 0)
            self.assertEqual(float(s.ask("DIAG:BOAR:POW?")), 0.0)
            pairs = [100 + i * 5900 // 999 for i in range(1000)]
            s.sock.sendall(b"".join(b"CORR:FLAT:PAIR %d MHz,1\n" % f for f in pairs))
            self.assertEqual(s.ask("*OPC?"), "1")
            self.assertEqual(s.ask("SYST:ERR?"), '0,"No error"')
            self.assertEqual(s.ask("CORR:FLAT:POIN?"), "1000")
            self.assertEqual(s.ask("STAT:OPER:COND?"), "8")
            # The sweep's own points carry the correction, whole.
            self.assertTrue(kxfw.wait_for(lambda: float(s.ask("DIAG:BOAR:POW?")) == 1.0, 5))
            self.assertEqual(s.do("FREQ:MODE FIX"), 0)
            self.assertNotIn("dropped", s.fw.log())

    def test_alc_hold_measures_every_point_before_the_timer_starts(self):
        def measured(trace):
            """Readings of the level detector, each after a new synthesizer setting,
            before the point timer starts (the sample mode's own reading follows
            no setting)."""
            start = int(trace.requests("E06C")[0]["seq"])
            groups, tuned, reading = 0, False, False
            for r in trace.items():
                if int(r["seq"].split(".")[0]) >= start:
                    break
                if r["op"] == "E00B" and int(r["slave"]) == DETECTOR:
                    if not reading and tuned:
                        groups += 1
                    tuned, reading = False, True
                    continue
                reading = False
                if r["op"] == "entry" and int(r["addr"]) == SYNTHESIZER_DDS:
                    tuned = True
            return groups

        with Session(UNIT_N) as s:
            self.assertEqual(s.do("FREQ:STAR 1 GHz;:FREQ:STOP 2 GHz;:FREQ:STEP 100 MHz"), 0)
            counts = {}
            for hold in ("OFF", "ON"):
                self.assertEqual(s.do("POW:ALC:HOLD " + hold), 0)
                mark = s.mark()
                self.assertEqual(s.do("FREQ:MODE SWE"), 0)
                wait_for_transitions(s, mark, 3)
                counts[hold] = measured(s.since(mark))
                self.assertEqual(s.do("FREQ:MODE FIX"), 0)
        self.assertEqual(counts, {"OFF": 0, "ON": 11})


class ListInPlay(unittest.TestCase):
    EDITS = ("LIST:FREQ 4 GHz,5 GHz,6 GHz", "LIST:POW 1,2,3", "LIST:DWEL 1 ms", "LIST:DEL 1 ms",
             "LIST:PHAS 1,2,3", 'MEM:FILE:LIST:LOAD "other"')
    COLUMNS = "LIST:FREQ?;:LIST:POW?;:LIST:PHAS?;:LIST:DWEL?;:LIST:DEL?"

    def test_no_edit_or_load_while_a_task_plays_the_active_list(self):
        # The step sweep with the ALC preset plays the list built from it, as
        # a phase list plays the list: neither may change under the task.
        starts = (("PHAS:MODE FIX", "PHAS:MODE LIST", "PHAS:MODE FIX"),   # the demo list's phases
                  ("POW:ALC:HOLD ON;:FREQ:STAR 1 GHz;:FREQ:STOP 3 GHz;:SWE:POIN 3", "FREQ:MODE SWE", "FREQ:MODE FIX"))
        with Session(UNIT_N) as s:
            self.assertEqual(s.do('MEM:FILE:LIST:STOR "other"'), 0)
            for setup, start, stop in starts:
                with self.subTest(start=start):
                    self.assertEqual(s.do(setup), 0)
                    mark = s.mark()
                    self.assertEqual(s.do(start), 0)
                    wait_for_transitions(s, mark, 8, timeout=20)
                    columns = s.ask(self.COLUMNS)
                    between = s.mark()
                    before = s.since(mark)
                    for edit in self.EDITS:
                        self.assertEqual(s.do(edit), -221, edit)
                    self.assertEqual(s.ask(self.COLUMNS), columns)
                    wait_for_transitions(s, between, 4, timeout=20)
                    after = s.since(between)
                    self.assertEqual(s.do(stop), 0)
                    # Only the points played before the refused edits.
                    played = {str(synthesizer(p)) for p in points(before)[1:-1]}
                    for i, p in enumerate(points(after)[1:-1]):
                        self.assertIn(str(synthesizer(p)), played, "point %d" % i)
                    # Once it stopped, they go through.
                    for edit in self.EDITS:
                        self.assertEqual(s.do(edit), 0, edit)
                    self.assertEqual(s.do('MEM:FILE:LIST:LOAD "other"'), 0)


if __name__ == "__main__":
    unittest.main()
