"""Round trip and pipelined throughput of the LAN socket on loopback, side by
side with a C line echo (the limit of loopback), both measured by one C client.

Starts the firmware (normal mode) on a scratch demo unit, then measures
  - the round trip of one short query, sent and answered one at a time
    (median and 99th percentile), and
  - the throughput of bursts of pipelined queries (messages per second),
and the same against the line echo.

    KX_FIRMWARE=build/kxfirmware KX_BENCH_TOOLS=build/bench-tools python3 bench/socket_bench.py

With --baseline PATH a second firmware build (an older one, say) is measured in
the same runs, alternating with the others, so that before and after see the
same state of the machine.

The reference answers the complete lines of one read with one send, as the
firmware sends the answers of one read together.
"""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import kxfw  # noqa: E402


def client(tools, port, args):
    out = subprocess.run([os.path.join(tools, "socket_client"), str(port), args.query, str(args.count),
                          str(args.burst), str(args.bursts)], check=True, capture_output=True, text=True)
    f = out.stdout.split()
    return float(f[1]), float(f[3]), float(f[5])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--query", default="*IDN?", help="the short query (default *IDN?)")
    parser.add_argument("--count", type=int, default=5000, help="sequential round trips")
    parser.add_argument("--burst", type=int, default=50, help="queries per pipelined burst")
    parser.add_argument("--bursts", type=int, default=400, help="pipelined bursts")
    parser.add_argument("--runs", type=int, default=3, help="alternating runs of each")
    parser.add_argument("--baseline", help="another firmware executable, measured in the same runs")
    args = parser.parse_args()
    tools = os.environ["KX_BENCH_TOOLS"]

    echo = subprocess.Popen([os.path.join(tools, "line_echo")], stdout=subprocess.PIPE, text=True)
    try:
        echo_port = int(echo.stdout.readline())
        base = None
        if args.baseline:
            os.environ["KX_FIRMWARE"], mine = args.baseline, os.environ["KX_FIRMWARE"]
            base = kxfw.Firmware(args=[])
            base.start()
            os.environ["KX_FIRMWARE"] = mine
        with kxfw.Firmware(args=[]) as fw:
            with fw.connect() as s:
                answer = kxfw.query(s, args.query)
            ours, ref, before = [], [], []
            # Alternating, so that all see the same state of the machine.
            # The order of the two builds changes every run: the one measured
            # second after the echo came out faster even when both were the same.
            for run in range(args.runs):
                ref.append(client(tools, echo_port, args))
                if base is not None and run % 2 == 1:
                    before.append(client(tools, base.port, args))
                ours.append(client(tools, fw.port, args))
                if base is not None and run % 2 == 0:
                    before.append(client(tools, base.port, args))
            fw.stop()
        if base is not None:
            base.stop()
            base.close()
    finally:
        echo.kill()
        echo.wait()

    def best(runs, i, pick):
        return pick(r[i] for r in runs)

    o_med, r_med = best(ours, 0, min), best(ref, 0, min)
    o_p99, r_p99 = best(ours, 1, min), best(ref, 1, min)
    o_thr, r_thr = best(ours, 2, max), best(ref, 2, max)
    print("reference: C line echo on loopback, the complete lines of one read back in one send;"
          " figures are the best of %d alternating runs" % args.runs)
    print("query %r -> %r" % (args.query, answer))
    print("round trip, %d queries:   firmware median %.1f us, p99 %.1f us | line echo median %.1f us, p99 %.1f us"
          " | ratio %.2fx" % (args.count, o_med, o_p99, r_med, r_p99, o_med / r_med))
    print("pipelined, %d x %d queries: firmware %.0f messages/s | line echo %.0f messages/s | ratio %.2fx"
          % (args.bursts, args.burst, o_thr, r_thr, o_thr / r_thr))
    if before:
        b_med, b_p99, b_thr = best(before, 0, min), best(before, 1, min), best(before, 2, max)
        print("baseline firmware:        median %.1f us, p99 %.1f us, ratio %.2fx | %.0f messages/s, ratio %.2fx"
              % (b_med, b_p99, b_med / r_med, b_thr, b_thr / r_thr))


if __name__ == "__main__":
    main()
