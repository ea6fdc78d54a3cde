"""The server side of a simulated character device for end-to-end tests: a Unix
socket at the device path under the firmware's scratch root that speaks the
request layout of platform/kx_chardev.h. Each call comes on a connection of its
own; a subclass answers it in _serve(conn)."""

import socket
import struct
import threading

REQUEST = struct.Struct("<IIQQQIIII")  # op, flags, count, request, value, nonBlocking, outSize, payload, access
REPLY = struct.Struct("<qiI")          # result, error, payload
READ, WRITE, IOCTL, IOCTL_PTR, WAIT = 1, 2, 3, 4, 5


def recv_all(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


class SimServer:
    """Subclasses set their own state first, then call this constructor: calls
    may come as soon as it returns."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Condition()
        self.accepted = 0    # connections: the opens' sessions and one per call
        self.stopping = False
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(path)
        self.server.listen(16)
        self.server.settimeout(0.1)
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def stop(self):
        with self.lock:
            self.stopping = True
            self.lock.notify_all()
        self.thread.join()
        self.server.close()

    def _accept(self):
        while not self.stopping:
            try:
                conn, _ = self.server.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with self.lock:
                self.accepted += 1
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    @staticmethod
    def _reply(conn, result, error=0, payload=b""):
        try:
            conn.sendall(REPLY.pack(result, error, len(payload)) + payload)
        except OSError:
            pass

    def _serve(self, conn):
        raise NotImplementedError
