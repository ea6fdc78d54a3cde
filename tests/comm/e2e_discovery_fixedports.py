"""The firmware's discovery responder on UDP 9998: an empty datagram gets the
111-byte reply with the unit's name and serial number, anything else nothing."""

import os
import socket
import unittest

import kxfw


def exchange(payload, timeout=1.0):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(timeout)
        s.sendto(payload, ("127.0.0.1", 9998))
        try:
            return s.recvfrom(512)[0]
        except socket.timeout:
            return None


class Discovery(unittest.TestCase):
    def test_empty_datagram_gets_the_reply(self):
        os.environ["KX_FIXED_PORTS"] = "1"
        with kxfw.Firmware() as fw:
            reply = None
            for _ in range(50):  # the responder starts after the LAN server
                reply = exchange(b"", timeout=0.2)
                if reply is not None:
                    break
            self.assertIsNotNone(reply, fw.log())
            self.assertEqual(len(reply), 111)
            self.assertEqual(reply[:21], bytes(21))
            self.assertEqual(reply[80:], bytes(31))
            self.assertEqual(reply[50], 0)
            name = reply[21:51].rstrip(b"\0")
            self.assertTrue(len(name) > 0)
            self.assertNotIn(b"\0", name)
            # Fallback mode ends the serial number with "RECO" after its 14th character.
            sn = (fw.read("/korvane/dev/sn") or "").strip()
            expected = sn[:14] + "RECO" if len(sn) >= 14 else sn
            self.assertEqual(reply[51:80].rstrip(b"\0").decode(), expected[:29])
            self.assertIsNone(exchange(b"x"))
            self.assertEqual(len(exchange(b"")), 111)
            self.assertEqual(fw.stop(), 0, fw.log())


if __name__ == "__main__":
    unittest.main(verbosity=2)
