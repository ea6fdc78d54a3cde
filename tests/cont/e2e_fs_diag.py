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

    def test_without_the_fpga_the_commands_are_refused(self):
        with kxfw.Firmware(args=[], sn=NORMAL_SN) as fw:
            with fw.connect() as s:
                s.sendall(b"DIAG:FPGA:ADCL 16384,512\n")
                self.assertEqual(kxfw.query(s, "SYST:ERR?"), '-200,"Execution error"')
                s.sendall(b"DIAG:FS:SSTR 1\n")
                self.assertEqual(kxfw.query(s, "SYST:ERR?"), '-200,"Execution error"')
            fw.stop()
            trace = kxfw.BusTrace(fw)
        self.assertEqual(trace.fs(), [])


if __name__ == "__main__":
    unittest.main()
