"""The firmware brings its parts up in the fixed start-up order and chains its links."""

import os
import re
import unittest

import kxfw

# Verbose start-up messages, in the order of the start-up sequence.
STEPS = [
    "verbose mode",
    "Boot delay (OCXO startup time)... ",
    "Done. (Boot delay)",
    "Device = ",
    "Initialising SCPI link list...",
    "Done. (Initialising SCPI link list)",
    "Initialising Device...",
    "device_init done...",
    "Initialising HC link...",
    "Done. (Initialising HC link)",
    "Done. (Initialising Device)",
    "Init console link, processing device defaults command file",
    "Init socket link",
    "Init VXI links",
    "Start VXI thread",
    "Init USB link...",
    "Done. (Initialising USB link)",
    "Init GPIB link...",
    "Done. (Initialising GPIB link)",
    "Device is running!",
]


def wait_for_text(fw, text, timeout=20.0):
    return kxfw.wait_for(lambda: text in fw.log(), timeout)


class StartUp(unittest.TestCase):
    def run_unit(self, sn):
        with kxfw.Firmware(args=["-v"], sn=sn) as fw:
            self.assertTrue(wait_for_text(fw, "Device is running!"), fw.log())
            log = fw.log()
            self.assertEqual(fw.status(), "running\n")
            self.assertEqual(fw.stop(), 0, log)
            port = fw.port
        at = 0
        for step in STEPS:
            found = log.find(step, at)
            self.assertNotEqual(found, -1, "%r missing after position %d:\n%s" % (step, at, log))
            at = found + len(step)
        # The link list is printed once the links exist, before the executor runs.
        links_at = log.find("link name: <")
        self.assertLess(links_at, log.find("Device is running!"))
        self.assertGreater(links_at, log.find("Init GPIB link..."))
        return log, re.findall(r"link name: <([^>]*)>", log), port

    def test_a_unit_without_panel_and_gpib_has_six_links_in_order(self):
        log, links, port = self.run_unit("100-000000200-0001")
        self.assertIn("    Device without HC", log)
        self.assertIn("    Device without GPIB", log)
        self.assertEqual(links, ["File", "Console", "Socket Port %d" % port,
                                 "VXI-11 Channel A", "VXI-11 Channel B", "USB"])

    def test_the_panel_link_comes_first_and_the_gpib_link_last(self):
        # Position 4: an AT91 front panel; position 11: GPIB fitted.
        log, links, _ = self.run_unit("100-200000210-0001")
        self.assertIn("    Device with HC", log)
        self.assertIn("    Device with GPIB", log)
        self.assertEqual(links[0], "HC Front Panel")
        self.assertEqual(links[-1], "GPIB")
        self.assertEqual(len(links), 8, links)

    def test_a_save_cut_short_by_a_crash_leaves_nothing_behind(self):
        fw = kxfw.Firmware(args=[])
        try:
            fw.make_root()
            with open(fw.path("/korvane/cust/.sav3.tmp"), "w") as f:
                f.write(":OUTP 1\n:FRE")
            fw.start()
            with fw.connect() as s:
                self.assertEqual(kxfw.query(s, "*RCL3;SYST:ERR?"), '-200,"Execution error"')
            self.assertFalse(any(n.startswith(".sav") for n in os.listdir(fw.path("/korvane/cust"))))
        finally:
            fw.close()


if __name__ == "__main__":
    unittest.main()
