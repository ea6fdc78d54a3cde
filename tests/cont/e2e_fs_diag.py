"""The DIAGnostic FS commands on the started firmware reach the simulated FS FPGA."""

import unittest

import kxfw

FS_SN = "100-0C0000000-0001"
NORMAL_SN = "100-030000000-0001"


def imm_bytes(trace):
    return [c["bytes"] for c in trace.fs("imm")]


class FsDiag(unittest.TestCase):
    def test_adc_limits_and_source_stream_go_out_immediately(self):
        with kxfw.Firmware(args=[], sn=FS_SN) as fw:
            with fw.connect() as s:
                self.assertEqual(kxfw.query(s, "*OPC?"), "1")
                before = len(imm_bytes(kxfw.BusTrace(fw)))
                s.sendall(b"DIAG:FPGA:ADCL 16384,512\n")
                s.sendall(b"DIAG:FS:SSTReam 1\n")
                self.assertEqual(kxfw.query(s, "SYST:ERR?"), '0,"No error"')
            fw.stop()
            trace = kxfw.BusTrace(fw)
        self.assertEqual(imm_bytes(trace)[before:before + 3],
                         ["F40306000FFF00", "F40206000FC200", "F4023500000001"])
        self.assertEqual([c for c in trace.fs() if "violation" in c], [])

    def test_register_query_clock_source_and_operation_complete(self):
        with kxfw.Firmware(args=[], sn=FS_SN) as fw:
            with fw.connect() as s:
                self.assertEqual(kxfw.query(s, "DIAG:FS:REG? 5"), "5767168")
                s.sendall(b"DIAG:FS:CLKS EXT\n")
                self.assertEqual(kxfw.query(s, "DIAG:FS:CLKS?"), "EXT")
                self.assertEqual(kxfw.query(s, "DIAG:FS:REG? 5"), str(5767168 | 1 << 18))
                self.assertEqual(kxfw.query(s, "*OPC?"), "1")
                self.assertEqual(kxfw.query(s, "SYST:ERR?"), '0,"No error"')
            fw.stop()
            trace = kxfw.BusTrace(fw)
        # the FPGA's control register: external clock driver on (bit 3)
        self.assertEqual([e["wire"] for e in trace.entries(addr=254)][-1], "08")
        # the operation-complete wait: a buffered one-byte read of slave 255 on bus 2
        self.assertIn("8215FF", [c["bytes"] for c in trace.fs("buf")])
        self.assertEqual([c for c in trace.fs() if "violation" in c], [])

    def test_failing_receives_shut_the_link_down(self):
        with kxfw.Firmware(args=[], sn=FS_SN) as fw:
            with fw.connect() as s:
                self.assertEqual(kxfw.query(s, "*OPC?"), "1")
                kxfw.write_bus_control(fw, "fs.rxfail=all\n")
                for _ in range(10):
                    self.assertTrue(kxfw.query(s, "DIAG:FS:REG? 5;:SYST:ERR?").startswith("-365,"))
                    if "too many errors, shut down FPGA" in fw.log():
                        break
                self.assertIn("too many errors, shut down FPGA", fw.log())
                receives = len(kxfw.BusTrace(fw).requests("E053"))
                self.assertTrue(kxfw.query(s, "DIAG:FS:REG? 5;:SYST:ERR?").startswith("-365,"))
                self.assertEqual(len(kxfw.BusTrace(fw).requests("E053")), receives)
            fw.stop()

    def test_without_the_fpga_the_commands_are_refused(self):
        with kxfw.Firmware(args=[], sn=NORMAL_SN) as fw:
            with fw.connect() as s:
                s.sendall(b"DIAG:FPGA:ADCL 16384,512\n")
                self.assertEqual(kxfw.query(s, "SYST:ERR?"), '-200,"Execution error"')
                s.sendall(b"DIAG:FS:SSTR 1\n")
                self.assertEqual(kxfw.query(s, "SYST:ERR?"), '-200,"Execution error"')
                for query in ("DIAG:FS:REG? 5", "DIAG:FS:CLKS?"):
                    self.assertEqual(kxfw.query(s, query + ";:SYST:ERR?"), '-113,"Undefined header"', query)
            fw.stop()
            trace = kxfw.BusTrace(fw)
        self.assertEqual(trace.fs(), [])


if __name__ == "__main__":
    unittest.main()
