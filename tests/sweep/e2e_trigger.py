"""Trigger commands on the started firmware reach the simulated module's trigger logic."""

import signal
import unittest

import kxfw

UNIT_N = "100-030400001-0001"
UNIT_Z = "100-030400041-0001"   # Zov timing option
UNIT_F = "100-040400001-0001"   # option FS


def trigger_requests(trace, since):
    """'E0A4 value=1', 'E0A5 ticks=132', 'E0BF' ... of the trigger logic after line count since."""
    out = []
    for r in kxfw.BusTrace("\n".join(trace.lines[since:])).requests():
        op = r["op"]
        if not op.startswith("E0") or not 0xE0A4 <= int(op, 16) <= 0xE0C0:
            continue
        s = op
        for key in ("value", "ticks"):
            if key in r:
                s += " %s=%s" % (key, r[key])
        out.append(s)
    return out


class Trigger(unittest.TestCase):
    def test_commands_send_their_requests_with_exact_arguments(self):
        cases = [
            ("TRIG:DEL 1 us", ["E0A5 ticks=132"]),
            ("TRIG:DEL 30", ["E0A5 ticks=2641920000"]),   # clamped to 20 s
            ("TRIG:SLOP NEG", ["E0A4 value=0", "E0AA value=0"]),
            ("TRIG:SLOP PN", ["E0A4 value=1", "E0AA value=1"]),
            ("TRIG:SLOP NP", ["E0A4 value=0", "E0AA value=1"]),
            ("TRIG:SLOP POS", ["E0A4 value=1", "E0AA value=0"]),
            ("TRIG:SOUR EXT", ["E0A6 value=2"]),
            ("TRIG:SOUR BUS", ["E0A6 value=1"]),
            ("TRIG:SOUR KEY", ["E0A6 value=1"]),
            ("TRIG:SOUR IMM", ["E0A6 value=0"]),
            ("TRIG:TYPE GATE", ["E0A8 value=1"]),
            ("TRIG:ECO 5", ["E0A9 value=5"]),
            ("INIT:CONT OFF", ["E0A7 value=0"]),
            ("INIT", ["E0BF"]),
            ("TRIG", ["E0C0"]),
            ("ABOR", ["E0BE"]),
        ]
        with kxfw.Firmware(args=[], sn=UNIT_N) as fw:
            with fw.connect() as s:
                self.assertEqual(kxfw.query(s, "*OPC?"), "1")
                for command, sent in cases:
                    before = len(kxfw.BusTrace(fw).lines)
                    self.assertEqual(kxfw.query(s, command + ";*OPC?"), "1", command)
                    self.assertEqual(trigger_requests(kxfw.BusTrace(fw), before), sent, command)
                    self.assertEqual(kxfw.query(s, "SYST:ERR?"), '0,"No error"', command)
                self.assertEqual(float(kxfw.query(s, "TRIG:DEL?")), 20.0)
                # A refused request answers -200; the record holds the new value.
                kxfw.write_bus_control(fw, "fail.E0A8=1\n")
                self.assertEqual(kxfw.query(s, "TRIG:TYPE POIN;*OPC?"), "1")
                self.assertEqual(kxfw.query(s, "SYST:ERR?"), '-200,"Execution error"')
                self.assertEqual(kxfw.query(s, "TRIG:TYPE?"), "POIN")
                # The defaults come back with a reset, through the driver; the
                # output polarity stays. The function output's defaults come
                # first and set the trigger output line off (off, then the LF
                # generator as source).
                self.assertEqual(kxfw.query(s, "TRIG:OUTP:POL INV;MODE VAL;*OPC?"), "1")
                before = len(kxfw.BusTrace(fw).lines)
                self.assertEqual(kxfw.query(s, "*RST;*OPC?"), "1")
                self.assertEqual(trigger_requests(kxfw.BusTrace(fw), before),
                                 ["E0AB value=0", "E0AB value=0", "E0A5 ticks=0", "E0A6 value=0", "E0A8 value=0", "E0A4 value=1",
                                  "E0AA value=0", "E0A9 value=0", "E0A7 value=1"])
                self.assertEqual(kxfw.query(s, "TRIG:SOUR?;:TRIG:TYPE?;:INIT:CONT?"), "IMM;NORM;1")
                self.assertEqual(kxfw.query(s, "TRIG:OUTP:POL?;MODE?"), "INV;NORM")

    def test_the_orderly_exit_aborts_the_trigger_system(self):
        with kxfw.Firmware(args=[], sn=UNIT_N) as fw:
            with fw.connect() as s:
                self.assertEqual(kxfw.query(s, "*OPC?"), "1")
            before = len(kxfw.BusTrace(fw).lines)
            self.assertEqual(fw.stop(), 0, fw.log())
            ops = [r["op"] for r in kxfw.BusTrace("\n".join(kxfw.BusTrace(fw).lines[before:])).requests()]
        self.assertIn("E0BE", ops)
        self.assertLess(ops.index("E0BE"), ops.index("close"))

    def test_point_type_is_not_implemented_on_a_zov_unit(self):
        with kxfw.Firmware(args=[], sn=UNIT_Z) as fw:
            with fw.connect() as s:
                before = len(kxfw.BusTrace(fw).lines)
                self.assertEqual(kxfw.query(s, "TRIG:TYPE POIN;*OPC?"), "1")
                self.assertEqual(kxfw.query(s, "SYST:ERR?"), '-190,"Command not yet implemented"')
                self.assertEqual(trigger_requests(kxfw.BusTrace(fw), before), [])
                self.assertEqual(kxfw.query(s, "TRIG:TYPE?"), "NORM")

    def test_the_event_count_is_undefined_on_an_fs_unit(self):
        with kxfw.Firmware(args=[], sn=UNIT_F) as fw:
            with fw.connect() as s:
                self.assertEqual(kxfw.query(s, "TRIG:ECO 3;*OPC?"), "1")
                self.assertEqual(kxfw.query(s, "SYST:ERR?"), '-113,"Undefined header"')
                self.assertEqual(kxfw.query(s, "TRIG:SOUR BUS;*OPC?"), "1")
                self.assertEqual(kxfw.query(s, "SYST:ERR?"), '0,"No error"')


class CwTrigger(unittest.TestCase):
    """A fixed frequency that waits for its trigger (paced module) holds nothing
    else: the instrument answers meanwhile, the trigger releases the setting, and
    SIGTERM ends the process while one waits."""

    def test_the_setting_waits_for_its_trigger_while_the_instrument_answers(self):
        cases = [
            ("BUS", lambda fw, s: self.assertEqual(kxfw.query(s, "*TRG;*OPC?", timeout=5), "1")),
            ("EXT", lambda fw, s: kxfw.write_bus_control(fw, "pace=1\next.pulses=1\n")),
        ]
        for source, fire in cases:
            with self.subTest(source=source), kxfw.Firmware(args=[], sn=UNIT_N) as fw:
                with fw.connect() as s:
                    self.assertEqual(kxfw.query(s, "*OPC?"), "1")
                    kxfw.write_bus_control(fw, "pace=1\n")
                    self.assertEqual(kxfw.query(s, "TRIG:SOUR %s;:FREQ:TRIG ON;*OPC?" % source), "1")
                    mark = len(kxfw.BusTrace(fw).lines)

                    def since():
                        return kxfw.BusTrace("\n".join(kxfw.BusTrace(fw).lines[mark:]))

                    self.assertEqual(kxfw.query(s, "FREQ 2 GHz;*OPC?", timeout=5), "1")
                    self.assertTrue(kxfw.query(s, "*IDN?", timeout=5).startswith("Korvane AG,"))
                    held = since()
                    self.assertEqual(held.entries(name="AD9912"), [])
                    self.assertEqual(held.requests("trigger"), [])

                    fire(fw, s)
                    self.assertTrue(kxfw.wait_for(lambda: len(since().entries(name="AD9912")) > 0, 5),
                                    "the trigger did not release the setting")
                    order = [i["op"] if i["op"] != "entry" else i.get("name") for i in since().items()]
                    self.assertLess(order.index("trigger"), order.index("KX_IO_ADDR_AWAIT_TRIG"))
                    self.assertLess(order.index("KX_IO_ADDR_AWAIT_TRIG"), order.index("AD9912"))
                    self.assertEqual(kxfw.query(s, "SYST:ERR?"), '0,"No error"')

                    # The next setting waits again; the exit does not wait for it.
                    self.assertEqual(kxfw.query(s, "FREQ 3 GHz;*OPC?", timeout=5), "1")
                fw.send(signal.SIGTERM)
                self.assertEqual(fw.wait(timeout=5), 0, fw.log())
                self.assertEqual(fw.status(), "exit_success\n")


if __name__ == "__main__":
    unittest.main()
