"""A client that leaves Nagle's algorithm on (as pyvisa-py's socket resource
does) sends a setting and then a query: its query goes out only once the
setting is acknowledged. The instrument acknowledges at once, so the pair is
answered in about one round trip, not after a delayed acknowledgement (40 ms)."""

import socket
import statistics
import time
import unittest

import kxfw

PAIRS = 20


class SettingThenQuery(unittest.TestCase):

    def test_pairs_from_a_client_with_nagle_on_are_answered_at_once(self):
        for mses in (0, 1):
            with self.subTest(mses=mses), kxfw.Firmware(args=[], mses=mses) as fw:
                with socket.create_connection(("127.0.0.1", fw.port), timeout=10.0) as s:
                    self.assertEqual(s.getsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY), 0)
                    reader = kxfw.LineReader(s)
                    s.sendall(b"*OPC?\n")
                    self.assertEqual(reader.line(), "1")
                    times = []
                    for _ in range(PAIRS):
                        t0 = time.monotonic()
                        s.sendall(b"FREQ 1 GHz\n")
                        s.sendall(b"FREQ?\n")
                        self.assertEqual(reader.line(), "1000000000.00000000000000000000")
                        times.append(time.monotonic() - t0)
                    self.assertLess(statistics.median(times), 0.010, times)


if __name__ == "__main__":
    unittest.main()
