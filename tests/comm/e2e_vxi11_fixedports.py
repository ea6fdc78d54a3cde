"""The firmware's VXI-11 server on TCP 1024 and 1025, found through rpcbind, with
pyvisa-py as the client: its VISA sessions and its raw RPC clients. The answers of
the VXI-11 links are compared with those of the raw LAN socket for the same
program messages."""

import signal
import subprocess
import sys
import textwrap
import time
import unittest

import pyvisa
from pyvisa_py.protocols import rpc, vxi11

import kxfw
import kxvxi11
from kxvxi11 import INSTR, IO_TIMEOUT_MS


wait_for = kxfw.wait_for


class AbortClient(rpc.RawTCPClient):
    def __init__(self, port):
        self.packer = vxi11.Vxi11Packer()
        self.unpacker = vxi11.Vxi11Unpacker("")
        super().__init__("127.0.0.1", vxi11.DEVICE_ASYNC_PROG, vxi11.DEVICE_ASYNC_VERS, port)

    def device_abort(self, link):
        return self.make_call(vxi11.DEVICE_ABORT, link, self.packer.pack_device_link,
                              self.unpacker.unpack_device_error)


class Vxi11(kxvxi11.Vxi11Case):
    PORTS = (1024, 1025)

    def socket_answer(self, message):
        with self.fw.connect() as s:
            return kxfw.query(s, message)

    def core(self):
        return vxi11.CoreClient("127.0.0.1")

    def link(self, client, name="inst0"):
        error, lid, abort_port, max_recv = client.create_link(1, 0, 0, name)
        self.assertEqual(error, 0)
        return lid, abort_port, max_recv

    def read(self, client, lid, size):
        return client.device_read(lid, size, IO_TIMEOUT_MS, 0, 0, 0)

    def write(self, client, lid, data, flags=vxi11.OP_FLAG_END):
        return client.device_write(lid, IO_TIMEOUT_MS, 0, flags, data)

    # ------------------------------------------------------------ VISA sessions

    def test_query_answers_as_the_socket_does(self):
        r = self.open()
        try:
            for message in ["*IDN?", "SYST:ERR?", "A?;B?"]:
                self.assertEqual(r.query(message), self.socket_answer(message), message)
        finally:
            r.close()

    def test_long_answer_arrives_whole(self):
        # As many units as the command buffer takes; a unit that answers text
        # makes the answer several device reads long.
        message = ";".join(["*IDN?"] * 150)
        expected = self.socket_answer(message)
        r = self.open()
        try:
            got = r.query(message)
        finally:
            r.close()
        self.assertEqual(got, expected)
        if len(self.socket_answer("*IDN?")) > 0:
            self.assertGreaterEqual(len(got), 3000)

        # In raw reads the pieces before the last do not carry END.
        c = self.core()
        try:
            lid, _, _ = self.link(c)
            self.write(c, lid, (message + "\n").encode())
            pieces = []
            for _ in range(100):
                error, reason, data = self.read(c, lid, 1024)
                self.assertEqual(error, 0)
                pieces.append((reason, data))
                if reason & vxi11.RX_END:
                    break
            self.assertEqual(b"".join(d for _, d in pieces), (expected + "\n").encode())
            for reason, _ in pieces[:-1]:
                self.assertEqual(reason & vxi11.RX_END, 0)
            c.destroy_link(lid)
        finally:
            c.close()

    def test_clear_lock_unlock_close(self):
        r1 = self.open()
        r2 = self.open()
        try:
            self.assertEqual(r1.clear(), None)
            r1.lock()
            # The other link is kept out while the lock is held.
            with self.assertRaises(pyvisa.errors.VisaIOError):
                r2.write("*IDN?")
            self.assertEqual(r1.query("*IDN?"), self.socket_answer("*IDN?"))
            r1.unlock()
            self.assertEqual(r2.query("*IDN?"), self.socket_answer("*IDN?"))
        finally:
            r1.close()
            r2.close()

    def test_two_links_and_the_third_refused(self):
        r1 = self.open()
        r2 = self.open()
        try:
            with self.assertRaises(Exception) as refused:
                self.rm.open_resource(INSTR)
            # pyvisa-py names the create_link error it got.
            self.assertRegex(str(refused.exception), r"\b9$")
            r1.close()
            r3 = self.open()
            r3.close()
        finally:
            r2.close()

    def test_killed_client_frees_its_channels(self):
        child = subprocess.Popen(
            [sys.executable, "-c", textwrap.dedent("""
                import sys, time, pyvisa
                rm = pyvisa.ResourceManager("@py")
                a = rm.open_resource("%s")
                b = rm.open_resource("%s")
                print("open", flush=True)
                time.sleep(60)
            """ % (INSTR, INSTR))],
            stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(child.stdout.readline().strip(), "open")
            c = self.core()
            try:
                self.assertEqual(c.create_link(1, 0, 0, "inst0")[0], vxi11.ErrorCodes.out_of_resources)
            finally:
                c.close()
        finally:
            child.send_signal(signal.SIGKILL)
            child.wait()
        sessions = []
        try:
            self.assertTrue(wait_for(lambda: self._try_open(sessions) and self._try_open(sessions)))
            self.assertEqual(len(sessions), 2)
        finally:
            for s in sessions:
                s.close()

    def _try_open(self, sessions):
        try:
            sessions.append(self.open())
            return True
        except Exception:
            return False

    # ------------------------------------------------------------ raw RPC

    def test_create_link_on_another_device_name(self):
        c = self.core()
        try:
            self.assertEqual(c.create_link(1, 0, 0, "inst1")[0], vxi11.ErrorCodes.device_not_accessible)
            error, lid, abort_port, max_recv = c.create_link(1, 0, 0, "INST0")
            self.assertEqual((error, abort_port, max_recv), (0, 1025, 1024))
            c.destroy_link(lid)
        finally:
            c.close()

    def test_request_count_and_end_rules(self):
        message = "A?;B?;C?"
        answer = (self.socket_answer(message) + "\n").encode()
        n = len(answer)
        c = self.core()
        try:
            lid, _, _ = self.link(c)
            self.assertEqual(self.read(c, lid, 0), (0, vxi11.RX_REQCNT, b""))
            self.write(c, lid, (message + "\n").encode())
            self.assertEqual(self.read(c, lid, n + 100), (0, vxi11.RX_END, answer))
            self.write(c, lid, (message + "\n").encode())
            self.assertEqual(self.read(c, lid, n), (0, vxi11.RX_REQCNT, answer))
            self.assertEqual(self.read(c, lid, 100), (0, vxi11.RX_END, b""))
            # END on a write ends the message without a newline.
            self.write(c, lid, message.encode(), vxi11.OP_FLAG_END)
            self.assertEqual(self.read(c, lid, n + 100), (0, vxi11.RX_END, answer))
            # Without END the message waits for its end.
            self.write(c, lid, message.encode(), 0)
            self.assertEqual(self.read(c, lid, 100), (0, vxi11.RX_END, b""))
            self.write(c, lid, b"\n")
            self.assertEqual(self.read(c, lid, n + 100), (0, vxi11.RX_END, answer))
            self.assertEqual(c.device_docmd(lid, 0, IO_TIMEOUT_MS, 0, 0x20000, True, 0, b"")[0],
                             vxi11.ErrorCodes.operation_not_supported)
            c.destroy_link(lid)
        finally:
            c.close()

    def test_link_ids_belong_to_their_connection(self):
        c1, c2 = self.core(), self.core()
        try:
            lid, _, _ = self.link(c1)
            self.assertEqual(self.write(c2, lid, b"*IDN?\n")[0], vxi11.ErrorCodes.invalid_link_identifier)
            self.assertEqual(c2.destroy_link(lid), vxi11.ErrorCodes.invalid_link_identifier)
            self.assertEqual(c1.destroy_link(lid), 0)
        finally:
            c1.close()
            c2.close()

    def test_abort_channel(self):
        c = self.core()
        try:
            lid, abort_port, _ = self.link(c)
            a = AbortClient(abort_port)
            try:
                self.assertEqual(a.device_abort(lid), 0)
            finally:
                a.close()
            self.write(c, lid, b"A?;B?\n")
            self.assertEqual(self.read(c, lid, 100)[2], (self.socket_answer("A?;B?") + "\n").encode())
            c.destroy_link(lid)
        finally:
            c.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
