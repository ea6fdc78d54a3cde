"""A simulated front panel behind /dev/kxhc for end-to-end tests: a Unix socket
at the device path under the firmware's scratch root that speaks the request
layout of platform/kx_chardev.h.

    panel = kxpanel.SimPanel(fw.path("/dev/kxhc"), kind=kxpanel.AT91)
    fw.start()
    panel.items()          # ["E006", "E00A", "*IDN?\\n", "E003", ...]
    panel.push("*IDN?\\n")  # a command line from the panel (port 2)

kind AT91 answers "*IDN?" with its identification (idn=None: silent); kind STM
answers "DIAG:EE:WC?" on port 1 with eeprom (when set). Every request and write
is logged with the transmit port in force and the open mode of its descriptor;
fail_writes(n) makes the next n writes fail.
"""

import select
import socket
import struct

from kxchardev import IOCTL, IOCTL_PTR, READ, REQUEST, WAIT, WRITE, SimServer, recv_all

EIO, EINVAL = 5, 22
O_RDONLY, O_WRONLY, O_RDWR = 0, 1, 2
AT91, STM = "AT91", "STM"
IDN_REPLY = b"HC0000000000\n"


class Entry:
    def __init__(self, request=None, data=None, port=0, access=O_RDWR, failed=False):
        self.request = request  # a request code, or None for a write
        self.data = data
        self.port = port        # transmit port in force
        self.access = access
        self.failed = failed

    def item(self):
        return "%X" % self.request if self.request is not None else self.data.decode(errors="replace")


class SimPanel(SimServer):
    def __init__(self, path, kind=AT91, idn=IDN_REPLY, eeprom=None):
        self.kind = kind
        self.idn = idn
        self.eeprom = eeprom
        self.input = []      # (bytes, port); port 0: end of file
        self.entries = []
        self.tx_port = 0
        self.last_port = 0
        self.failing = 0
        super().__init__(path)

    # ------------------------------------------------------------ test side

    def push(self, data, port=2):
        if isinstance(data, str):
            data = data.encode()
        with self.lock:
            self.input.append((data, port))
            self.lock.notify_all()

    def fail_writes(self, n=1):
        with self.lock:
            self.failing = n

    def log(self):
        with self.lock:
            return list(self.entries)

    def items(self):
        return [e.item() for e in self.log()]

    def writes(self):
        return [(e.data, e.port) for e in self.log() if e.request is None]

    def connections(self):
        with self.lock:
            return self.accepted

    def written(self):
        return b"".join(d for d, _ in self.writes())

    # ------------------------------------------------------------ driver side

    @staticmethod
    def _gone(conn):
        readable, _, _ = select.select([conn], [], [], 0)
        if not readable:
            return False
        try:
            return conn.recv(1, socket.MSG_PEEK) == b""
        except OSError:
            return True

    def _serve(self, conn):
        with conn:
            head = recv_all(conn, REQUEST.size)
            if head is None:
                return  # a session connection of an open
            op, flags, count, request, value, non_blocking, out_size, size, access = REQUEST.unpack(head)
            payload = recv_all(conn, size) if size else b""
            if op == WAIT:
                with self.lock:
                    while not self.stopping and not self.input:
                        if self._gone(conn):
                            return
                        self.lock.wait(0.01)
                    ready = bool(self.input)
                return self._reply(conn, 1) if ready else self._reply(conn, -1, EIO)
            if op == READ:
                with self.lock:
                    self.lock.wait_for(lambda: self.stopping or self.input)
                    if not self.input:
                        return self._reply(conn, -1, EIO)
                    data, port = self.input.pop(0)
                    if port == 0:
                        return self._reply(conn, 0)
                    if len(data) > count:
                        self.input.insert(0, (data[count:], port))
                        data = data[:count]
                    self.last_port = port
                return self._reply(conn, len(data), 0, data)
            if op == WRITE:
                with self.lock:
                    fail = self.failing > 0
                    if fail:
                        self.failing -= 1
                    self.entries.append(Entry(data=payload, port=self.tx_port, access=access, failed=fail))
                    if not fail:
                        if self.kind == AT91 and payload == b"*IDN?\n" and self.idn is not None:
                            self.input.append((self.idn, 1))
                        if self.kind == STM and payload == b"DIAG:EE:WC?\n" and self.eeprom is not None:
                            self.input.append((self.eeprom, 1))
                    self.lock.notify_all()
                return self._reply(conn, -1, EIO) if fail else self._reply(conn, len(payload))
            if op in (IOCTL, IOCTL_PTR):
                with self.lock:
                    self.entries.append(Entry(request=request, port=self.tx_port, access=access))
                    if request == 0xE00A:
                        self.tx_port = 1
                    elif request == 0xE00B:
                        self.tx_port = 2
                    back = bytes(out_size)
                    if op == IOCTL_PTR and request == 0xE007 and out_size >= 4:
                        back = struct.pack("<i", self.last_port) + bytes(out_size - 4)
                return self._reply(conn, 0, 0, back if op == IOCTL_PTR else b"")
            return self._reply(conn, -1, EINVAL)
