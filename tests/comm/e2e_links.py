"""The firmware's console, USB-TMC and GPIB links. The console reads a pipe; the
two device files are simulated drivers: Unix sockets under the scratch root that
speak the request layout of platform/kx_chardev.h. Answers are compared with
those of the LAN socket for the same program messages."""

import os
import signal
import subprocess
import time
import unittest

import kxfw
from kxchardev import IOCTL, IOCTL_PTR, READ, REQUEST, WRITE, SimServer, recv_all

GPIB_END, GPIB_GET = 0x20000000, 0x40000000
EAGAIN, EIO = 11, 5

# Serial number of a unit with GPIB fitted (character 12 is 1).
GPIB_SN = "100-000000210-0001"


def wait_for(predicate, timeout=10.0):
    return kxfw.wait_for(predicate, timeout, interval=0.02)


class SimDriver(SimServer):
    """A driver whose reads are scripted and whose writes and requests are kept."""

    def __init__(self, path):
        self.reads = []      # (data, flags)
        self.writes = []     # (data, flags)
        self.requests = []   # (request, value, record)
        self.read_flags = []
        super().__init__(path)

    def push(self, data, flags=0):
        with self.lock:
            self.reads.append((data, flags))
            self.lock.notify_all()

    def _serve(self, conn):
        with conn:
            head = recv_all(conn, REQUEST.size)
            if head is None:
                return  # the session connection of the open
            op, flags, count, request, value, non_blocking, out_size, size, _ = REQUEST.unpack(head)
            payload = recv_all(conn, size) if size else b""
            if op == READ:
                with self.lock:
                    self.read_flags.append(flags)
                    self.lock.wait_for(lambda: self.stopping or self.reads or non_blocking)
                    if not self.reads:
                        return self._reply(conn, -1, EIO if self.stopping else EAGAIN)
                    data, rflags = self.reads.pop(0)
                self._reply(conn, len(data) | (rflags & flags), 0, data)
            elif op == WRITE:
                with self.lock:
                    self.writes.append((payload, flags))
                self._reply(conn, len(payload))
            elif op in (IOCTL, IOCTL_PTR):
                with self.lock:
                    self.requests.append((request, value, payload))
                self._reply(conn, 0, 0, bytes(out_size))
            else:
                self._reply(conn, -1, 22)

    def written(self):
        with self.lock:
            return b"".join(d for d, _ in self.writes)


class Links(unittest.TestCase):
    def socket_answer(self, fw, message):
        with fw.connect() as s:
            return kxfw.query(s, message) + "\n"

    def test_gpib_and_usb_through_simulated_drivers(self):
        fw = kxfw.Firmware(sn=GPIB_SN)
        fw.make_root()
        gpib = SimDriver(fw.path("/dev/gpib"))
        usb = SimDriver(fw.path("/dev/usbtmc"))
        try:
            fw.start()
            expected = self.socket_answer(fw, "A?;B?").encode()

            # GPIB: a message ended by END without a newline is answered.
            gpib.push(b"A?;B?", GPIB_END)
            self.assertTrue(wait_for(lambda: gpib.written() == expected), (gpib.written(), fw.log()))
            self.assertIn(0x70000000, gpib.read_flags)
            self.assertEqual([f for _, f in gpib.writes], [0])
            # A group execute trigger is acknowledged once.
            gpib.push(b"", GPIB_GET)
            self.assertTrue(wait_for(lambda: [r for r, _, _ in gpib.requests] == [0xD003]), gpib.requests)

            # USB-TMC: the fallback unit tells the driver its serial number; a
            # query is answered with a plain length at the end of the message.
            self.assertTrue(wait_for(lambda: usb.requests), fw.log())
            request, _, record = usb.requests[0]
            self.assertEqual(request, 0xD101)
            self.assertTrue(record.startswith(GPIB_SN[:14].encode()))
            usb.push(b"A?;B?\n")
            self.assertTrue(wait_for(lambda: usb.written() == expected), (usb.written(), fw.log()))
            self.assertEqual([f for _, f in usb.writes], [0])
            self.assertEqual(fw.stop(), 0, fw.log())
        finally:
            fw.close()
            gpib.stop()
            usb.stop()

    def test_console_answers_and_stops_at_the_end_of_its_input(self):
        fw = kxfw.Firmware()
        fw.make_root()
        env = dict(os.environ, KX_ROOT=fw.root)
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        proc = subprocess.Popen([kxfw.firmware_path(), "-f"], env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            fw.proc = proc
            fw.wait_for_port()
            expected = self.socket_answer(fw, "A?;B?;C?")
            proc.stdin.write(b"A?;B?;C?\n")
            proc.stdin.flush()
            # The console answer appears among the start-up lines.
            lines = []
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                line = proc.stdout.readline().decode(errors="replace")
                lines.append(line)
                if line == expected:
                    break
            self.assertEqual(lines[-1], expected, lines)
            proc.stdin.close()  # end of the console input
            # The reader stops instead of spinning: the process stays nearly idle.
            time.sleep(0.5)
            with open("/proc/%d/stat" % proc.pid) as f:
                before = sum(int(x) for x in f.read().split()[13:15])
            time.sleep(1.0)
            with open("/proc/%d/stat" % proc.pid) as f:
                after = sum(int(x) for x in f.read().split()[13:15])
            ticks = os.sysconf("SC_CLK_TCK")
            self.assertLess(after - before, ticks // 2)
            self.assertEqual(self.socket_answer(fw, "A?;B?;C?"), expected)
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(timeout=30), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()
            fw.proc = None
            fw.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
