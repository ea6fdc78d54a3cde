"""Runs the real firmware executable on a scratch demo unit for end-to-end tests.

    with kxfw.Firmware() as fw:            # fallback mode (-f) by default
        with fw.connect() as s:
            print(kxfw.query(s, "SYST:ERR?"))
        rc = fw.stop()                      # SIGTERM, returns the exit status

The executable comes from env KX_FIRMWARE, the source tree (for
scripts/make-demo-root.sh) from KX_SOURCE_DIR.
"""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

START_TIMEOUT = 60.0
STOP_TIMEOUT = 30.0


def firmware_path():
    path = os.environ.get("KX_FIRMWARE")
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError("KX_FIRMWARE does not name the built firmware: %r" % path)
    return path


def source_dir():
    path = os.environ.get("KX_SOURCE_DIR")
    if not path:
        path = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    return path


def is_listening(port):
    """True when some socket listens on the TCP port (from /proc/net/tcp)."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for row in f:
                    fields = row.split()
                    local, state = fields[1], fields[3]
                    if state == "0A" and int(local.rsplit(":", 1)[1], 16) == port:
                        return True
        except FileNotFoundError:
            continue
    return False


PORT_RESERVATIONS = os.path.join(tempfile.gettempdir(), "kxe2e-ports")


def reserve_port(port):
    """True when this process now holds the port among the units these tests start.
    Units made at the same moment may each find one port free; the second to start
    could not bind it, and its test would talk to the other test's unit."""
    os.makedirs(PORT_RESERVATIONS, exist_ok=True)
    path = os.path.join(PORT_RESERVATIONS, str(port))
    mine = "%s.%d" % (path, os.getpid())
    with open(mine, "w") as f:
        f.write(str(os.getpid()))
    try:
        for _ in range(2):
            try:
                os.link(mine, path)  # atomic, and the holder is in it from the start
                return True
            except FileExistsError:
                pass
            try:
                with open(path) as f:
                    os.kill(int(f.read()), 0)
                return False         # a running test holds it (this one too)
            except (ProcessLookupError, ValueError):
                try:
                    os.unlink(path)  # left by a test that ended without closing
                except FileNotFoundError:
                    pass
            except (FileNotFoundError, PermissionError):
                pass
        return False
    finally:
        os.unlink(mine)


def release_port(port):
    path = os.path.join(PORT_RESERVATIONS, str(port))
    try:
        with open(path) as f:
            if int(f.read()) == os.getpid():
                os.unlink(path)
    except (FileNotFoundError, ValueError):
        pass


class Firmware:
    """One firmware process under its own scratch root."""

    def __init__(self, args=("-f",), sn=None, mses=0, keep_root=False, stdin=None, pace=None):
        self.args = list(args)
        self.stdin = stdin  # a descriptor for the console (a pseudo-terminal); none: /dev/null
        self.sn = sn
        self.mses = mses
        self.pace = pace    # 0 or 1: the root's pace key (make-demo-root.sh --pace); None: none written
        self.keep_root = keep_root or bool(os.environ.get("KX_KEEP_ROOT"))
        self.root = None
        self.port = None
        self.proc = None
        self.log_path = None
        self._log = None
        self.returncode = None

    # ------------------------------------------------------------ life cycle

    def make_root(self):
        self.root = tempfile.mkdtemp(prefix="kxe2e.")
        cmd = [os.path.join(source_dir(), "scripts", "make-demo-root.sh"), self.root,
               "--mses", str(self.mses)]
        if self.sn:
            cmd += ["--sn", self.sn]
        if self.pace is not None:
            cmd += ["--pace", str(self.pace)]
        for _ in range(50):
            out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
            port = int(out.strip().splitlines()[-1])
            if reserve_port(port):
                self.port = port
                return
        raise RuntimeError("no free port could be reserved")

    def start(self):
        if self.root is None:
            self.make_root()
        env = dict(os.environ)
        env["KX_ROOT"] = self.root
        # A crash must show as the firmware's own record, not as a sanitizer report.
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        self.log_path = os.path.join(self.root, "firmware.log")
        self._log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([firmware_path()] + self.args, env=env,
                                     stdin=subprocess.DEVNULL if self.stdin is None else self.stdin,
                                     stdout=self._log,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        self.wait_for_port()
        return self

    def wait_for_port(self, timeout=START_TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("firmware ended during start-up (%d):\n%s"
                                   % (self.proc.returncode, self.log()))
            # Looked up, not probed: a probing connection would be a session of its
            # own, and in single-session mode a client queued behind it is reset.
            if is_listening(self.port):
                return
            time.sleep(0.05)
        raise RuntimeError("firmware did not open port %d:\n%s" % (self.port, self.log()))

    def send(self, signum):
        self.proc.send_signal(signum)

    def wait(self, timeout=STOP_TIMEOUT):
        try:
            self.returncode = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise RuntimeError("firmware did not end within %.0f s:\n%s" % (timeout, self.log()))
        return self.returncode

    def stop(self, signum=signal.SIGTERM):
        """Sends the signal (SIGTERM) and returns the exit status."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.send(signum)
        return self.wait()

    def close(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self._log is not None:
            self._log.close()
            self._log = None
        if self.root and not self.keep_root:
            shutil.rmtree(self.root, ignore_errors=True)
        if self.port is not None:
            release_port(self.port)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()
        return False

    # ------------------------------------------------------------ files

    def path(self, system_path):
        return os.path.join(self.root, system_path.lstrip("/"))

    def read(self, system_path):
        try:
            with open(self.path(system_path), "rb") as f:
                return f.read().decode(errors="replace")
        except FileNotFoundError:
            return None

    def status(self):
        return self.read("/media/ram/kx_framework_status")

    def log(self):
        if self.log_path is None:
            return ""
        if self._log is not None:
            self._log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    # ------------------------------------------------------------ LAN

    def connect(self, timeout=10.0, retry=5.0):
        """A new connection; refusals are retried for retry seconds (in single-session
        mode the listening socket reopens only once the server has seen the previous
        client leave)."""
        deadline = time.monotonic() + retry
        while True:
            try:
                s = socket.create_connection(("127.0.0.1", self.port), timeout=timeout)
                break
            except ConnectionRefusedError:
                if time.monotonic() >= deadline:
                    raise
                time.sleep(0.02)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return s


class LineReader:
    """Answer lines of one connection (answers end with a newline)."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def line(self, timeout=10.0):
        self.sock.settimeout(timeout)
        while b"\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("connection closed; pending %r" % self.buf)
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line.decode()


def query(sock, text, timeout=10.0):
    """Sends one program message and returns its answer line."""
    sock.sendall(text.encode() + b"\n")
    return LineReader(sock).line(timeout)


def read_block(sock, message, timeout=30.0):
    """Sends a query answered with a decimal-header block; returns the bytes."""
    sock.sendall(message.encode() + b"\n")
    sock.settimeout(timeout)
    buf = b""
    while True:
        if len(buf) >= 2 and buf[:1] == b"#":
            digits = int(buf[1:2])
            if len(buf) >= 2 + digits:
                length = int(buf[2:2 + digits])
                if len(buf) >= 2 + digits + length:
                    return buf[2 + digits:2 + digits + length]
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed; got %r" % buf)
        buf += chunk


class Session:
    """A connection to a started unit on which every command is waited for."""

    def __init__(self, fw, sock=None):
        self.fw = fw
        self.sock = sock if sock is not None else fw.connect()
        query(self.sock, "*OPC?")

    def close(self):
        self.sock.close()

    def ask(self, text):
        return query(self.sock, text)

    def error(self):
        """The code of the next error in the queue (0 for none)."""
        return int(self.ask("SYST:ERR?").split(",")[0])

    def run(self, command):
        """Sends a command, waits for it and returns the first error it left (0 for none)."""
        self.sock.sendall(command.encode() + b"\n")
        self.ask("*OPC?")
        return self.error()

    def traced(self, command):
        """As run(); also the bus trace of what the command added."""
        mark = trace_mark(self.fw)
        err = Session.run(self, command)
        return err, trace_since(self.fw, mark)


class TracedSession(Session):
    """A session whose run() also gives the bus trace the command added."""

    def run(self, command):
        return self.traced(command)


class UnitCase(unittest.TestCase):
    """A test class on one unit started for it, Firmware(args=ARGS, sn=SN), and
    closed after its last test."""
    ARGS = ("-f",)      # fallback mode
    SN = None

    @classmethod
    def setUpClass(cls):
        cls.fw = Firmware(args=cls.ARGS, sn=cls.SN).start()

    @classmethod
    def tearDownClass(cls):
        cls.fw.close()


class SessionCase(unittest.TestCase):
    """A test class on one unit started for it, Firmware(args=ARGS, sn=SN), with
    one session self.s of class SESSION; the unit is stopped after its last test."""
    ARGS = ()           # normal mode
    SN = None
    SESSION = Session

    @classmethod
    def setUpClass(cls):
        cls.fw = Firmware(args=cls.ARGS, sn=cls.SN).start()
        cls.s = cls.SESSION(cls.fw)

    @classmethod
    def tearDownClass(cls):
        cls.s.close()
        cls.fw.stop()
        cls.fw.close()


def closed_by_peer(sock, timeout=5.0):
    """True when the instrument closes the connection within the time-out."""
    sock.settimeout(timeout)
    try:
        while True:
            chunk = sock.recv(4096)
            if not chunk:
                return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def wait_for(predicate, timeout=10.0, interval=0.05):
    """True once predicate() holds, polled every interval seconds; after the
    timeout it is asked one last time."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(interval)
    return predicate()


# ---------------------------------------------------------------- bus trace

BUS_TRACE = "/sim/kx_generic_io.trace"
BUS_TRACE_OLDER = BUS_TRACE + ".1"     # the trace before its last rotation (trace.limit)
BUS_CONTROL = "/sim/kx_generic_io.conf"


def _open_trace(fw, system_path):
    """(inode, file) of a trace file, or (None, None) when there is none."""
    try:
        f = open(fw.path(system_path), "rb")
    except FileNotFoundError:
        return None, None
    return os.fstat(f.fileno()).st_ino, f


def _trace_files(fw):
    """The trace's files, older first, as [(inode, text)]. The file is opened before
    the older one: a rotation in between then shows as the same file twice (taken
    once), never as a gap."""
    now_ino, now = _open_trace(fw, BUS_TRACE)
    old_ino, old = _open_trace(fw, BUS_TRACE_OLDER)
    files = []
    for ino, f in ((old_ino, old), (now_ino, now)):
        if f is None:
            continue
        with f:
            text = f.read().decode(errors="replace")
        if not files or files[-1][0] != ino:
            files.append((ino, text))
    return files


def trace_mark(fw):
    """The trace's present end, for trace_since(); it follows the file across rotations."""
    ino, f = _open_trace(fw, BUS_TRACE)
    if f is None:
        return (None, 0)
    with f:
        return (ino, f.read().count(b"\n"))


def trace_since(fw, mark):
    """A BusTrace of the whole lines written after the mark. Raises when the file
    rotated more than once meanwhile (those lines are gone: the test wants a larger
    trace.limit)."""
    ino, lines = mark
    files = _trace_files(fw)
    if ino is None:
        return BusTrace("".join(text for _, text in files))
    for i, (file_ino, text) in enumerate(files):
        if file_ino == ino:
            rest = text.split("\n", lines)[lines] if text.count("\n") >= lines else ""
            return BusTrace(rest + "".join(t for _, t in files[i + 1:]))
    raise RuntimeError("the bus trace rotated more than once since the mark; lines are lost")


def _trace_fields(text):
    """key=value pairs of a trace line's tail; values may be quoted."""
    fields = {}
    i = 0
    while i < len(text):
        while i < len(text) and text[i] == " ":
            i += 1
        eq = text.find("=", i)
        if eq < 0:
            break
        key = text[i:eq]
        if eq + 1 < len(text) and text[eq + 1] == '"':
            end = text.find('"', eq + 2)
            end = len(text) if end < 0 else end
            fields[key] = text[eq + 2:end]
            i = end + 1
        else:
            end = text.find(" ", eq + 1)
            end = len(text) if end < 0 else end
            fields[key] = text[eq + 1:end]
            i = end
    return fields


class BusTrace:
    """The simulated generic I/O module's trace file of a firmware's root.

    items()        every line, in trace order
    requests(op)   request lines of a kind ("open", "lock", "E028" ...), in order
    ops()          the op of every request, in order
    entries(addr=None, name=None)   block entries (slave words, pseudo commands)
    fs(path=None)  commands the simulated FS FPGA decoded ("imm" or "buf"), violations included
    ticks(event)   paced mode: tick stamps of the timing models' event lines ("transition",
                   "dwell-end", "timer-start", "trigger", "edge")
    Each item is a dict of its fields plus "seq", "t", "op" (and "rc" for requests).
    A firmware's trace is its file after the older one of the last rotation, so a
    count of lines taken before the first rotation stays valid across it; to follow
    the trace across any number of rotations use trace_mark() and trace_since().
    """

    def __init__(self, fw_or_text):
        if isinstance(fw_or_text, str):
            text = fw_or_text
        else:
            text = "".join(t for _, t in _trace_files(fw_or_text))
        self.lines = [l for l in text.splitlines() if l]

    def _parsed(self):
        for line in self.lines:
            parts = line.split(" ", 3)
            if len(parts) < 3 or not parts[1].startswith("t="):
                continue
            item = _trace_fields(parts[3] if len(parts) > 3 else "")
            item["seq"] = parts[0]
            item["t"] = int(parts[1][2:])
            item["op"] = parts[2]
            yield item

    def items(self):
        """Every line parsed, in trace order (the order things ran in)."""
        return list(self._parsed())

    def requests(self, op=None):
        return [r for r in self._parsed()
                if "." not in r["seq"] and r["op"] != "fs" and (op is None or r["op"] == op)]

    def ops(self):
        return [r["op"] for r in self.requests()]

    def entries(self, addr=None, name=None):
        out = []
        for e in self._parsed():
            if "." not in e["seq"] or e["op"] != "entry":
                continue
            if addr is not None and int(e["addr"]) != addr:
                continue
            if name is not None and e.get("name") != name:
                continue
            out.append(e)
        return out

    def ticks(self, event):
        return [int(r["tick"]) for r in self.requests(event)]

    def fs(self, path=None):
        return [c for c in self._parsed()
                if "." in c["seq"] and c["op"] == "fs" and (path is None or c.get("path") == path)]


def write_bus_control(fw, text):
    """Writes the simulated module's control file under the firmware's root."""
    path = fw.path(BUS_CONTROL)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
