"""The firmware over its LAN socket: messages executed and answered, sessions."""

import socket
import time
import unittest

import kxfw

UNDEFINED_HEADER_LOG = 'scpi_parser(): error -113 (-113,"Undefined header") on command <%s>'


wait_for = kxfw.wait_for


def refused(port):
    """True when a new connection to the port is refused (or reset at once)."""
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=2.0)
    except ConnectionRefusedError:
        return True
    with s:
        return kxfw.closed_by_peer(s, timeout=1.0)


class Messages(unittest.TestCase):
    def test_a_query_is_executed_and_answered(self):
        # Fallback mode answers a query that produced nothing with an empty line;
        # the units of one message are joined by ';'.
        with kxfw.Firmware() as fw, fw.connect() as s:
            reader = kxfw.LineReader(s)
            s.sendall(b"FOO?\n")
            self.assertEqual(reader.line(), "")
            s.sendall(b"FOO?;BAR?\n")
            self.assertEqual(reader.line(), ";")
            self.assertEqual(fw.stop(), 0, fw.log())

    def test_an_unknown_header_queues_undefined_header(self):
        # Verbose mode (the normal device) reports every pushed error on the debug output.
        with kxfw.Firmware(args=["-v"]) as fw, fw.connect() as s:
            s.sendall(b"NOSUCH:HEADer 5\nNOSUCH?\n")
            self.assertTrue(wait_for(lambda: (UNDEFINED_HEADER_LOG % "NOSUCH?") in fw.log()), fw.log())
            self.assertIn(UNDEFINED_HEADER_LOG % "NOSUCH:HEADer 5", fw.log())
            self.assertEqual(fw.stop(), 0, fw.log())

    def test_a_pipelined_burst_is_answered_completely_and_in_order(self):
        count = 2000
        with kxfw.Firmware() as fw, fw.connect() as s:
            reader = kxfw.LineReader(s)
            # Each message has its own number of units, so its answer tells it apart.
            messages = [";".join(["X?"] * (1 + i % 5)) for i in range(count)]
            s.sendall("".join(m + "\n" for m in messages).encode())
            for i, m in enumerate(messages):
                self.assertEqual(reader.line(timeout=30.0), ";" * (i % 5), "answer %d" % i)
            self.assertEqual(kxfw.query(s, "X?"), "")
            self.assertEqual(fw.stop(), 0, fw.log())


class SingleSession(unittest.TestCase):
    def test_a_second_client_is_refused_until_the_first_leaves(self):
        with kxfw.Firmware() as fw:
            first = fw.connect()
            self.assertEqual(kxfw.query(first, "A?"), "")
            self.assertTrue(refused(fw.port))
            # The first client is still served.
            self.assertEqual(kxfw.query(first, "A?"), "")
            first.close()
            with fw.connect() as second:
                self.assertEqual(kxfw.query(second, "B?"), "")
            self.assertEqual(fw.stop(), 0, fw.log())


def set_inactivity_timeout(test, sock, value):
    """Sets LAN:RTMO over the connection; skips the test while the command tree
    has no such leaf (the default answers "INF")."""
    if kxfw.query(sock, "SYST:COMM:LAN:RTMO?") != "INF":
        test.skipTest("the command tree has no SYST:COMM:LAN:RTMO")
    sock.sendall(("SYST:COMM:LAN:RTMO %s\n" % value).encode())
    test.assertEqual(kxfw.query(sock, "SYST:ERR?"), '0,"No error"')


class InactivityTimeout(unittest.TestCase):
    def test_under_timeout_zero_a_new_client_takes_over_with_a_clean_link(self):
        with kxfw.Firmware() as fw:
            with fw.connect() as setter:
                set_inactivity_timeout(self, setter, "0")
            # The listening socket closed at the setter's accept stays closed until
            # it leaves; from the next accept on it stays open.
            first = fw.connect()
            self.assertEqual(kxfw.query(first, "SYST:ERR?"), '0,"No error"')
            first.sendall(b"SYST:ERR?;")  # unfinished message left behind
            time.sleep(0.2)
            with fw.connect() as second:
                self.assertTrue(kxfw.closed_by_peer(first))
                # One answer: not glued to the first client's unit.
                self.assertEqual(kxfw.query(second, "SYST:ERR?"), '0,"No error"')
            first.close()
            self.assertEqual(fw.stop(), 0, fw.log())

    def test_a_silent_connection_is_taken_over_after_the_timeout(self):
        with kxfw.Firmware() as fw:
            first = fw.connect()
            set_inactivity_timeout(self, first, "1")
            # Talking within the timeout keeps everybody else out.
            for _ in range(3):
                self.assertEqual(kxfw.query(first, "SYST:ERR?"), '0,"No error"')
                self.assertTrue(refused(fw.port))
                time.sleep(0.3)
            time.sleep(1.5)  # silent for longer than the timeout
            with fw.connect(retry=1.0) as second:
                self.assertTrue(kxfw.closed_by_peer(first))
                self.assertEqual(kxfw.query(second, "SYST:ERR?"), '0,"No error"')
            first.close()
            self.assertEqual(fw.stop(), 0, fw.log())


class MultiSession(unittest.TestCase):
    def test_twenty_clients_are_served_and_the_twenty_first_refused(self):
        with kxfw.Firmware(mses=1) as fw:
            clients = []
            for i in range(20):
                c = fw.connect()
                self.assertEqual(kxfw.query(c, "C%d?" % i), "", "client %d" % i)
                clients.append(c)
            self.assertTrue(refused(fw.port))
            # All twenty are still served, each with its own answer.
            for i, c in enumerate(clients):
                c.sendall((";".join(["Q?"] * (1 + i % 3)) + "\n").encode())
            for i, c in enumerate(clients):
                self.assertEqual(kxfw.LineReader(c).line(), ";" * (i % 3), "client %d" % i)
            clients.pop().close()
            with fw.connect() as late:
                self.assertEqual(kxfw.query(late, "L?"), "")
            for c in clients:
                c.close()
            self.assertEqual(fw.stop(), 0, fw.log())

    def test_unfinished_messages_of_two_clients_do_not_mix(self):
        with kxfw.Firmware(mses=1) as fw, fw.connect() as a, fw.connect() as b:
            a.sendall(b"X?;")
            time.sleep(0.2)
            b.sendall(b"Y?\n")
            self.assertEqual(kxfw.LineReader(b).line(), "")
            a.sendall(b"Z?\n")
            self.assertEqual(kxfw.LineReader(a).line(), ";")
            self.assertEqual(fw.stop(), 0, fw.log())

    def test_a_disconnect_drops_only_that_clients_unfinished_message(self):
        with kxfw.Firmware(mses=1) as fw, fw.connect() as b:
            a = fw.connect()
            a.sendall(b"X?;")
            time.sleep(0.2)
            a.close()
            time.sleep(0.2)
            self.assertEqual(kxfw.query(b, "Y?"), "")
            self.assertEqual(kxfw.query(b, "Z?;W?"), ";")
            self.assertEqual(fw.stop(), 0, fw.log())


if __name__ == "__main__":
    unittest.main()
