"""The second command dialect and the measurement roots in the running firmware,
over its LAN socket. Units the dialect takes leave nothing in the error queue;
the others go on to the SCPI tree."""
import unittest

import kxfw

IDENTIFICATION = "5274 0.00 6.20-110.014.02.070000002A"


def codes(answer):
    """The error codes of a SYST:ERR:ALL? answer ([] for no error)."""
    parts = answer.split(",")
    found = [int(p) for p in parts[0::2]]
    return [] if found == [0] else found


class Dialect(unittest.TestCase):
    def setUp(self):
        self.fw = kxfw.Firmware(args=[])
        self.fw.__enter__()
        self.sock = self.fw.connect()
        self.reader = kxfw.LineReader(self.sock)

    def tearDown(self):
        self.sock.close()
        rc = self.fw.stop()
        self.fw.__exit__(None, None, None)
        self.assertEqual(rc, 0)

    def ask(self, message):
        self.sock.sendall(message.encode() + b"\n")
        return self.reader.line()

    def errors_of(self, message):
        """The errors one program message leaves (the queue is read absolutely)."""
        return codes(self.ask(message + ";:SYST:ERR:ALL?"))

    def test_identification_of_the_default_unit(self):
        self.assertEqual(self.ask("OI"), IDENTIFICATION)
        # The list capacity, now that the sweep module installs it.
        self.assertEqual(self.ask("OZS;OI"), "10000;" + IDENTIFICATION)

    def test_words_are_taken_and_report_nothing(self):
        for message in ("STB 65", "MB1", "MB1RF1", "RF0", "GTF", "GTO", "LS1 RF1 LS0", "CSB",
                        "L1 -10 DM", ":RF1", "GTF;*TRG;GTO", "ZS1", "SQ1 FB1 SQ0 FB0"):
            self.assertEqual(self.errors_of(message), [], message)

    def test_units_that_are_not_words_go_to_the_tree(self):
        for message in ("mb1", "STB", "L1 -10", "RF1X"):
            self.assertEqual(self.errors_of(message), [-113], message)

    def test_cls_alone_also_clears_the_error_queue(self):
        # The unit *CLS clears the status byte and goes on to the SCPI *CLS; with
        # another word in the unit it is the dialect's alone.
        self.sock.sendall(b"NOSUCH\n")
        self.assertEqual(self.errors_of("*CLS"), [])
        self.sock.sendall(b"NOSUCH\n")
        self.assertEqual(self.errors_of("*CLS GTO"), [-113])

    def test_a_stored_path_hides_the_words_unless_the_unit_is_absolute(self):
        alone = self.errors_of("FREQ:CW 1 GHz")
        self.assertEqual(self.errors_of("FREQ:CW 1 GHz;RF1"), alone + [-113])
        self.assertEqual(self.errors_of("FREQ:CW 1 GHz;:RF1"), alone)

    def test_a_list_load_takes_the_units_until_its_end_mark(self):
        for unit in ("ZL1 100 MH", "NOSUCH1", "200 MH", "ZEL"):
            self.sock.sendall(unit.encode() + b"\n")
        # Only the load's own outcome (-113 without a list to load into); the
        # unknown word inside it was list text.
        self.assertIn(codes(self.ask("SYST:ERR:ALL?")), ([], [-113]))
        self.assertEqual(self.errors_of("NOSUCH2"), [-113])
        # A terminator that is no frequency unit, or no list to load into.
        self.sock.sendall(b"ZL1 100 KH ZEL\n")
        self.assertIn(codes(self.ask("SYST:ERR:ALL?")), ([-131], [-113]))

    def test_a_query_inside_a_list_load_is_list_text(self):
        # Swallowed by the load like any other unit: it neither answers nor holds
        # the link.
        for unit in ("ZL1 100 MH", "NOSUCH?", "ZEL"):
            self.sock.sendall(unit.encode() + b"\n")
        self.assertIn(codes(self.ask("SYST:ERR:ALL?")), ([], [-113]))
        self.assertEqual(self.errors_of("RF1"), [])

    def test_measurement_roots(self):
        self.assertEqual(self.errors_of("SENS:PN:POW?"), [-190])
        self.assertEqual(self.errors_of("CALC:SPEC:WAIT XYZ"), [-108])
        self.assertEqual(self.errors_of("CALC:BB:TRAC:FREQ?"), [-113])
        self.assertEqual(self.errors_of("SENS:TRAN"), [])
        self.assertEqual(self.errors_of("SENS:FREQ:EXEC"), [-113])


class PlayedListPoints(unittest.TestCase):
    """Points played by a trigger or a jump keep to the frequency range: below it,
    the output phase scaling made a phase change take a billion steps (an FS unit,
    whose executor then answered nothing, and SIGTERM waited for it)."""

    def test_points_outside_the_range_are_played_at_its_limits(self):
        with kxfw.Firmware(args=[], sn="100-040400001-0001") as fw:
            with fw.connect() as s:
                self.assertEqual(kxfw.query(s, "GTF;:LIST:FREQ .5,7 GHz;*OPC?"), "1")
                for jump, frequency in (("*TRG", "9000"), ("ZS1", "6200000000")):
                    self.assertEqual(kxfw.query(s, jump + ";:PHAS:ADJ 0.01;*OPC?", timeout=20), "1", jump)
                    self.assertEqual(kxfw.query(s, "FREQ?").split(".")[0], frequency, jump)
                self.assertEqual(kxfw.query(s, "SYST:ERR?"), '0,"No error"')
            self.assertEqual(fw.stop(), 0)


if __name__ == "__main__":
    unittest.main()
