"""Block data over the LAN socket on a normal-mode unit: a block is the host's
data whatever becomes of its command, and only a complete "#nLLL" header
starts a reception."""

import struct
import time
import unittest

import kxfw

# A block whose bytes would be a command if they were ever taken for one.
PAYLOAD = b"FREQ 1234567 Hz\n"
ASCII_BLOCK = b"#2%02d" % len(PAYLOAD) + PAYLOAD
BINARY_BLOCK = struct.pack("<II", 0, len(PAYLOAD)) + PAYLOAD
KEPT = "777000000.00000000000000000000"


class RefusedUploads(kxfw.SessionCase):
    # (message, the error the refusal leaves)
    CASES = [
        (b'MEM:FILE:LIST:DATA "../x",' + ASCII_BLOCK, -200),
        (b'MEM:FILE:CORR:FLAT:DATA "../x",' + ASCII_BLOCK, -200),
        (b'MEM:FILE:LIST:DATA "' + b"a" * 33 + b'",' + ASCII_BLOCK, -200),
        (b'MEM:FILE:LIST:DATA "a","b",' + ASCII_BLOCK, -108),
        (b'MEM2:FILE:LIST:DATA "a",' + ASCII_BLOCK, -113),
        (b"DIAG2:CAL:WRIT " + ASCII_BLOCK, -113),
        (b"SOUR2:BB:ARB:WSEQ:LOAD " + ASCII_BLOCK, -113),
        (b'MEM:FILE:LIST:WRIT "../x"\n' + BINARY_BLOCK, -200),
        # A binary upload that carries a header instead: the header's block it is.
        (b'MEM:FILE:LIST:WRIT "a",' + ASCII_BLOCK, -108),
        (b"NOSUCH:HEADer " + ASCII_BLOCK, -113),
    ]

    def test_the_block_of_a_refused_upload_is_dropped_not_run(self):
        for message, code in self.CASES:
            with self.subTest(message=message):
                self.assertEqual(self.s.run("*CLS"), 0)
                self.assertEqual(self.s.run("FREQ 777 MHz"), 0)
                self.s.sock.sendall(message)
                # The link goes on right behind the block.
                self.assertEqual(self.s.ask("FREQ?"), KEPT)
                self.assertEqual(self.s.error(), code)
                self.assertEqual(self.s.error(), 0)


class BlockBesideASend(unittest.TestCase):
    def test_is_dropped_and_both_end_with_the_session(self):
        with kxfw.Firmware(args=[]) as fw:
            with fw.connect() as sock:
                self.assertEqual(kxfw.query(sock, "FREQ 777 MHz;*OPC?"), "1")
                # The test table query starts a send; the block behind the header
                # of the unknown header after it is dropped before the send goes out.
                message = "MEM:RAM:TEST:DATA?;NOSUCH " + ASCII_BLOCK.decode().rstrip("\n")
                self.assertEqual(len(kxfw.read_block(sock, message)), 220)
                self.assertEqual(kxfw.query(sock, "FREQ?"), KEPT)
                # The session ends halfway through such a block.
                sock.sendall(b"MEM:RAM:TEST:DATA?;NOSUCH " + ASCII_BLOCK[:8])
                time.sleep(0.3)
            # Nothing of the first session's send reaches the next one.
            with fw.connect() as sock:
                self.assertEqual(kxfw.query(sock, "FREQ?"), KEPT)
                self.assertEqual(kxfw.query(sock, "*OPC?"), "1")
            self.assertEqual(fw.stop(), 0, fw.log())


class IncompleteHeaders(unittest.TestCase):
    LINES = [
        b"BB:ARB:WSEQ:LOAD A9999999999",
        b"BB:ARB:WSEQ:LOAD 1199",
        b"BB:ARB:WSEQ:LOAD 4294967296",
        b"BB:ARB:WSEQ:LOAD #9123",
        b"BB:ARB:WAV:DATA #9123",
        b"MEM:FILE:LIST:DATA #9123",
        b"DIAG:CAL:ILSV:WRIT #9123",
    ]

    def test_a_parameter_that_is_no_complete_header_starts_nothing(self):
        with kxfw.Firmware(args=[]) as fw:
            for line in self.LINES:
                with self.subTest(line=line), fw.connect() as sock:
                    sock.sendall(line + b"\n")
                    self.assertEqual(kxfw.query(sock, "SYST:ERR?", timeout=3.0),
                                     '-224,"Illegal parameter value"')
                    self.assertEqual(kxfw.query(sock, "*OPC?", timeout=3.0), "1")
            self.assertEqual(fw.stop(), 0, fw.log())

    def test_other_sessions_are_served_meanwhile(self):
        with kxfw.Firmware(args=[], mses=1) as fw, fw.connect() as first, fw.connect() as second:
            self.assertEqual(kxfw.query(first, "BB:ARB:WSEQ:LOAD #9123;*OPC?"), "1")
            self.assertTrue(kxfw.query(second, "*IDN?", timeout=3.0).startswith("Korvane AG,"))
            self.assertEqual(kxfw.query(first, "SYST:ERR?", timeout=3.0), '-224,"Illegal parameter value"')
            self.assertEqual(kxfw.query(first, "*OPC?", timeout=3.0), "1")
            self.assertEqual(fw.stop(), 0, fw.log())


if __name__ == "__main__":
    unittest.main()
