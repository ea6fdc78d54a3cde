"""The started firmware drives the controller board: its register at start-up
and after a reset, the DIAGnostic LED, fan, attenuator, port and read-out
commands, on units with and without the FS FPGA."""

import unittest

import kxfw

UNIT_1F = "100-030000000-0001"
UNIT_OLDER = "100-010000000-0001"
UNIT_PE3 = "100-030000300-0001"
UNIT_BATTERY = "100-030001000-0001"
UNIT_FS = "100-0C0000000-0001"
REGISTER = 240


def register_words(lines):
    """(request seq, value hex) of every write to the controller register, on
    the kernel route (block entries) or through the FS bridge."""
    trace = kxfw.BusTrace("\n".join(lines))
    out = [(e["seq"].split(".")[0], e["wire"]) for e in trace.entries(addr=REGISTER)]
    selected = False
    for c in trace.fs():
        if c.get("cmd") == "select":
            selected = c.get("slave") == str(REGISTER)
        elif c.get("cmd") == "data" and selected:
            out.append((c["seq"].split(".")[0], c["out"]))
    return out


def values(words):
    return [int(w, 16) for _, w in words]


class Session:
    """A connection that marks where the trace stood before each command."""

    def __init__(self, fw, sock):
        self.fw, self.sock = fw, sock
        # The connection's own LED write is done once a query has been answered.
        kxfw.query(sock, "*OPC?")

    def lines(self):
        return kxfw.BusTrace(self.fw).lines

    def run(self, command, answer=None):
        """Sends the command, waits for it (and its answer), returns the trace
        lines it added."""
        before = len(self.lines())
        if answer is None:
            self.sock.sendall((command + "\n").encode())
        else:
            got = kxfw.query(self.sock, command)
            if got != answer:
                raise AssertionError("%s answered %r" % (command, got))
        self.assert_no_error()
        # On FS units the buffered path has reached the FPGA once *OPC? answers.
        kxfw.query(self.sock, "*OPC?")
        return self.lines()[before:]

    def query(self, text):
        return kxfw.query(self.sock, text)

    def assert_no_error(self):
        err = kxfw.query(self.sock, "SYST:ERR?")
        if not err.startswith("0,"):
            raise AssertionError(err)


class ControllerWithoutFs(unittest.TestCase):
    def test_start_up_values_and_a_reset_keeping_the_remote_led(self):
        with kxfw.Firmware(args=[], sn=UNIT_1F) as fw:
            with fw.connect() as s:
                self.assertEqual(kxfw.query(s, "*OPC?"), "1")
                trace = kxfw.BusTrace(fw)
                start = values(register_words(trace.lines))
                session = Session(fw, s)
                after = session.run("*RST")
            fw.stop()
        self.assertEqual(start[:5], [0x000000, 0x000F00, 0x000000, 0x004000, 0x005000])
        # Then the function output off: its stages 15, 1 and 0 cleared one by one
        # and the LF generator powered down (stage 4), twice (off, then the LF
        # generator as its source while off).
        self.assertEqual(start[5:13], [0x005000] * 3 + [0x005010] * 5)
        # Then the pulse modulator's defaults: four state changes, each clearing
        # stages 2 and 3; then the device: ready LED off with RF off, the RF-off
        # stage (lines 15).
        self.assertEqual(start[13:21], [0x005010] * 8)
        self.assertEqual(start[21:23], [0x005010, 0x005F10])
        self.assertEqual([r["value"] for r in trace.requests("E035")], ["1"])
        # The LAN client switched the remote LED on; the reset keeps it from the first write.
        # (The pulse modulator's stop at its unload comes first, on the old register.)
        self.assertEqual(values(register_words(after))[:3], [0x025F10, 0x025F10, 0x020000])

    def test_port_words(self):
        with kxfw.Firmware(args=[], sn=UNIT_1F) as fw:
            with fw.connect() as s:
                session = Session(fw, s)
                awm = values(register_words(session.run("DIAG:FCPO16BIT:AWM -10.5,0")))
                twm = values(register_words(session.run("DIAG:FCPO8BIT:TWM 4660")))
            fw.stop()
        self.assertEqual([v & 0x3FFFF for v in awm], [0x30001, 0x30000, 0x3E803, 0x3E802, 0x00001])
        self.assertEqual([v & 0x1FF for v in twm],
                         [0x081, 0x080, 0x063, 0x062, 0x045, 0x044, 0x027, 0x026, 0x001])

    def test_leds_fan_and_read_outs(self):
        with kxfw.Firmware(args=[], sn=UNIT_1F) as fw:
            kxfw.write_bus_control(fw, "pin.E015=1\n")
            with fw.connect() as s:
                session = Session(fw, s)
                led = values(register_words(session.run("DIAG:LED:ERR ON")))
                fan = values(register_words(session.run("DIAG:FAN ON")))
                self.assertEqual(session.query("DIAG:FAN?"), "1")
                session.run("DIAG:FAN:DAC 0.25")
                self.assertEqual(session.query("DIAG:FAN:DAC?"), "0.251968504")
                self.assertEqual(session.query("DIAG:TEMP?"), "25.000000000")
                self.assertEqual(session.query("DIAG:TEMP:CONT?"), "25.000000000")
                self.assertEqual(session.query("DIAG:IO:RES?"), "1")
                self.assertEqual(session.query("DIAG:BATT?"), "0.000000")
                session.run("DIAG:BOOT:DEL 3")
                self.assertEqual(session.query("DIAG:BOOT:DEL?"), "3.000000000")
                session.run("DIAG:EATT 5")
                self.assertEqual(session.query("DIAG:EATT?"), "5")
                self.assertEqual(session.query("DIAG:EATT:LINE?"), "5")
            fw.stop()
        self.assertEqual(len(led), 1)
        self.assertTrue(led[0] & (1 << 18))
        self.assertTrue(fan[-1] & (1 << 20))

    def test_older_controller_has_no_leds(self):
        with kxfw.Firmware(args=[], sn=UNIT_OLDER) as fw:
            with fw.connect() as s:
                s.sendall(b"DIAG:LED:ERR ON\n")
                self.assertTrue(kxfw.query(s, "SYST:ERR?").startswith("-241,"))
            fw.stop()

    def test_stage_of_a_pe3_unit(self):
        with kxfw.Firmware(args=[], sn=UNIT_PE3) as fw:
            with fw.connect() as s:
                session = Session(fw, s)
                session.run("DIAG:EATT 2")
                self.assertEqual(session.query("DIAG:EATT:LINE?"), "12")
            fw.stop()

    def test_battery(self):
        with kxfw.Firmware(args=[], sn=UNIT_BATTERY) as fw:
            kxfw.write_bus_control(fw, "battery=seq:0xFFFF,0x1890\n")
            with fw.connect() as s:
                self.assertEqual(kxfw.query(s, "DIAG:BATT?"), "7.599023")
            fw.stop()


class ControllerWithFs(unittest.TestCase):
    def test_start_up_opc_output_led_and_inverted_fan(self):
        with kxfw.Firmware(args=[], sn=UNIT_FS) as fw:
            with fw.connect() as s:
                session = Session(fw, s)
                lines = session.lines()
                start = values(register_words(lines))
                opc = session.run("*OPC?", "1")
                led = register_words(session.run("DIAG:LED:ON 5"))
                fan_off = values(register_words(session.run("DIAG:FAN OFF")))
                fan_on = values(register_words(session.run("DIAG:FAN ON")))
                reset = session.run("*RST")
            fw.stop()
        self.assertEqual(start[:5], [0x000000, 0x000F00, 0x000000, 0x004000, 0x005000])
        # Four bytes per write through the bridge, select word 0x16, one block each.
        selects = [c for c in kxfw.BusTrace("\n".join(lines)).fs("buf")
                   if c.get("cmd") == "select" and c.get("slave") == str(REGISTER)]
        self.assertEqual({c["word"] for c in selects}, {"22"})
        self.assertEqual(len({c["seq"].split(".")[0] for c in selects[:5]}), 5)
        self.assertTrue(all(len(w) == 8 for _, w in register_words(lines)))
        # After the power-up the stream pauses 500 ms (10^8 ticks of 5 ns); a reset does not.
        pause = "D4040005F5E100"
        self.assertIn(pause, [c["bytes"] for c in kxfw.BusTrace("\n".join(lines)).fs("buf")])
        self.assertEqual(values(register_words(reset))[0], 0x020000)  # the reset ran, remote LED kept
        self.assertNotIn(pause, [c["bytes"] for c in kxfw.BusTrace("\n".join(reset)).fs("buf")])
        # *OPC? waits for the idle read of the buffered path.
        self.assertIn("slave=255", "\n".join(opc))
        # Output LED 5 is stage 13, in one block.
        self.assertEqual(len(led), 1)
        before = start[-1]
        self.assertEqual(int(led[0][1], 16) ^ before, 1 << 13)
        # FS controller 2D: the fan switch is active low.
        self.assertTrue(fan_off[-1] & (1 << 20))
        self.assertFalse(fan_on[-1] & (1 << 20))


if __name__ == "__main__":
    unittest.main()
