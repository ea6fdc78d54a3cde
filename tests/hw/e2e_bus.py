"""The started firmware reaches the simulated generic I/O module as the bus driver says."""

import time
import unittest

import kxfw

NORMAL_SN = "100-000000200-0001"
FS_SN = "000-040000000-0000"
EXCLUSIVE = ("kxspiOpen(): could not get exclusive access to the SPI/GPIO kernel module,\n"
             "terminate all processes accessing SPI/GPIO")
NO_NODE = "kxspiOpen(): could not open the SPI/GPIO kernel module device node"


def divider_values(trace):
    return [r["value"] for r in trace.requests("E028")]


class Bus(unittest.TestCase):
    def test_normal_mode_opens_locks_sets_the_divider_twice_and_closes_on_sigterm(self):
        with kxfw.Firmware(args=[], sn=NORMAL_SN) as fw:
            with fw.connect() as s:
                self.assertEqual(kxfw.query(s, "*OPC?"), "1")
                before = divider_values(kxfw.BusTrace(fw))
                self.assertEqual(kxfw.query(s, "*RST;*OPC?"), "1")
                after_reset = divider_values(kxfw.BusTrace(fw))
            self.assertEqual(fw.stop(), 0, fw.log())
            trace = kxfw.BusTrace(fw)
        self.assertEqual(before, ["40", "40"])
        self.assertEqual(after_reset, ["40", "40", "40"])
        ops = trace.ops()
        self.assertEqual(ops[:2], ["open", "lock"])
        self.assertEqual(trace.requests("lock")[0]["rc"], "0")
        self.assertEqual(ops[-1], "close")
        self.assertEqual(trace.requests("close")[0]["rc"], "0")

    def test_fallback_mode_sets_the_divider_once(self):
        with kxfw.Firmware(args=["-f"], sn=NORMAL_SN) as fw:
            with fw.connect() as s:
                self.assertEqual(kxfw.query(s, "*OPC?"), "1")
            fw.stop()
            trace = kxfw.BusTrace(fw)
        self.assertEqual(divider_values(trace), ["40"])

    def test_an_fs_unit_sends_no_divider_and_no_block(self):
        with kxfw.Firmware(args=[], sn=FS_SN) as fw:
            with fw.connect() as s:
                self.assertEqual(kxfw.query(s, "*RST;*OPC?"), "1")
            fw.stop()
            trace = kxfw.BusTrace(fw)
        self.assertEqual(trace.ops()[:2], ["open", "lock"])
        self.assertEqual(trace.requests("E028"), [])
        self.assertEqual(trace.requests("E033"), [])

    def test_a_second_instance_on_the_root_is_refused_the_module_and_starts_on(self):
        with kxfw.Firmware(args=[], sn=NORMAL_SN) as first:
            second = kxfw.Firmware(args=["-v"])
            second.root, second.port = first.root, first.port
            second.keep_root = True
            try:
                second.start()
                self.assertTrue(kxfw.wait_for(lambda: "Device is running!" in second.log(), 30),
                                second.log())
                self.assertIn(EXCLUSIVE, second.log())
                locks = kxfw.BusTrace(first).requests("lock")
                self.assertEqual([l["rc"] for l in locks], ["0", "-1"])
                # Its own transfers fail: no divider request from it after the refusal.
                # (Both processes append to the one trace file, each numbering its own.)
                ops = kxfw.BusTrace(first).ops()
                second_open = [i for i, op in enumerate(ops) if op == "open"][1]
                self.assertEqual(ops[second_open:], ["open", "lock", "close"])
            finally:
                second.stop()
                second.close()
            self.assertEqual(first.stop(), 0)

    def test_a_module_that_cannot_be_opened_leaves_the_instrument_answering(self):
        fw = kxfw.Firmware(args=["-v"], sn=NORMAL_SN)
        try:
            fw.make_root()
            kxfw.write_bus_control(fw, "fail.open=1\n")
            fw.start()
            with fw.connect() as s:
                self.assertEqual(kxfw.query(s, "*RST;*OPC?"), "1")
            self.assertIn(NO_NODE, fw.log())
            fw.stop()
            trace = kxfw.BusTrace(fw)
            self.assertEqual(trace.requests("open")[0]["rc"], "-1")
            self.assertEqual(trace.requests("E033"), [])
        finally:
            fw.close()


if __name__ == "__main__":
    unittest.main()
