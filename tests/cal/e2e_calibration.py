"""The calibration file of a started instrument (normal mode): the check file the
load writes at start-up, and the file transfer of "tcs/" and "tcg/"."""

import unittest

import kxfw

CAL = "/korvane/dev/calibration.csv"
CHECK = "/korvane/temp/calibration-check.csv"

ONE_POINT = "32512;0;0\r\n0;0;0\r\n0;0;0\r\n0;0;0\r\n32515;0;16\r\n32516;0;0\r\n0;0;0\r\n0;0;0\r\n"


def rows(lines, eol="\r\n"):
    return "".join(l + eol for l in lines)


# Every region in the writer's order, points above 10 MHz.
FULL = [
    "32512;0;20000000;1500000000;3000000000",
    "0;-200;80;81;82", "0;0;0;0;1", "0;0;1500;1600;1700",
    "0;-100;60;61;62", "0;0;0;0;1", "0;0;3000;3100;3200",
    "0;-100;50;51;52", "0;0;0;0;1", "0;0;3100;3200;3300",
    "0;0;40;41;42", "0;0;0;0;1", "0;0;6000;6100;6200",
    "32513;100;10;-20;30", "0;200;11;21;-31", "0;300;12;22;32", "0;400;13;23;33",
    "32515;0;16;17;0",
    "32516;0;800;810;820", "0;-50;1000;1001;1002", "0;0;20;21;22",
    "32550;2;1;1;0", "0;7;0;1;1", "32600;2;0;0;1", "0;7;1;0;1",
    "32551;0;0;1;2", "32600;0;3;4;5",
    "32552;0;-1;-2;-3",
    "32554;1000000000;100;200;300", "32600;0;1;2;3", "32600;0;4;5;6",
    "32555;0;-7;8;9000000000",
    "32999;1;0;0;0",
]

TWO = ["32512;0;100000000;200000000", "0;-100;10;20", "0;0;0;0", "0;0;1000;2000",
       "0;0;30;40", "0;0;0;0", "0;0;5000;6000", "32515;0;16;16"]


def started_with(content):
    """A firmware in normal mode whose unit holds the calibration file (None: no file)."""
    fw = kxfw.Firmware(args=[])
    fw.make_root()
    if content is not None:
        with open(fw.path(CAL), "wb") as f:
            f.write(content.encode())
    return fw.start()


class StartUp(unittest.TestCase):

    def check_file_of(self, content):
        fw = started_with(content)
        try:
            self.assertTrue(kxfw.wait_for(lambda: fw.read(CHECK) is not None), fw.log())
            return fw.read(CHECK)
        finally:
            fw.close()

    def test_file_in_the_writers_form_comes_back_byte_for_byte(self):
        self.assertEqual(self.check_file_of(rows(FULL)), rows(FULL))

    def test_lf_line_ends_come_back_as_cr_lf(self):
        self.assertEqual(self.check_file_of(rows(FULL, "\n")), rows(FULL))

    def test_first_point_above_10_mhz_moves_onto_it(self):
        table = ["32512;0;5000000;10500000;20000000", "0;-100;1;2;3", "0;0;0;0;0", "0;0;4;5;6",
                 "0;0;7;8;9", "0;0;0;0;0", "0;0;10;11;12", "32515;0;16;16;16"]
        moved = [table[0].replace("10500000", "10000000")] + table[1:]
        self.assertEqual(self.check_file_of(rows(table)), rows(moved))

    def test_refused_files_leave_the_one_point_table(self):
        cases = {
            "markerless, one power point": rows(["0;1000000;2000000", "55;10;11", "0;20;21", "0;300;301"]),
            "cell count": rows(TWO[:3] + ["0;0;1000;2000;3000"] + TWO[4:]),
            "line after the empty line": rows(TWO) + "\r\n32515;0;1;1\r\n",
            "missing file": None,
        }
        for what, content in cases.items():
            with self.subTest(what):
                check = self.check_file_of(content)
                self.assertEqual(check, ONE_POINT)
                self.assertEqual(len(check.encode()), 69)


class Transfer(unittest.TestCase):
    """tcs/ receives the file and reloads, tcg/ sends the stored file."""

    @classmethod
    def setUpClass(cls):
        cls.fw = started_with(None)

    @classmethod
    def tearDownClass(cls):
        cls.fw.close()

    def setUp(self):
        self.sock = self.fw.connect()
        self.reader = kxfw.LineReader(self.sock)

    def tearDown(self):
        self.sock.close()

    def send_table(self, content):
        """Sends the file behind "tcs/"; the answer line behind the acknowledgements."""
        self.sock.sendall(b"tcs/\n" + content.encode() + b"/")
        while True:
            line = self.reader.line()
            if line != "/":
                return line

    def test_upload_reload_and_download(self):
        self.assertEqual(self.send_table(rows(TWO)), "Vostel: calibration table updated")
        self.assertEqual(self.fw.read(CHECK), rows(TWO))

        bad = rows(TWO[:3] + ["0;0;1000"] + TWO[4:])
        self.assertEqual(self.send_table(bad), "Vostel: invalid calibration data file")
        self.assertEqual(self.fw.read(CHECK), rows(TWO))
        self.assertEqual(kxfw.query(self.sock, "SYST:ERR?"), '-200,"Execution error"')

        self.assertEqual(self.send_table(rows(FULL)), "Vostel: calibration table updated")
        self.assertEqual(self.fw.read(CHECK), rows(FULL))
        self.assertEqual(kxfw.query(self.sock, "SYST:ERR?"), '0,"No error"')

        # The stored file (the received bytes and one newline) goes back without
        # that newline, then the terminator line.
        self.sock.sendall(b"tcg/\n")
        lines = [self.reader.line() for _ in range(len(FULL) + 1)]
        self.assertEqual(lines[:len(FULL)], [l + "\r" for l in FULL])
        self.assertEqual(lines[len(FULL)], "/")


if __name__ == "__main__":
    unittest.main()
