"""The started firmware's pulse modulation: realised values, step-wise setters,
the bitstream and the kernel modulator's requests on a unit without the FS
FPGA, the FPGA's pulse registers on an FS unit, a failed driver load, a unit
without modulation hardware, and the FS test menu (console on a terminal
only)."""

import os
import pty
import time
import unittest

import kxfw

UNIT = "100-030000000-0001"
UNIT_FS = "100-0C0000000-0001"
UNIT_NO_MODULATION = "100-030000002-0001"
REGISTER = 240


Session = kxfw.TracedSession


def fs_bytes(trace, path):
    """Commands of a path, without the register reads of the *OPC? that ends each step."""
    return [c["bytes"] for c in trace.fs(path) if "violation" not in c and c.get("cmd") != "read"]


class WithoutFs(kxfw.SessionCase):
    SN = UNIT
    SESSION = Session

    def setUp(self):
        self.assertEqual(self.s.run("*RST")[0], 0)

    def test_time_base_count_and_widths(self):
        s = self.s
        self.assertEqual(s.ask("PULM:INT:TBAS?"), "1.514050E-08")
        self.assertEqual(s.run("PULM:COUN 5")[0], -113)
        self.assertEqual(s.ask("PULM:COUN?"), "INF")
        self.assertEqual(s.run("PULM:INT:WIDT 0.99927us")[0], 0)
        self.assertEqual(s.ask("PULM:INT:WIDT?"), "9.992733E-07")
        self.assertEqual(s.run("PULM:INT:WIDT:JUMP 1us")[0], 0)
        self.assertEqual(s.ask("PULM:INT:WIDT?"), "1.029554E-06")
        s.run("PULM:INT:WIDT 0.99927us")
        self.assertEqual(s.run("PULM:INT:WIDT:JUMP 2us")[0], 0)
        self.assertEqual(s.ask("PULM:INT:WIDT?"), "1.998547E-06")
        self.assertEqual(s.ask("DIAG:MOD:PULM:PWRE?"), "3.028101E-08")

    def test_bitstream(self):
        s = self.s
        self.assertEqual(s.run("PULM:BITS:TIME 0.05")[0], 0)
        self.assertEqual(s.ask("PULM:BITS:TIME?"), "4.999764E-02")
        self.assertEqual(s.ask("PULM:BITS?"), "FCB7780")
        self.assertEqual(s.run("PULM:BITS:STAR 100")[0], 0)
        self.assertEqual(s.ask("PULM:BITS:STAR?"), "26")
        self.assertEqual(s.ask("PULM:BITS:BITS?"), "2")
        self.assertEqual(s.run("PULM:BITS " + "1" * 513)[0], -223)
        self.assertEqual(s.run("PULM:BITS 12G4")[0], -224)
        self.assertEqual(s.ask("PULM:BITS?"), "FCB7780")

    def test_switching_on_runs_the_kernel_modulator(self):
        self.assertEqual(self.s.run("PULM:SOUR INT")[0], 0)
        err, trace = self.s.run("PULM:STAT ON")
        self.assertEqual(err, 0)
        self.assertEqual(self.s.ask("PULM:STAT?"), "1")
        ops = [o for o in trace.ops() if o.startswith("E08")]
        self.assertEqual(ops, ["E089", "E08A", "E088", "E084"])
        timing = trace.requests("E08A")[0]
        self.assertEqual((timing["zeros"], timing["ones"], timing["divider"]), ("1651200", "1651200", "2"))
        mute = [e for e in trace.entries(addr=268)]
        self.assertEqual([e["value"] for e in mute], ["16"])
        words = [int(e["wire"], 16) for e in trace.entries(addr=REGISTER)]
        self.assertEqual(words[-1] & 0x4, 0)       # not from the external input
        self.assertEqual(words[-1] & 0x8, 0x8)     # on, normal polarity
        self.assertEqual(self.s.run("PULM:STAT OFF")[0], 0)

    def test_the_fs_menu_is_refused_over_the_lan(self):
        self.assertEqual(self.s.run("DIAG:TEST")[0], -200)
        self.assertTrue(self.s.ask("*IDN?").startswith("Korvane"))


class WithFs(unittest.TestCase):
    def test_pulse_registers(self):
        with kxfw.Firmware(args=[], sn=UNIT_FS) as fw:
            with fw.connect() as sock:
                s = Session(fw, sock)
                self.assertEqual(s.ask("PULM:INT:TBAS?"), "1.000000E-08")
                self.assertEqual(s.run("PULM:INT:PER 2.006us")[0], 0)
                err, trace = s.run("PULM:INT:WIDT 1.003us")
                self.assertEqual(fs_bytes(trace, "imm"), ["F80013000000C8000000C9", "F4021540000000"])
                self.assertEqual(fs_bytes(s.run("PULM:STAT ON")[1], "imm"), ["F4021580000000"])
                self.assertEqual(fs_bytes(s.run("PULM:STAT OFF")[1], "imm"), ["F4031580000000"])
                msb = fs_bytes(s.run("PULM:BITS:DIR MSBF")[1], "imm")
                self.assertEqual(msb[-2:], ["F00700", "F40800FCB77800"])
                lsb = fs_bytes(s.run("PULM:BITS:DIR LSBF")[1], "imm")
                self.assertEqual(lsb[-1], "F4080001EED3F0")
                # (then the operation-complete read of *OPC?)
                self.assertEqual(fs_bytes(s.run("PULM:COUN INF")[1], "buf")[:1], ["D4031501000000"])
                err, trace = s.run("PULM:BITS:TIME 0.05")
                self.assertEqual(fs_bytes(trace, "imm"), ["F4000B00989680"])
                self.assertEqual(s.ask("PULM:BITS:TIME?"), "5.000000E-02")
            fw.stop()


class FailedLoads(unittest.TestCase):
    def run_unit(self, sn, control=""):
        fw = kxfw.Firmware(args=[], sn=sn)
        fw.make_root()
        if control:
            kxfw.write_bus_control(fw, control)
        fw.start()
        try:
            with fw.connect() as sock:
                s = Session(fw, sock)
                results = [s.run(c)[0] for c in ("PULM:STAT ON", "PULM:INT:PER 1ms", "PULM:BITS FF")]
                loads = len(kxfw.BusTrace(fw).requests("E086"))
            fw.stop()
        finally:
            fw.close()
        return results, loads

    def test_a_failed_driver_load_leaves_every_pulse_command_undefined(self):
        results, loads = self.run_unit(UNIT, "fail.E086=1\n")
        self.assertEqual(results, [-113, -113, -113])
        self.assertEqual(loads, 1)

    def test_a_unit_without_modulation_hardware_loads_the_driver_only(self):
        results, loads = self.run_unit(UNIT_NO_MODULATION)
        self.assertEqual(results, [-113, -113, -113])
        self.assertEqual(loads, 1)


class Console:
    """The firmware with a pseudo-terminal as its standard input."""

    def __init__(self, sn):
        self.master, slave = pty.openpty()
        self.fw = kxfw.Firmware(args=[], sn=sn, stdin=slave)
        self.fw.start()
        os.close(slave)

    def type(self, line):
        os.write(self.master, line.encode() + b"\n")

    def wait_log(self, text, count=1, timeout=20.0):
        ok = kxfw.wait_for(lambda: self.fw.log().count(text) >= count, timeout)
        if not ok:
            raise AssertionError("%r not in the log:\n%s" % (text, self.fw.log()[-3000:]))

    def close(self):
        try:
            os.close(self.master)
        except OSError:
            pass
        self.fw.stop()
        self.fw.close()


class TestMenu(unittest.TestCase):
    def test_menu_on_the_console(self):
        c = Console(UNIT_FS)
        try:
            c.type("DIAG:TEST")
            c.wait_log("FS_FPGA_test() - FS_FPGA test parser")
            c.type("1")
            c.wait_log("Read XADC register")
            c.type("4,1A2B")
            c.wait_log("Send data to CONT USER DAC")
            c.type("0")
            c.wait_log("Exit test parser")
            log = c.fw.log()
            self.assertIn("    TRGI 1, PULI 0, RLD1 1, RLD0 1\n", log)
            # The unit goes on answering on the console and the LAN.
            c.type("*OPC?")
            with c.fw.connect() as sock:
                self.assertEqual(kxfw.query(sock, "*OPC?"), "1")
                buf = fs_bytes(kxfw.BusTrace(c.fw), "buf")
            joined = " ".join(buf)
            self.assertIn("820203 911A2B 84", joined)
        finally:
            c.close()

    def test_end_of_input_ends_the_menu(self):
        c = Console(UNIT_FS)
        try:
            c.type("DIAG:TEST")
            c.wait_log("FS_FPGA_test() - FS_FPGA test parser")
            os.close(c.master)
            c.wait_log("Exit test parser")
            with c.fw.connect() as sock:
                self.assertEqual(kxfw.query(sock, "*OPC?"), "1")
        finally:
            c.close()

    def test_without_the_fpga_the_menu_reports_it(self):
        c = Console(UNIT)
        try:
            c.type("DIAG:TEST")
            c.wait_log("FS_FPGA_test() error: fs_fpga is NULL")
            c.type("SYST:ERR?")
            c.wait_log("-200,")
        finally:
            c.close()


if __name__ == "__main__":
    unittest.main()
