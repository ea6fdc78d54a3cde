"""Round trip and pipelined throughput of the LAN socket on loopback.

Starts the firmware (fallback mode) on a scratch demo unit, then measures
  - the round trip of one short query, sent and answered one at a time
    (median and 99th percentile), and
  - the throughput of a burst of pipelined queries (messages per second),
and, for comparison, the round trip of a bare loopback echo server.

    KX_FIRMWARE=build/kxfirmware python3 bench/socket_bench.py [--query Q] [--count N]
"""

import argparse
import multiprocessing
import os
import socket
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import kxfw  # noqa: E402


def percentile(samples, p):
    ordered = sorted(samples)
    k = min(len(ordered) - 1, max(0, int(round(p / 100.0 * (len(ordered) - 1)))))
    return ordered[k]


def round_trips(sock, message, count):
    reader = kxfw.LineReader(sock)
    samples = []
    for _ in range(count):
        t0 = time.perf_counter_ns()
        sock.sendall(message)
        reader.line()
        samples.append(time.perf_counter_ns() - t0)
    return samples


def pipelined(sock, message, count):
    reader = kxfw.LineReader(sock)
    burst = message * count
    t0 = time.perf_counter_ns()
    sock.sendall(burst)
    for _ in range(count):
        reader.line(timeout=60.0)
    return time.perf_counter_ns() - t0


def echo_server(listener):
    conn, _ = listener.accept()
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    with conn:
        while True:
            data = conn.recv(65536)
            if not data:
                return
            conn.sendall(data)


def loopback_baseline(message, count):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    proc = multiprocessing.Process(target=echo_server, args=(listener,), daemon=True)
    proc.start()
    with socket.create_connection(listener.getsockname()) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        round_trips(s, message, 200)
        samples = round_trips(s, message, count)
    proc.join(5)
    listener.close()
    return samples


def us(ns):
    return ns / 1000.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--query", default="SYST:ERR?", help="the short query (default SYST:ERR?)")
    parser.add_argument("--count", type=int, default=5000, help="sequential round trips")
    parser.add_argument("--burst", type=int, default=2000, help="pipelined messages")
    args = parser.parse_args()
    message = args.query.encode() + b"\n"

    with kxfw.Firmware() as fw:
        with fw.connect() as s:
            answer = kxfw.query(s, args.query)
            round_trips(s, message, 200)  # warm up
            samples = round_trips(s, message, args.count)
            elapsed = pipelined(s, message, args.burst)
        fw.stop()
    base = loopback_baseline(message, args.count)

    print("query %r -> %r" % (args.query, answer))
    print("round trip, %d queries: median %.1f us, p99 %.1f us"
          % (len(samples), us(statistics.median(samples)), us(percentile(samples, 99))))
    print("pipelined, %d queries: %.1f ms, %.0f messages/s"
          % (args.burst, elapsed / 1e6, args.burst / (elapsed / 1e9)))
    print("loopback echo baseline: median %.1f us, p99 %.1f us"
          % (us(statistics.median(base)), us(percentile(base, 99))))


if __name__ == "__main__":
    main()
