"""The second command dialect in the running firmware, over its LAN socket.

The normal device runs in verbose mode, whose debug output reports every error
the parser pushes; a unit the dialect takes reports nothing."""
import time
import unittest

import kxfw

IDENTIFICATION = "5274 0.00 6.20-110.014.02.070000002A"

def errors_for(log, unit):
    """The error codes the parser logged for the unit."""
    codes = []
    suffix = "on command <%s>" % unit
    for line in log.splitlines():
        if line.startswith("scpi_parser(): error ") and line.endswith(suffix):
            codes.append(int(line.split()[2]))
    return codes


class Dialect(unittest.TestCase):
    def setUp(self):
        self.fw = kxfw.Firmware(args=["-v"])
        self.fw.__enter__()
        self.sock = self.fw.connect()
        self.reader = kxfw.LineReader(self.sock)

    def tearDown(self):
        self.sock.close()
        rc = self.fw.stop()
        self.fw.__exit__(None, None, None)
        self.assertEqual(rc, 0)

    def send(self, *units):
        """Sends messages and waits for all of them: the OI behind them answers last."""
        self.sock.sendall("".join(u + "\n" for u in units).encode() + b"OI\n")
        self.assertEqual(self.reader.line(), IDENTIFICATION)
        # The debug output is written before the answer leaves, but read it settled.
        time.sleep(0.05)
        return self.fw.log()

    def test_identification_of_the_default_unit(self):
        self.assertEqual(kxfw.query(self.sock, "OI"), IDENTIFICATION)
        self.assertEqual(kxfw.query(self.sock, "OZN;OI"), "0;" + IDENTIFICATION)

    def test_units_taken_report_nothing_and_the_others_go_to_the_tree(self):
        log = self.send("mb1", "MB1", "MB1RF1", "STB 65", "STB", "GTF", "RF0", "L1 -10 DM",
                        "L1 -10", ":RF1")
        self.assertEqual(errors_for(log, "mb1"), [-113], log)
        self.assertEqual(errors_for(log, "STB"), [-113], log)
        self.assertEqual(errors_for(log, "L1 -10"), [-113], log)
        for unit in ("MB1", "MB1RF1", "STB 65", "GTF", "RF0", "L1 -10 DM", ":RF1", "OI"):
            self.assertEqual(errors_for(log, unit), [], unit)

    def test_a_list_load_takes_the_units_until_its_end_mark(self):
        log = self.send("ZL1 100 MH", "NOSUCH1", "ZEL", "NOSUCH2")
        # The first unknown word is list text; the second reaches the tree.
        self.assertEqual(errors_for(log, "NOSUCH1"), [], log)
        self.assertEqual(errors_for(log, "NOSUCH2"), [-113], log)


if __name__ == "__main__":
    unittest.main()
