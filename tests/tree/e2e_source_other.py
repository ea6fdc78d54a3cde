"""The remaining SOURce groups over the LAN socket of a started firmware: the
aliases, I/Q source, tuning polarity, the fast control port's diagnosis, the
block sends and receptions, and the groups without hardware."""

import os
import unittest

import kxfw

NO_ERROR = '0,"No error"'
UNDEFINED = '-113,"Undefined header"'
NOT_YET = '-190,"Command not yet implemented"'


class Session:
    def __init__(self, fw):
        self.sock = fw.connect()
        self.reader = kxfw.LineReader(self.sock)

    def close(self):
        self.sock.close()

    def send(self, text):
        self.sock.sendall(text.encode() + b"\n")

    def ask(self, text):
        self.send(text)
        return self.reader.line()

    def errors(self):
        return self.ask("SYST:ERR:ALL?")

    def exactly(self, count, timeout=10.0):
        """The next count bytes, block data that ends without a newline."""
        self.sock.settimeout(timeout)
        while len(self.reader.buf) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("connection closed; pending %r" % self.reader.buf)
            self.reader.buf += chunk
        data, self.reader.buf = self.reader.buf[:count], self.reader.buf[count:]
        return data


class Fallback(kxfw.UnitCase):
    """Fallback mode: nothing of these groups is installed."""

    def setUp(self):
        self.s = Session(self.fw)
        self.s.send("*CLS")

    def tearDown(self):
        self.s.close()

    def test_iq_source_is_the_baseband(self):
        self.assertEqual(self.s.ask("IQ:SOUR?"), "BB")
        self.s.send("IQ:SOUR BB")
        self.assertEqual(self.s.errors(), NO_ERROR)
        self.s.send("IQ:SOUR RF")
        self.assertEqual(self.s.errors(), UNDEFINED)

    def test_tune_polarity(self):
        self.s.send("TUNE:POL INV")
        self.assertEqual(self.s.errors(), NO_ERROR)
        self.assertEqual(self.s.ask("TUNE:POL?"), "")  # no query: an empty line in fallback mode
        self.assertEqual(self.s.errors(), UNDEFINED)
        self.s.send("TUNE:POL")
        self.assertEqual(self.s.errors(), '-109,"Missing parameter"')
        self.s.send("TUNE:POL INV,NORM")
        self.assertEqual(self.s.errors(), '-108,"Parameter not allowed"')

    def test_fcp_diagnosis(self):
        self.s.send("FCP:DIAG")
        self.assertEqual(self.s.errors(), NOT_YET)
        path = self.fw.path("/media/ram/fcp_diag.txt")
        if os.path.exists(path):
            os.remove(path)
        self.s.send("FCP:DIAG?")
        self.assertEqual(self.s.exactly(3), b"#10")
        self.s.send("FCP:DIAG? 1")
        self.assertEqual(self.s.exactly(8), bytes(8))
        with open(path, "w") as f:
            f.write("port idle\n")
        self.s.send("FCP:DIAG?")
        self.assertEqual(self.s.exactly(14), b"#210port idle\n")
        self.s.send("FCP:DIAG? 1")
        self.assertEqual(self.s.exactly(18), b"\0\0\0\0\x0a\0\0\0port idle\n")
        self.assertEqual(self.s.errors(), NO_ERROR)

    def test_digital_modulation_data(self):
        with open(self.fw.path("/media/ram/iqmem.qi"), "wb") as f:
            f.write(bytes(range(200)))
        self.s.send("BB:DM:DATA?")
        self.assertEqual(self.s.exactly(5 + 200), b"#3200" + bytes(range(200)))
        self.assertEqual(self.s.errors(), NO_ERROR)

    def test_a_long_sequence_block_is_taken_and_the_link_goes_on(self):
        block = bytes((i * 7) & 0xFF for i in range(5000))
        self.s.sock.sendall(b"BB:ARB:WSEQ:LOAD #45000" + block)
        self.assertEqual(self.s.ask("IQ:SOUR?"), "BB")
        self.assertEqual(self.s.errors(), NO_ERROR)

    def test_list_leaves_report_the_missing_operation_once(self):
        self.s.send("BB:DM:FILT:TAPS 0.1,0.2,0.3")
        self.assertEqual(self.s.errors(), UNDEFINED)
        self.assertEqual(self.s.ask("BB:ARB:WAV:FILE:LIST?"), "")
        self.assertEqual(self.s.errors(), UNDEFINED)

    def test_groups_without_hardware(self):
        for header in ("BB:AWGN:STAT", "DME:APUL:PWID", "MF1:OUTP:STAT", "SUPP2:VOLT", "LO1:FREQ",
                       "AIN2:GAIN", "FCP:CONT:FREQ", "BB:ARB:TRIG:SEQ:IMM", "SOUR2:MF1:OUTP:SOUR XYZ"):
            self.s.send(header + " 1")
            self.assertEqual(self.s.errors(), UNDEFINED, header)
        for header in ("AIN:CAL:ZERO", "AIN1:OVR:HOLD:RES 1", "BB:ARB:WSEG"):
            self.s.send(header)
            self.assertEqual(self.s.errors(), NOT_YET, header)
        self.s.send("MF1:OUTP:SOUR XYZ;:BB:ARB:TRIG:SOUR XYZ")
        self.assertEqual(self.s.errors(), NO_ERROR)
        self.s.send("MF:OUTP:SOUR XYZ")
        self.assertEqual(self.s.errors(), UNDEFINED)


class Normal(kxfw.UnitCase):
    """The normal device: the aliases act as the header behind them."""
    ARGS = []

    def setUp(self):
        self.s = Session(self.fw)
        self.s.send("*CLS")

    def tearDown(self):
        self.s.close()

    def test_aliases_of_frequency_and_level(self):
        self.s.send("BB:AVIO:FREQ 2 GHz")
        self.assertEqual(self.s.ask("FREQ?"), "2000000000.00000000000000000000")
        self.s.send("BB:GEN:POW -7")
        self.assertEqual(self.s.ask("POW?"), "-7.000000")
        self.assertEqual(self.s.ask("SOUR:BB:AVIO:FREQ?"), "2000000000.00000000000000000000")
        self.assertEqual(self.s.errors(), NO_ERROR)
        # An error of the inner command, once.
        self.s.send("BB:AVIO:FOO 1")
        self.assertEqual(self.s.errors(), UNDEFINED)
        self.s.send("BB:AVIO:FREQ 1 GHz,2")
        self.assertEqual(self.s.errors(), '-108,"Parameter not allowed"')
        self.assertEqual(self.s.ask("FREQ?"), "2000000000.00000000000000000000")

    def test_alias_of_a_setting(self):
        self.s.send("BB:AVIO:PULM:STAT ON")
        self.assertEqual(self.s.ask("PULM:STAT?"), "1")
        self.assertEqual(self.s.ask("SOUR:BB:GEN:PULM:STAT?"), "1")
        self.s.send("BB:GEN:PULM:STAT OFF")
        self.assertEqual(self.s.ask("PULM:STAT?"), "0")
        self.assertEqual(self.s.errors(), NO_ERROR)

    def test_an_inner_error_is_reported_once(self):
        self.s.send("BB:AVIO:FOO 1")
        self.assertEqual(self.s.errors(), UNDEFINED)


if __name__ == "__main__":
    unittest.main()
