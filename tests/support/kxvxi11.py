"""The firmware's VXI-11 server on its fixed ports, found through rpcbind, with
pyvisa-py as the client: the fixture of the end-to-end VXI-11 tests.

    class Vxi11(kxvxi11.Vxi11Case):
        FIRMWARE = {"args": []}    # keyword arguments of kxfw.Firmware
        PORTS = (1024, 1025)       # listening before the tests begin
"""

import os
import subprocess
import unittest

import pyvisa
from pyvisa_py.protocols import vxi11

import kxfw

INSTR = "TCPIP::127.0.0.1::inst0::INSTR"
IO_TIMEOUT_MS = 5000


def registered(port):
    out = subprocess.run(["rpcinfo", "-p", "127.0.0.1"], capture_output=True, text=True).stdout
    return any(line.split()[:4] == [str(vxi11.DEVICE_CORE_PROG), "1", "tcp", str(port)]
               for line in out.splitlines())


class Vxi11Case(unittest.TestCase):
    FIRMWARE = {}
    PORTS = (1024,)

    @classmethod
    def setUpClass(cls):
        os.environ["KX_FIXED_PORTS"] = "1"
        cls.fw = kxfw.Firmware(**cls.FIRMWARE).start()
        # An entry a previous run left with rpcbind does not mean this server is up.
        if not kxfw.wait_for(lambda: registered(1024) and all(kxfw.is_listening(p) for p in cls.PORTS)):
            cls.fw.close()
            raise RuntimeError("VXI-11 core program not registered with rpcbind:\n" + cls.fw.log())
        cls.rm = pyvisa.ResourceManager("@py")

    @classmethod
    def tearDownClass(cls):
        cls.rm.close()
        rc = cls.fw.stop()
        log = cls.fw.log()
        cls.fw.close()
        if rc != 0:
            raise RuntimeError("firmware ended with %r:\n%s" % (rc, log))

    def open(self, timeout_ms=IO_TIMEOUT_MS):
        r = self.rm.open_resource(INSTR)
        r.write_termination = "\n"
        r.read_termination = "\n"
        r.timeout = timeout_ms
        return r
