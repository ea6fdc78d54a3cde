"""The LAN socket under long messages, stalled and vanished clients and connect
churn, in both session modes. All traffic goes to loopback and every case is
bounded in count and time."""

import socket
import struct
import threading
import time
import unittest

import kxfw


def rst_close(sock):
    """Closes with a reset instead of a FIN."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def units_message(total_len):
    """*CLS;*ESE 0, then *WAI; units, then *ESE 7;*ESE? and the newline, total_len
    bytes in all (*WAI; fills to the length, a few blanks make it exact)."""
    head, tail = b"*CLS;*ESE 0;", b"*ESE 7;*ESE?\n"
    n = (total_len - len(head) - len(tail)) // 5
    pad = total_len - len(head) - len(tail) - 5 * n
    msg = head + b"*WAI;" * n + b" " * pad + tail
    assert len(msg) == total_len
    return msg


class LongMessages(unittest.TestCase):
    """A valid message longer than the command buffer runs every unit whole."""

    def test_units_across_the_buffer_end(self):
        for mses in (0, 1):
            with kxfw.Firmware(args=[], mses=mses) as fw:
                for length in (1033, 1024 + 5, 2048 + 3, 5000):
                    with self.subTest(mses=mses, length=length):
                        with fw.connect() as s:
                            s.sendall(units_message(length))
                            r = kxfw.LineReader(s)
                            self.assertEqual(r.line(), "7")
                            s.sendall(b"SYST:ERR:ALL?\n")
                            self.assertEqual(r.line(), '0,"No error"')

    def test_answers_of_a_long_message_stay_on_one_line(self):
        with kxfw.Firmware(args=[]) as fw, fw.connect() as s:
            idn = kxfw.query(s, "*IDN?")
            s.sendall(b"*IDN?;" * 200 + b"\n")
            r = kxfw.LineReader(s)
            self.assertEqual(r.line(), ";".join([idn] * 200))
            s.sendall(b"SYST:ERR:ALL?\n")
            self.assertEqual(r.line(), '0,"No error"')


class MultiSession(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fw = kxfw.Firmware(args=[], mses=1).start()
        with cls.fw.connect() as s:
            cls.idn = kxfw.query(s, "*IDN?")

    @classmethod
    def tearDownClass(cls):
        cls.fw.close()

    def assert_answers_at_once(self, sock, limit=1.0):
        t0 = time.monotonic()
        self.assertEqual(kxfw.query(sock, "*IDN?", timeout=limit + 4), self.idn)
        self.assertLess(time.monotonic() - t0, limit)

    def test_list_load_of_a_session_never_takes_another_sessions_messages(self):
        for leave in ("close", "reset", "stay"):
            with self.subTest(leave=leave):
                with self.fw.connect() as c:
                    kxfw.query(c, "SYST:ERR:ALL?")
                a = self.fw.connect()
                a.sendall(b"ZL 1\n")
                time.sleep(0.2)
                if leave == "close":
                    a.close()
                elif leave == "reset":
                    rst_close(a)
                with self.fw.connect() as b:
                    self.assert_answers_at_once(b)
                    self.assert_answers_at_once(b)
                if leave == "stay":
                    # The load is still its own: its next message ends it.
                    a.sendall(b"ZEL\n")
                    self.assertEqual(kxfw.query(a, "*IDN?"), self.idn)
                    kxfw.query(a, "SYST:ERR:ALL?")
                    a.close()
                else:
                    with self.fw.connect() as c:
                        # The load went with its session and reported nothing.
                        self.assertEqual(kxfw.query(c, "SYST:ERR:ALL?"), '0,"No error"')

    def test_client_that_stops_reading_does_not_hold_the_others(self):
        # A small receive window, set before the connect so that it holds.
        stalled = socket.socket()
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stalled.connect(("127.0.0.1", self.fw.port))
        stop = threading.Event()

        def flood():
            stalled.settimeout(0.5)
            burst = b"*IDN?\n" * 1000
            deadline = time.monotonic() + 20.0
            for _ in range(500):
                if stop.is_set() or time.monotonic() > deadline:
                    break
                try:
                    stalled.sendall(burst)
                except socket.timeout:
                    continue  # the instrument takes no more of its input for now
                except OSError:
                    break

        t = threading.Thread(target=flood, daemon=True)
        t.start()
        try:
            time.sleep(2.0)  # its answers have filled every buffer on the way by now
            with self.fw.connect() as b:
                worst = 0.0
                for _ in range(20):
                    t0 = time.monotonic()
                    self.assertEqual(kxfw.query(b, "*IDN?", timeout=10.0), self.idn)
                    worst = max(worst, time.monotonic() - t0)
                    time.sleep(0.1)
                self.assertLess(worst, 0.1)
        finally:
            stop.set()
            t.join(30)
            rst_close(stalled)
        with self.fw.connect() as c:
            self.assertEqual(kxfw.query(c, "*IDN?"), self.idn)

    def test_connect_churn_with_resets(self):
        t0 = time.monotonic()
        for i in range(200):
            s = socket.create_connection(("127.0.0.1", self.fw.port), timeout=5.0)
            s.sendall(b"*IDN?\n")
            if i % 2:
                rst_close(s)
            else:
                s.close()
        self.assertLess(time.monotonic() - t0, 5.0)
        with self.fw.connect() as s:
            self.assert_answers_at_once(s)


if __name__ == "__main__":
    unittest.main()
