"""The VXI-11 server under writes longer than its links take at once, with
pyvisa-py as the client: answered whole, and a write that cannot go on ends
with its error and leaves the server usable."""

import os
import subprocess
import time
import unittest

import pyvisa
from pyvisa_py.protocols import vxi11

import kxfw

INSTR = "TCPIP::127.0.0.1::inst0::INSTR"


def registered(port):
    out = subprocess.run(["rpcinfo", "-p", "127.0.0.1"], capture_output=True, text=True).stdout
    return any(line.split()[:4] == [str(vxi11.DEVICE_CORE_PROG), "1", "tcp", str(port)]
               for line in out.splitlines())


class Vxi11LongWrites(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.environ["KX_FIXED_PORTS"] = "1"
        cls.fw = kxfw.Firmware(args=[]).start()
        if not kxfw.wait_for(lambda: registered(1024) and kxfw.is_listening(1024)):
            cls.fw.close()
            raise RuntimeError("VXI-11 core program not registered with rpcbind:\n" + cls.fw.log())
        cls.rm = pyvisa.ResourceManager("@py")
        with cls.fw.connect() as s:
            cls.idn = kxfw.query(s, "*IDN?")

    @classmethod
    def tearDownClass(cls):
        cls.rm.close()
        rc = cls.fw.stop()
        log = cls.fw.log()
        cls.fw.close()
        if rc != 0:
            raise RuntimeError("firmware ended with %r:\n%s" % (rc, log))

    def open(self, timeout_ms=5000):
        r = self.rm.open_resource(INSTR)
        r.write_termination = "\n"
        r.read_termination = "\n"
        r.timeout = timeout_ms
        return r

    def assert_usable(self):
        second = self.open()
        try:
            self.assertEqual(second.query("*IDN?"), self.idn)
        finally:
            second.close()

    def test_long_writes_are_answered_whole(self):
        for units in (200, 1000):
            with self.subTest(units=units):
                r = self.open()
                try:
                    t0 = time.monotonic()
                    r.write_raw(b"*IDN?;" * units + b"\n")
                    self.assertEqual(r.read(), ";".join([self.idn] * units))
                    self.assertLess(time.monotonic() - t0, 5.0)
                    self.assertEqual(r.query("SYST:ERR:ALL?"), '0,"No error"')
                    self.assert_usable()
                finally:
                    r.close()

    def test_write_that_cannot_go_on_ends_with_its_error(self):
        # Far more answers than the server keeps for a client that reads only
        # after its write.
        r = self.open(timeout_ms=1500)
        try:
            t0 = time.monotonic()
            with self.assertRaises(pyvisa.errors.VisaIOError):
                r.write_raw(b"*IDN?;" * 40000 + b"\n")
            self.assertLess(time.monotonic() - t0, 30.0)
            r.clear()
        finally:
            r.close()
        self.assert_usable()
        with self.fw.connect() as s:
            self.assertEqual(kxfw.query(s, "*IDN?"), self.idn)


if __name__ == "__main__":
    unittest.main()
