"""File uploads over the LAN socket ("tcs/", "flutwr/") with the machine busy:
as many spinning processes as cores, plus one, beside the firmware. Every byte
up to the slash belongs to the file, whatever the scheduling; the upload ends
only with the slash, the connection's end, a new client or a server reset."""

import fcntl
import os
import socket
import struct
import subprocess
import sys
import time
import unittest

import kxfw

CAL = "/korvane/dev/calibration.csv"
LUT = "/korvane/dev/tivar6010_dds_lut.csv"
CHUNK = 128
PAUSES = (0.0, 0.1, 0.2, 0.3)  # between the command line and the first chunk


def calibration_table(points=20):
    """A good calibration file of several chunks."""
    freqs = [100000000 * (i + 1) for i in range(points)]

    def row(head, values):
        return ";".join([head] + [str(v) for v in values]) + "\r\n"

    return "".join([
        row("32512;0", freqs),
        row("0;-100", [10 + i for i in range(points)]),
        row("0;0", [0] * points),
        row("0;0", [1000 + 10 * i for i in range(points)]),
        row("0;0", [30 + i for i in range(points)]),
        row("0;0", [0] * points),
        row("0;0", [5000 + 10 * i for i in range(points)]),
        row("32515;0", [16] * points),
    ]).encode()


def has_address(name):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        packed = fcntl.ioctl(s.fileno(), 0x8915, struct.pack("256s", name.encode()[:15]))  # SIOCGIFADDR
        return packed[20:24] != b"\0\0\0\0"
    except OSError:
        return False
    finally:
        s.close()


def wait_for_first_address_look(fw):
    """The LAN watcher's first look finds the unit's address new and resets the
    server, as after a real address change; a reset ends a running upload, so the
    uploads start behind it. Without an address there is no reset."""
    if not (has_address("eth0:avahi") or has_address("eth0")):
        return
    # Start-up reads the LAN configuration once, the watcher again before the reset.
    looked = kxfw.wait_for(lambda: (fw.read("/calls.log") or "").count("route -n") >= 2, timeout=30.0)
    assert looked, fw.log()
    time.sleep(0.5)


class EarlySession(kxfw.Firmware):
    """A firmware in normal mode with a session that connects as soon as the port
    listens: it waits in the backlog and is the server's first client, so that
    the LAN watcher's first reset comes while the session is open and idle, as
    a real address change would."""

    def __init__(self, mses):
        super().__init__(args=[], mses=mses)
        self.sock = None

    def wait_for_port(self, timeout=kxfw.START_TIMEOUT):
        # Once it is taken the single session's listening socket closes: the
        # connection, not the listening socket, tells that the port was open.
        deadline = time.monotonic() + timeout
        while self.sock is None:
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("no connection to port %d:\n%s" % (self.port, self.log()))
            try:
                self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=10.0)
            except ConnectionRefusedError:
                time.sleep(0.002)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def close(self):
        if self.sock is not None:
            self.sock.close()
        super().close()


class Busy:
    """Spinning processes, one per core and one more."""

    def __enter__(self):
        n = len(os.sched_getaffinity(0)) + 1
        self.procs = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(n)]
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            p.kill()
        for p in self.procs:
            p.wait()
        return False


def upload(sock, reader, command, content, pause):
    """Sends the command line, then the file in chunks, each after the previous
    acknowledgement, then the slash. Returns the answer line behind the
    acknowledgements, or the first line that came instead of one."""
    sock.sendall(command + b"\n")
    time.sleep(pause)
    for at in range(0, len(content), CHUNK):
        sock.sendall(content[at:at + CHUNK])
        line = reader.line()
        if line != "/":
            return "instead of the acknowledgement of byte %d: %s" % (at, line)
    sock.sendall(b"/")
    while True:
        line = reader.line()
        if line != "/":
            return line


def stored_bytes(fw, path):
    try:
        with open(fw.path(path), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


class UploadsUnderLoad(unittest.TestCase):

    def test_every_upload_arrives_whole(self):
        table = calibration_table()
        lut = b"".join(b"%d;%d\n" % (i, 1000 * i) for i in range(60))
        cases = [(b"tcs/", CAL, table, "Vostel: calibration table updated", p) for p in PAUSES]
        cases.append((b"flutwr/", LUT, lut, "Vostel: synth_lut updated, new len = 0", 0.15))
        for mses in (0, 1):
            with Busy():
                with EarlySession(mses) as fw:
                    s = fw.sock
                    reader = kxfw.LineReader(s)
                    s.sendall(b"*OPC?\n")
                    self.assertEqual(reader.line(), "1")
                    wait_for_first_address_look(fw)
                    for command, path, content, answer, pause in cases:
                        got = upload(s, reader, command, content, pause)
                        stored = stored_bytes(fw, path)
                        # The received bytes and the one newline the transfer adds.
                        self.assertEqual((got, stored), (answer, content + b"\n"),
                                         "mses %d, %s after %.1f s" % (mses, command.decode(), pause))
                    # Nothing of a file ran as commands.
                    s.sendall(b"SYST:ERR:ALL?\n")
                    self.assertEqual(reader.line(), '0,"No error"')

if __name__ == "__main__":
    unittest.main()
