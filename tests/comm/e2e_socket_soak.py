"""Soak of the LAN socket in both session modes: random and mutated program
messages, long lines, block headers that lie about their length, clients that
vanish mid-message or reset their connection. Afterwards every new session must
answer *IDN? and the firmware must have reported no fault.

Short by default (for CI); scripts/soak.sh runs the long form
(KX_SOAK_SECONDS per mode, KX_SOAK_SEED to repeat a run). Loopback only."""

import os
import random
import socket
import struct
import threading
import time
import unittest

import kxfw

SECONDS = float(os.environ.get("KX_SOAK_SECONDS", "3"))
SEED = int(os.environ.get("KX_SOAK_SEED", str(int(time.time()))))
CLIENTS = 4

# Commands that touch neither the LAN setup nor the way answers look (echo).
CORPUS = [
    b"*IDN?", b"*CLS", b"*ESE 7", b"*ESE?", b"*ESR?", b"*STB?", b"*OPC?", b"*WAI", b"*TRG",
    b"*RST", b"SYST:ERR?", b"SYST:ERR:ALL?", b"FREQ 1GHz", b"FREQ?", b"FREQ 100 MHz;POW?",
    b"POW -10", b"POW?", b"OUTP ON", b"OUTP?", b"OUTP OFF", b"LIST:FREQ 1e9,2e9,3e9",
    b"LIST:FREQ?", b"LIST:POW -1,-2", b"SWE:POIN?", b"TRIG:SOUR EXT", b"ZL 1 MH 2 MH ZEL",
    b"RF1", b"OF1", b"CW 100 MH", b"*SAV 7", b"*RCL 7", b"*SDS 7", b"STAT:OPER?",
    b"SYST:VERS?", b":SOUR:FREQ:CW?", b"FREQ:MODE?", b'DISP:TEXT "a;b,#3"',
]
BAD_PREFIXES = (b"SYST:COMM", b"SYSTEM:COMM", b"SYST:COMMUNICATE")
# A reset or recall re-initialises the boards (about 0.1 s with their settling
# waits): long messages leave them out, so that the work a soak queues stays bounded.
LONG_CORPUS = [c for c in CORPUS if not c.startswith((b"*RST", b"*RCL", b"*SAV", b"*SDS"))]


def mutate(rng, msg):
    b = bytearray(msg)
    for _ in range(rng.randint(1, 4)):
        op = rng.random()
        if op < 0.3 and b:
            b[rng.randrange(len(b))] = rng.randrange(256)
        elif op < 0.6:
            b.insert(rng.randrange(len(b) + 1), rng.choice(b";,:#?\"' \t\x00\r0123456789"))
        elif op < 0.8 and b:
            del b[rng.randrange(len(b))]
        else:
            cut = rng.randrange(len(b) + 1)
            b[cut:cut] = rng.choice(CORPUS)
    return bytes(b)


def message(rng):
    kind = rng.random()
    if kind < 0.35:
        body = b";".join(rng.choice(CORPUS) for _ in range(rng.randint(1, 4)))
    elif kind < 0.6:
        body = mutate(rng, rng.choice(CORPUS))
    elif kind < 0.7:
        body = b";".join(rng.choice(LONG_CORPUS) for _ in range(rng.randint(100, 600)))  # long
    elif kind < 0.78:
        body = bytes(rng.randrange(256) for _ in range(rng.randint(1, 5000)))  # noise
    elif kind < 0.88:
        # A block header that promises more (or less) than follows.
        digits = str(rng.choice([5, 50, 999, 123456789]))
        body = b"SYST:ERR? #" + str(len(digits)).encode() + digits.encode() + b"x" * rng.randint(0, 60)
    elif kind < 0.94:
        body = b"LIST:FREQ " + b",".join(b"%d" % rng.randint(1, 10**9) for _ in range(rng.randint(50, 900)))
    else:
        body = b"#" * rng.randint(1, 30) + b"9" * rng.randint(0, 12)
    if any(body.lstrip(b": ").upper().startswith(p) for p in BAD_PREFIXES) or b"COMM" in body.upper():
        body = b"*IDN?"
    return body + (b"\n" if rng.random() < 0.9 else b"")


def rst_close(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def drain(sock):
    try:
        while sock.recv(65536):
            pass
    except (BlockingIOError, socket.timeout, OSError):
        pass


def session(fw, rng, deadline):
    try:
        s = fw.connect(timeout=2.0, retry=2.0)
    except OSError:
        return 0
    sent = 0
    try:
        s.setblocking(False)
        for _ in range(rng.randint(1, 30)):
            if time.monotonic() > deadline:
                break
            data = message(rng)
            try:
                s.sendall(data) if len(data) < 4096 else s.send(data)
            except (BlockingIOError, OSError):
                break
            sent += 1
            drain(s)
            if rng.random() < 0.2:
                time.sleep(rng.random() * 0.02)
    finally:
        end = rng.random()
        if end < 0.4:
            rst_close(s)
        elif end < 0.8:
            s.close()
        else:
            try:
                s.setblocking(True)
                s.settimeout(0.5)
                s.shutdown(socket.SHUT_WR)
                drain(s)
            except OSError:
                pass
            s.close()
    return sent


class Soak(unittest.TestCase):
    def soak(self, mses):
        rng0 = random.Random(SEED + mses)
        print("soak: mses %d, %.0f s, seed %d" % (mses, SECONDS, SEED), flush=True)
        with kxfw.Firmware(args=[], mses=mses) as fw:
            with fw.connect() as s:
                idn = kxfw.query(s, "*IDN?")
            deadline = time.monotonic() + SECONDS
            counts = []

            def client(seed):
                rng = random.Random(seed)
                n = 0
                while time.monotonic() < deadline:
                    n += session(fw, rng, deadline)
                counts.append(n)

            threads = [threading.Thread(target=client, args=(rng0.randrange(1 << 30),), daemon=True)
                       for _ in range(CLIENTS if mses else 1)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(SECONDS + 60)
            self.assertFalse(any(t.is_alive() for t in threads))
            self.assertGreater(sum(counts), 0)

            self.assertIsNone(fw.proc.poll(), fw.log()[-4000:])
            # The server may still be running what the closed sessions sent; while
            # it counts 20 sessions, new connects are refused or reset.
            sessions = []
            until = time.monotonic() + 30.0
            try:
                while len(sessions) < (CLIENTS if mses else 1):
                    s = fw.connect(retry=30.0)
                    try:
                        self.assertEqual(kxfw.query(s, "*IDN?", timeout=15.0), idn)
                        sessions.append(s)
                    except ConnectionResetError:
                        s.close()
                        self.assertLess(time.monotonic(), until)
                        time.sleep(0.1)
                for s in sessions:
                    self.assertEqual(kxfw.query(s, "*IDN?", timeout=15.0), idn)
            finally:
                for s in sessions:
                    s.close()
            log = fw.log()
            self.assertNotIn("AddressSanitizer", log)
            self.assertNotIn("runtime error:", log)
            self.assertEqual(fw.stop(), 0, log[-4000:])

    def test_single_session(self):
        self.soak(0)

    def test_multi_session(self):
        self.soak(1)


if __name__ == "__main__":
    unittest.main()
