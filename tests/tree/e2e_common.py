"""Common commands, SYSTem and the old-style words through the LAN socket of a
started firmware process."""

import os
import unittest

import kxfw


def wait_for(predicate, timeout=15.0):
    return kxfw.wait_for(predicate, timeout)


class Fallback(kxfw.UnitCase):
    """Fallback mode: the recovery device, every query answers a line."""

    def setUp(self):
        self.sock = self.fw.connect()
        self.reader = kxfw.LineReader(self.sock)
        self.sock.sendall(b"*CLS\n")

    def tearDown(self):
        self.sock.close()

    def ask(self, text):
        self.sock.sendall(text.encode() + b"\n")
        return self.reader.line()

    def test_identification_and_options(self):
        idn = self.ask("*IDN?")
        self.assertTrue(idn.startswith("Korvane AG,"), idn)
        self.assertEqual(len(idn.split(",")), 4, idn)
        self.assertEqual(self.ask("*idn?"), idn)
        opt = self.ask("*OPT?")
        self.assertTrue(len(opt) >= 2 and opt[0] == '"' and opt[-1] == '"', opt)
        self.assertEqual(self.ask("SYST:ERR?"), '0,"No error"')

    def test_error_queue_texts_and_overflow(self):
        self.sock.sendall(b"FOO 1\n")
        self.assertEqual(self.ask("SYST:ERR?"), '-113,"Undefined header"')
        self.assertEqual(self.ask("SYST:ERR?"), '0,"No error"')
        self.sock.sendall((";".join(["FOO"] * 11) + "\n").encode())
        self.assertEqual(self.ask("SYST:ERR:ALL?"),
                         ",".join(['-113,"Undefined header"'] * 9 + ['-350,"Queue overflow"']))
        self.assertEqual(self.ask("SYST:ERR:ALL?"), '0,"No error"')
        # *CLS passes the second dialect and empties the queue.
        self.sock.sendall(b"FOO\n*CLS\n")
        self.assertEqual(self.ask("SYST:ERR:ALL?"), '0,"No error"')

    def test_version_unit_and_the_long_node(self):
        self.assertEqual(self.ask("SYST:VERS?"), "1999.0")
        self.assertEqual(self.ask("THIS:IS:A:VERY:LONG:SCPI:NODE:REAL:VERY:LONG:HAVE:FUN?"), "YES")
        for unit in ("dBuV", "V", "W", "dBW", "dBm"):
            self.sock.sendall(b"UNIT:POW %s\n" % unit.encode())
            answer = self.ask("UNIT:POW?")
            self.sock.sendall(b"UNIT:POW %s\n" % answer.encode())
            self.assertEqual(self.ask("UNIT:POW?"), answer, unit)
        self.assertEqual(self.ask("UNIT:POW?"), "dBmW")
        self.assertEqual(self.ask("SYST:ERR:ALL?"), '0,"No error"')

    def test_old_style_words(self):
        self.assertIn(self.ask("mrf/"), ("rf on", "rf off"))
        self.assertEqual(self.ask("fmpmset/"), "LFO DAC: 0, FM/PM DAC: 0")
        # tax=10?5 is no query: it answers no empty line, the next query is next.
        self.sock.sendall(b"tax=10?5\n")
        self.assertEqual(self.ask("SYST:VERS?"), "1999.0")
        # "mrf/:X" is no old-style word.
        self.sock.sendall(b"mrf/:X\n")
        self.assertIn('-113,"Undefined header"', self.ask("SYST:ERR:ALL?"))


    def test_a_300_item_list_streams_in_across_command_buffers(self):
        # The test-set definition is the list command this firmware has: its
        # operation is not installed, so the whole list is consumed by the
        # pending handler and reported once, and the unit behind it still runs.
        items = ",".join("o%d.125" % (100000 + i) for i in range(300))
        self.assertGreater(len(items), 3 * 1024)
        self.assertEqual(self.ask("SENS:PN:TEST %s;SYST:VERS?" % items), "1999.0")
        self.assertEqual(self.ask("SYST:ERR:ALL?"), '-113,"Undefined header"')
        self.sock.sendall(("SENS:PN:TEST %s\n" % items).encode())
        self.assertEqual(self.ask("SYST:ERR:ALL?"), '-113,"Undefined header"')


    def test_calibration_file_goes_out_over_the_socket(self):
        with open(self.fw.path("/korvane/dev/calibration.csv"), "w") as f:
            f.write("freq,pow\n1e9,-10\n")
        self.sock.sendall(b"tcg/\n")
        # The file without its last newline, then the terminator "/\n".
        lines = [self.reader.line() for _ in range(2)]
        self.assertEqual(lines, ["freq,pow", "1e9,-10/"])
        self.assertEqual(self.ask("SYST:ERR?"), '0,"No error"')


    def test_firmware_package_is_received_and_an_unsigned_one_refused(self):
        os.makedirs(self.fw.path("/root"), exist_ok=True)
        self.sock.sendall(b"SYST:FIRM:DATA #15hello\n")
        self.assertEqual(self.ask("SYST:ERR?"), '0,"No error"')
        self.assertEqual(self.fw.read("/root/schoggibroedli.tar"), "hello")
        self.assertEqual(self.ask("SYST:FIRM:UPD?"), "0")
        self.assertEqual(self.ask("SYST:ERR?"), '-232,"Invalid format"')

    def test_self_test_report_as_block_data(self):
        report = self.fw.read("/media/ram/selftest.txt")
        self.assertIsNotNone(report)
        self.sock.sendall(b"TEST:FULL:REP?\n")
        header = "#%d%d" % (len(str(len(report))), len(report))
        data = b""
        self.sock.settimeout(10)
        while len(data) < len(header) + len(report):
            chunk = self.sock.recv(4096)
            self.assertTrue(chunk, data)
            data += chunk
        self.assertEqual(data[:len(header) + len(report)].decode(), header + report)


class Normal(unittest.TestCase):
    """The normal device: status registers and stored settings."""

    def test_event_status_enable_keeps_its_low_byte(self):
        with kxfw.Firmware(args=[]) as fw, fw.connect() as s:
            self.assertEqual(kxfw.query(s, "*ESE 300;*ESE?"), "44")
            self.assertEqual(kxfw.query(s, "*STB?"), "0")
            self.assertEqual(fw.stop(), 0, fw.log())

    def test_save_recall_delete(self):
        with kxfw.Firmware(args=[]) as fw, fw.connect() as s:
            reader = kxfw.LineReader(s)

            def ask(text):
                s.sendall(text.encode() + b"\n")
                return reader.line()

            def protection_calls(since):
                log = (fw.read("/calls.log") or "")[len(since):]
                return [l for l in log.splitlines() if l in ("write_kx", "protect_kx")]

            before = fw.read("/calls.log") or ""
            s.sendall(b"*SAV5\n")
            self.assertEqual(ask("SYST:ERR:ALL?"), '0,"No error"')
            # The product area is writeable only around the write.
            self.assertEqual(protection_calls(before), ["write_kx", "protect_kx"])
            saved = fw.read("/korvane/cust/sav5")
            self.assertIsNotNone(saved)
            self.assertTrue(saved.endswith("\n\n"), saved)
            lines = saved[:-1].splitlines()
            self.assertEqual(len(lines), 71, saved)
            # Every line is the setting's own query answer behind its header.
            s.sendall(b"SYST:COMM:QUER:ECHO ON\n")
            for line in lines:
                self.assertEqual(line[0], ":", line)
                header, _, value = line[1:].partition(" ")
                answer = ask(":%s?" % header)
                if header in ("POW", "POW:STAR", "POW:STOP") and answer:
                    answer += " dBm"
                self.assertEqual(value, answer, line)
            s.sendall(b"SYST:COMM:QUER:ECHO OFF;*CLS\n")
            self.assertEqual([l for l in lines if l.startswith(":OUTP ")], [":OUTP 0"])
            self.assertIn(":VOR \n\n", saved)
            self.assertFalse(any(n.startswith(".sav") for n in os.listdir(fw.path("/korvane/cust"))))

            # The recalled lines fail quietly where an operation is missing.
            s.sendall(b"*RCL5\n")
            self.assertEqual(ask("SYST:ERR:ALL?"), '0,"No error"')
            before = fw.read("/calls.log") or ""
            s.sendall(b"*SDS5\n")
            self.assertEqual(ask("SYST:ERR:ALL?"), '0,"No error"')
            self.assertEqual(protection_calls(before), ["write_kx", "protect_kx"])
            self.assertIsNone(fw.read("/korvane/cust/sav5"))
            # A missing file is an error and changes nothing.
            s.sendall(b"*RCL5\n")
            self.assertEqual(ask("SYST:ERR?"), '-200,"Execution error"')
            self.assertEqual(fw.stop(), 0, fw.log())


    def test_power_on_file_that_recalls_itself_starts_once(self):
        fw = kxfw.Firmware(args=[])
        try:
            fw.make_root()
            with open(fw.path("/korvane/cust/sav0"), "w") as f:
                f.write('*RCL0\n:SYST:NAME "boot"\n\n')
            fw.start()
            with fw.connect() as s:
                self.assertEqual(kxfw.query(s, "SYST:NAME?"), '"boot"')
                self.assertEqual(kxfw.query(s, "SYST:ERR?"), '0,"No error"')
            self.assertEqual(fw.stop(), 0, fw.log())
        finally:
            fw.close()


class Process(unittest.TestCase):
    """Commands that restart or end the process, with the recording stand-ins."""

    def test_restart_reaches_the_stand_in(self):
        with kxfw.Firmware() as fw, fw.connect() as s:
            s.sendall(b"SYST:REST\n")
            self.assertEqual(kxfw.query(s, "SYST:ERR?"), '0,"No error"')
            self.assertTrue(wait_for(lambda: "shutdown -r now\n" in (fw.read("/calls.log") or "")),
                            fw.read("/calls.log"))
            self.assertIsNone(fw.proc.poll())
            self.assertEqual(fw.stop(), 0, fw.log())

    def test_firmware_restart_stops_and_starts_the_program_without_a_script(self):
        with kxfw.Firmware() as fw, fw.connect() as s:
            s.sendall(b"SYST:REST:FW\n")
            self.assertEqual(kxfw.query(s, "SYST:ERR?"), '0,"No error"')
            log = lambda: fw.read("/calls.log") or ""
            self.assertTrue(wait_for(lambda: "killall MORV_PREALG4\n" in log()), log())
            self.assertTrue(wait_for(lambda: "nohup MORV_PREALG4\n" in log(), 20.0), log())
            self.assertIsNone(fw.read("/korvane/temp/restart.sh"))
            self.assertEqual(fw.stop(), 0, fw.log())

    def test_exit_ends_the_process_through_the_exit_path(self):
        with kxfw.Firmware() as fw, fw.connect() as s:
            s.sendall(b"EXIT\n")
            self.assertEqual(fw.wait(), 0, fw.log())
            self.assertEqual(fw.status(), "exit_success\n")
            self.assertTrue(kxfw.closed_by_peer(s))


if __name__ == "__main__":
    unittest.main()
