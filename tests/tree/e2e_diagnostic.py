"""DIAGnostic and MEMory on a started instrument: the capability report read
with an XML parser on a recovery and a normal unit, the report file gone after
the transfer, the firmware hand-off refusing an unsigned package, and the RAM
test table."""

import os
import signal
import struct
import time
import unittest
import xml.etree.ElementTree as ET

import kxfw

XML_FILE = "/media/ram/HW_options_configuration.xml"
ELEMENTS = ["general", "channel_settings", "AVIO", "frequency_settings", "power_settings",
            "sweep_settings", "list_settings", "pulse_modulation_settings", "trigger_settings",
            "chirp_settings", "frequency_modulation_settings", "phase_modulation_settings",
            "frequency_reference_settings", "amplitude_modulation_settings",
            "low_frequency_output_settings"]


def report(sock, message="DIAG:CONF?"):
    root = ET.fromstring(kxfw.read_block(sock, message))
    return root


class Recovery(kxfw.UnitCase):
    """Fallback mode."""

    def test_report_of_a_unit_without_operations(self):
        with self.fw.connect() as s:
            root = report(s)
            self.assertEqual(root.tag, "configuration")
            self.assertEqual([e.tag for e in root], ELEMENTS)
            self.assertEqual(root.find("general").get("variant"), "generator")
            avio = root.find("AVIO").attrib
            self.assertEqual(set(avio.values()), {"0"})
            chirp = root.find("chirp_settings").attrib
            self.assertEqual((chirp["supported"], chirp["enabled"], chirp["chirp_time"]), ("0", "0", ""))
            self.assertEqual(root.find("power_settings").get("supported"), "0")
            self.assertTrue(kxfw.wait_for(lambda: not os.path.exists(self.fw.path(XML_FILE))),
                            "the report file stays after the transfer")

    def test_segfault_command_does_nothing_in_recovery(self):
        with self.fw.connect() as s:
            s.sendall(b"DIAG:SEGF\n")
            self.assertEqual(kxfw.query(s, "SYST:ERR?"), '-113,"Undefined header"')
        self.assertIsNone(self.fw.proc.poll())

    def test_set_form_is_undefined(self):
        with self.fw.connect() as s:
            s.sendall(b"DIAG:CONF\n")
            self.assertEqual(kxfw.query(s, "SYST:ERR?"), '-113,"Undefined header"')


class Normal(kxfw.UnitCase):
    ARGS = []

    def test_report_of_a_normal_unit(self):
        with self.fw.connect() as s:
            kxfw.query(s, "FREQ 1.5 GHz;*OPC?")
            kxfw.query(s, "POW -7;*OPC?")
            root = report(s, "DIAG?")
            self.assertEqual([e.tag for e in root], ELEMENTS, "and no fcp_settings")
            freq = root.find("frequency_settings").attrib
            self.assertRegex(freq["max"], r"^\d+\.\d{20}$")
            power = root.find("power_settings").attrib
            self.assertEqual(power["supported"], "1")
            self.assertEqual(float(power["power"]), -7.0)
            self.assertEqual(root.find("channel_settings").get("rf_enabled"),
                             kxfw.query(s, "OUTP?"))
            self.assertEqual(root.find("frequency_reference_settings").get("internal_reference"), "0")

            kxfw.query(s, "UNIT:POW W;*OPC?")
            watts = float(report(s).find("power_settings").get("power"))
            self.assertAlmostEqual(watts, 10 ** (-7 / 10) / 1000, places=6)
            kxfw.query(s, "UNIT:POW DBM;*OPC?")
            self.assertEqual(kxfw.query(s, "SYST:ERR?"), '0,"No error"')
            self.assertTrue(kxfw.wait_for(lambda: not os.path.exists(self.fw.path(XML_FILE))))

    def test_unsigned_package_is_refused_and_the_unit_keeps_running(self):
        os.makedirs(self.fw.path("/root"), exist_ok=True)
        with open(self.fw.path("/root/schoggibroedli.tar"), "wb") as f:
            f.write(b"not a signed package\n")
        with self.fw.connect() as s:
            s.sendall(b"DIAG:FW:UPD\n")
            self.assertEqual(kxfw.query(s, "SYST:ERR?"), '-232,"Invalid format"')
            time.sleep(0.5)
            self.assertTrue(kxfw.query(s, "*IDN?").startswith("Korvane AG,"))
        calls = self.fw.read("/calls.log") or ""
        self.assertNotIn("janitor", calls)
        self.assertIsNone(self.fw.proc.poll())

    def test_ram_test_table_and_answers(self):
        with self.fw.connect() as s:
            data = kxfw.read_block(s, "MEM:RAM:TEST:DATA?")
            values = struct.unpack("<55f", data)
            expected = [k + r / 10 for r in range(5) for k in range(1, 12)]
            for got, want in zip(values, expected):
                self.assertAlmostEqual(got, want, places=5)
            self.assertEqual(kxfw.query(s, "DIAG:TEST:MATH 4096"), "value 4096, result 12")
            self.assertEqual(kxfw.query(s, "DIAG:RES:SCOP FIRM;:DIAG:RES:SCOP?"), "FIRM")
            self.assertEqual(kxfw.query(s, "DIAG:MOD?"), "1")
            self.assertEqual(kxfw.query(s, "SYST:ERR?"), '0,"No error"')
            s.sendall(b"DIAG2:TEMP?\n")
            self.assertEqual(kxfw.query(s, "SYST:ERR?"), '-113,"Undefined header"')


class Crash(unittest.TestCase):

    def test_segfault_command_runs_the_crash_handler(self):
        with kxfw.Firmware(args=[]) as fw:
            with fw.connect() as s:
                s.sendall(b"DIAG:SEGF\n")
            rc = fw.wait()
            self.assertEqual(rc, 128 + signal.SIGSEGV, fw.log())
            self.assertEqual(fw.status(), "segfault\n")


if __name__ == "__main__":
    unittest.main()
