"""File uploads of a started instrument over the LAN socket (normal mode): a
refused upload leaves the file on disk as it was, byte for byte, and no
temporary file beside it; DIAG:CAL:LOAD reports success whatever the file;
start-up removes the temporary file of an upload that a crash cut short."""

import os
import signal
import struct
import unittest

import kxfw

NO_ERROR = '0,"No error"'
LIST_DIR = "/korvane/cust/list/"
FLAT_DIR = "/korvane/cust/flatness/"
DEV_DIR = "/korvane/dev/"
CAL = "/korvane/dev/calibration.csv"
CHECK = "/korvane/temp/calibration-check.csv"


def rows(lines):
    return "".join(l + "\r\n" for l in lines)


GOOD_LIST = "1000000;-10;1 ms;0 s\n2000000;-20;1 ms;0 s\n"
OTHER_LIST = "5000000;-5;2 ms;0 s\n"

BAD_LISTS = {
    "a sixth cell": "1000000;-10;1 ms;0 s;0;7\n",
    "a cell that does not parse": "1000000;-10;1 ms;0 s\nfast;-20;1 ms;0 s\n",
    "a value behind the end of its column": "1000000;;1 ms;0 s\n2000000;-20;1 ms;0 s\n",
    "more than 10000 rows": "1000000;0\n" * 10001,
}

TWO = rows(["32512;0;100000000;200000000", "0;-100;10;20", "0;0;0;0", "0;0;1000;2000",
            "0;0;30;40", "0;0;0;0", "0;0;5000;6000", "32515;0;16;16"])
THREE = rows(["32512;0;100000000;200000000;300000000", "0;-100;10;20;30", "0;0;0;0;0",
              "0;0;1000;2000;3000", "0;0;30;40;50", "0;0;0;0;0", "0;0;5000;6000;7000",
              "32515;0;16;16;16"])

BAD_TABLES = {
    "a row one cell short": rows(["32512;0;100000000;200000000", "0;-100;10;20", "0;0;0;0",
                                  "0;0;1000", "0;0;30;40", "0;0;0;0", "0;0;5000;6000",
                                  "32515;0;16;16"]),
    "one power point": rows(["0;1000000;2000000", "55;10;11", "0;20;21", "0;300;301"]),
    "not a table": "hello\n",
    "empty": "",
}


def ascii_block(body):
    data = body.encode()
    length = str(len(data)).encode()
    return b"#" + str(len(length)).encode() + length + data


def binary_block(body):
    data = body.encode()
    return struct.pack("<I", 0) + struct.pack("<I", len(data)) + data


def errors(s):
    """Every queued error, oldest first."""
    out = []
    while True:
        e = kxfw.query(s, "SYST:ERR?")
        if e == NO_ERROR:
            return out
        out.append(int(e.split(",")[0]))


def upload(s, head, block, newline=b"\n"):
    """A block-data upload and a query behind it that waits for it."""
    s.sendall(head.encode() + block + newline)
    kxfw.query(s, "*OPC?")


def tcs(s, reader, body):
    """The file and its slash behind "tcs/"; the answer line behind the
    acknowledgements."""
    s.sendall(b"tcs/\n" + body.encode() + b"/")
    while True:
        line = reader.line()
        if line != "/":
            return line


def started_with(files):
    """A firmware in normal mode whose scratch root holds the files."""
    fw = kxfw.Firmware(args=[])
    fw.make_root()
    for path, content in files.items():
        os.makedirs(os.path.dirname(fw.path(path)), exist_ok=True)
        with open(fw.path(path), "wb") as f:
            f.write(content.encode())
    return fw.start()


class RefusedListUpload(unittest.TestCase):
    """A list that does not verify never replaces the stored file of its name."""

    @classmethod
    def setUpClass(cls):
        cls.fw = started_with({LIST_DIR + "L1": GOOD_LIST})
        cls.s = cls.fw.connect()

    @classmethod
    def tearDownClass(cls):
        cls.s.close()
        cls.fw.close()

    def listing(self):
        return sorted(os.listdir(self.fw.path(LIST_DIR)))

    def test_a_bad_list_leaves_the_good_file_of_its_name(self):
        ways = {
            "DATA": lambda body: upload(self.s, 'MEM:FILE:LIST:DATA "L1",', ascii_block(body)),
            "WRIT": lambda body: upload(self.s, 'MEM:FILE:LIST:WRIT "L1"\n', binary_block(body), b""),
        }
        for way, send in ways.items():
            for what, body in BAD_LISTS.items():
                with self.subTest(way=way, list=what):
                    send(body)
                    self.assertEqual(errors(self.s), [-200])
                    self.assertEqual(self.fw.read(LIST_DIR + "L1"), GOOD_LIST)
                    self.assertEqual(self.listing(), ["L1"], "no temporary file left")
        self.assertEqual(kxfw.query(self.s, 'MEM:FILE:LIST:PEEK? "L1"'), "2")

    def test_a_good_list_replaces_the_file(self):
        upload(self.s, 'MEM:FILE:LIST:DATA "L2",', ascii_block(OTHER_LIST))
        self.assertEqual(errors(self.s), [])
        self.assertEqual(self.fw.read(LIST_DIR + "L2"), OTHER_LIST)
        upload(self.s, 'MEM:FILE:LIST:WRIT "L2"\n', binary_block(GOOD_LIST), b"")
        self.assertEqual(errors(self.s), [])
        self.assertEqual(self.fw.read(LIST_DIR + "L2"), GOOD_LIST)
        self.assertEqual(self.listing(), ["L1", "L2"])
        os.remove(self.fw.path(LIST_DIR + "L2"))


class RefusedCalibrationUpload(unittest.TestCase):
    """A calibration table the load refuses never replaces calibration.csv, so
    the next start-up still loads the unit's table."""

    def test_the_file_on_disk_changes_only_when_the_table_is_taken(self):
        fw = started_with({CAL: TWO})
        try:
            self.assertTrue(kxfw.wait_for(lambda: fw.read(CHECK) == TWO), fw.log())
            before = sorted(os.listdir(fw.path(DEV_DIR)))
            s = fw.connect()
            reader = kxfw.LineReader(s)
            ways = {
                "DIAG:CAL:WRIT #": lambda body: upload(s, "DIAG:CAL:WRIT ", ascii_block(body)),
                "DIAG:CAL:WRIT binary": lambda body: upload(s, "DIAG:CAL:WRIT\n", binary_block(body), b""),
                "tcs/": lambda body: self.assertEqual(tcs(s, reader, body),
                                                      "Vostel: invalid calibration data file"),
            }
            for way, send in ways.items():
                for what, body in BAD_TABLES.items():
                    with self.subTest(way=way, table=what):
                        send(body)
                        self.assertEqual(errors(s), [-200])
                        self.assertEqual(fw.read(CAL), TWO)
                        self.assertEqual(sorted(os.listdir(fw.path(DEV_DIR))), before,
                                         "no temporary file left")
                        self.assertEqual(fw.read(CHECK), TWO, "the table in use is kept")
            s.close()

            fw.stop()
            os.remove(fw.path(CHECK))
            fw.start()
            self.assertTrue(kxfw.wait_for(lambda: fw.read(CHECK) is not None), fw.log())
            self.assertEqual(fw.read(CHECK), TWO, "the next start-up loads the unit's table")

            # A good table is still taken, by each way.
            s = fw.connect()
            reader = kxfw.LineReader(s)
            upload(s, "DIAG:CAL:WRIT ", ascii_block(THREE))
            self.assertEqual(errors(s), [])
            self.assertEqual((fw.read(CAL), fw.read(CHECK)), (THREE, THREE))
            upload(s, "DIAG:CAL:WRIT\n", binary_block(TWO), b"")
            self.assertEqual(errors(s), [])
            self.assertEqual((fw.read(CAL), fw.read(CHECK)), (TWO, TWO))
            self.assertEqual(tcs(s, reader, THREE), "Vostel: calibration table updated")
            self.assertEqual(errors(s), [])
            self.assertEqual((fw.read(CAL), fw.read(CHECK)), (THREE + "\n", THREE))
            self.assertEqual(sorted(os.listdir(fw.path(DEV_DIR))), before)
            s.close()
        finally:
            fw.close()


class CalibrationLoad(unittest.TestCase):
    """DIAG:CAL:LOAD reports success whatever the file; a refused or missing
    file leaves the table in use."""

    def test_success_in_any_case(self):
        fw = started_with({CAL: TWO})
        try:
            self.assertTrue(kxfw.wait_for(lambda: fw.read(CHECK) == TWO), fw.log())
            s = fw.connect()
            cases = [("the good file", TWO, TWO)]
            cases += [("a file with " + what, body, TWO) for what, body in BAD_TABLES.items()]
            cases += [("no file", None, TWO), ("another good file", THREE, THREE)]
            for what, content, in_use in cases:
                with self.subTest(what):
                    if content is None:
                        os.remove(fw.path(CAL))
                    else:
                        with open(fw.path(CAL), "wb") as f:
                            f.write(content.encode())
                    self.assertEqual(kxfw.query(s, "DIAG:CAL:LOAD;:SYST:ERR?"), NO_ERROR)
                    self.assertEqual(fw.read(CHECK), in_use)
            s.close()
        finally:
            fw.close()


def stray(name):
    return name.startswith(".FU.")


class StrayUploadFiles(unittest.TestCase):
    """The temporary file of an upload cut short is removed at the next start-up,
    and nothing else is."""

    PLANTED = [LIST_DIR + ".FU.xxxxxx", LIST_DIR + ".FU.a1B2c3", FLAT_DIR + ".FU.Zz9912",
               DEV_DIR + ".FU.q0w9e8", "/media/ram/.FU.xxxxxx"]
    KEPT = [LIST_DIR + "FU", LIST_DIR + ".FU.abc", LIST_DIR + ".FU.abcdefg", LIST_DIR + "FU.abcdef",
            LIST_DIR + ".FU.xxxxxx.keep", FLAT_DIR + "FU", DEV_DIR + ".FU"]

    def test_planted_files_are_removed_at_start_up(self):
        fw = started_with({path: "cut short" for path in self.PLANTED + self.KEPT})
        try:
            s = fw.connect()
            self.assertEqual(kxfw.query(s, "*OPC?"), "1")
            s.close()
            for path in self.PLANTED:
                self.assertIsNone(fw.read(path), path)
            for path in self.KEPT:
                self.assertEqual(fw.read(path), "cut short", path)
        finally:
            fw.close()

    def test_an_upload_killed_half_way_leaves_nothing_after_the_next_start(self):
        fw = started_with({LIST_DIR + "FU": GOOD_LIST, CAL: TWO})
        ways = {
            LIST_DIR: lambda s: s.sendall(b'MEM:FILE:LIST:DATA "FU",#3100' + b"1000000;0\n"),
            DEV_DIR: lambda s: s.sendall(b"tcs/\n32512;0;100000000"),
        }
        try:
            for directory, begin in ways.items():
                with self.subTest(directory):
                    before = sorted(os.listdir(fw.path(directory)))
                    # A "tcs/" receive can still end before the host's next chunk on a
                    # busy machine (a fault of its own): then the upload is begun again.
                    for _ in range(10):
                        s = fw.connect(retry=30.0)
                        begin(s)
                        if kxfw.wait_for(lambda: len(os.listdir(fw.path(directory))) > len(before), 5.0):
                            break
                        s.close()
                    else:
                        self.fail("the upload never got under way:\n" + fw.log())
                    fw.proc.send_signal(signal.SIGKILL)
                    fw.proc.wait()
                    s.close()
                    fw.start()
                    s = fw.connect()
                    self.assertEqual(kxfw.query(s, "*OPC?"), "1")
                    s.close()
                    self.assertEqual(sorted(os.listdir(fw.path(directory))), before)
                    self.assertEqual(fw.read(LIST_DIR + "FU"), GOOD_LIST)
                    self.assertEqual(fw.read(CAL), TWO)
        finally:
            fw.close()


if __name__ == "__main__":
    unittest.main()
