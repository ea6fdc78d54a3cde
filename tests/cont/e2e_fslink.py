"""The started firmware brings up the FS FPGA link on FS units only."""

import unittest

import kxfw

FS_SN = "100-0C0000000-0001"
NON_FS_SN = "100-030000000-0001"
FS_LOG = "/media/ram/fslog.v"

TC77 = "        2 bytes SPI read at address 1330422 returned: error 0, data 3200 (TC77: 25.000000 degC)\n"
START_LINES = ("FS_FPGA_init()\n"
               "FS_FPGA_reset(): FS_FPGA_restartRx()\n"
               "FS_FPGA_restartRx()\n"
               "FS_FPGA_reset(): done\n"
               "    Test IMM path - Read status register\n"
               "        0x00580000\n"
               "        TRGI 1, PULI 0, RLD1 1, RLD0 1\n"
               "    Test IMM path - Read XADC register\n"
               "        0x00064977\n"
               "        ADC 100\n"
               "        temp 24.977789\n"
               + "".join("    Test BUF path - channel  %d\n" % c + TC77 for c in range(4)))

START_IMM = ["F1010500", "F1010300", "F1010402", "F1010402", "F1010402", "F1010402", "F4020701000000",
             "F403120000FFFF", "F403220000FFFF", "F403320000FFFF", "F403420000FFFF",
             "F4030600000006", "F4020600000002"]
START_BUF = (["8215F6", "910000", "84"]
             + sum((["D0050%X" % (8 + c), "8215F6", "910000", "84"] for c in (1, 2, 3)), [])
             + ["D00508", "D00900", "D00509", "D00900", "D0050A", "D00900", "D0050B", "D00900", "D00508"])
LINK_OPS = ("E050", "E052", "E053", "E054", "E055", "E058")


def fs_bytes(trace, path):
    return [c["bytes"] for c in trace.fs(path) if "violation" not in c]


def violations(trace):
    return [c for c in trace.fs() if "violation" in c]


def started(sn, control=None, args=()):
    fw = kxfw.Firmware(args=list(args), sn=sn)
    fw.make_root()
    if control:
        kxfw.write_bus_control(fw, control)
    return fw


class FsLink(unittest.TestCase):
    def test_an_fs_unit_starts_the_link_once_and_switches_its_log(self):
        with started(FS_SN) as fw:
            with fw.connect() as s:
                self.assertEqual(kxfw.query(s, "DIAG:FS:LOG?"), "0")
                s.sendall(b"DIAG:FS:LOG ON\n")
                self.assertEqual(kxfw.query(s, "DIAG:FS:LOG?"), "1")
                self.assertEqual(kxfw.query(s, "DIAG:FS:LOG OFF;*OPC?"), "1")
                self.assertEqual(kxfw.query(s, "*IDN?;DIAG:FS:LOG?").split(";")[-1], "0")
                self.assertEqual(kxfw.query(s, "*RST;*OPC?"), "1")
                self.assertEqual(kxfw.query(s, "DIAG:FS:LOG?;:SYST:ERR?"), '0;0,"No error"')
            self.assertEqual(fw.stop(), 0, fw.log())
            log = fw.log()
            trace = kxfw.BusTrace(fw)
            fslog = fw.read(FS_LOG)
        self.assertIn(START_LINES, log)
        self.assertEqual(log.count("FS_FPGA_init()"), 1)
        self.assertEqual(fslog, "            // scpi_parser(): DIAG:FS:LOG?\n"
                                "            // scpi_parser(): DIAG:FS:LOG OFF\n")
        ops = [op for op in trace.ops() if op.startswith("E0")]
        self.assertEqual(ops.count("E050"), 1)
        self.assertLess(ops.index("E050"), ops.index("E052"))
        # The link's start-up comes first on each path; the boards' own traffic follows.
        self.assertEqual(fs_bytes(trace, "imm")[:len(START_IMM)], START_IMM)
        self.assertEqual(fs_bytes(trace, "buf")[:len(START_BUF)], START_BUF)
        self.assertEqual(violations(trace), [])
        self.assertEqual([e["wire"] for e in trace.entries(addr=254)], ["00", "02", "00"])

    def test_a_unit_without_fs_shows_none_of_the_link(self):
        with started(NON_FS_SN) as fw:
            with fw.connect() as s:
                self.assertEqual(kxfw.query(s, "DIAG:FS:LOG?;:SYST:ERR?"), '-113,"Undefined header"')
                self.assertEqual(kxfw.query(s, "DIAG:FS:LOG ON;:SYST:ERR?"), '-113,"Undefined header"')
            fw.stop()
            log = fw.log()
            trace = kxfw.BusTrace(fw)
            fslog = fw.read(FS_LOG)
        self.assertNotIn("FS_FPGA", log)
        self.assertEqual([op for op in trace.ops() if op in LINK_OPS], [])
        self.assertEqual(trace.fs(), [])
        self.assertIsNone(fslog)

    def test_a_first_receive_failing_shuts_the_link_down(self):
        with started(FS_SN, "fs.rxfail=1\n") as fw:
            with fw.connect() as s:
                self.assertEqual(kxfw.query(s, "*OPC?"), "1")
            fw.stop()
            log = fw.log()
            trace = kxfw.BusTrace(fw)
        self.assertIn("    Test IMM path - Read status register\n", log)
        self.assertIn("        failed, shut down FPGA\n", log)
        self.assertNotIn("Test BUF path", log)
        link = [op for op in trace.ops() if op in LINK_OPS]
        self.assertEqual(link, ["E050", "E052", "E058", "E053"])

    def test_transmits_reporting_the_link_down_fail_every_channels_test(self):
        with started(FS_SN, "fs.txresult=-4\n") as fw:
            with fw.connect() as s:
                self.assertEqual(kxfw.query(s, "*OPC?"), "1")
            fw.stop()
            log = fw.log()
            trace = kxfw.BusTrace(fw)
        self.assertTrue("FS_FPGA_txHandler() error: FS FPGA is down, disabling link\n" in log
                        or "FS_FPGA_flush() error: FS FPGA is down, disabling link\n" in log, log)
        for c in range(4):
            self.assertIn("FS_FPGA_init(): channel %d buffered path test failed, exiting\n" % c, log)
        self.assertEqual(len(trace.requests("E054")), 1)


if __name__ == "__main__":
    unittest.main()
