"""Round trip and pipelined throughput of the LAN socket on loopback, side by
side with a C line echo (the limit of loopback), both measured by one C client.

Starts the firmware (normal mode) on a scratch demo unit, then measures
  - the round trip of one short query, sent and answered one at a time
    (median and 99th percentile), and
  - the throughput of bursts of pipelined queries (messages per second),
and the same against the line echo. The client takes the servers in turns of
20 round trips (then 20 bursts), so that every server sees the same state of
the machine; each run gives one ratio, and the figures are the median of the
runs' ratios with their range.

    KX_FIRMWARE=build/kxfirmware KX_BENCH_TOOLS=build/bench-tools python3 bench/socket_bench.py

The client runs on a core of its own and the servers on the others, as a client
on another machine would (--no-pin leaves placement to the scheduler: on
loopback it then puts one server or the other on the client's core from run to
run, which changes a round trip by several times).

With --baseline PATH a second firmware build (an older one, say) is measured in
the same runs.

The reference answers the complete lines of one read with one send, as the
firmware sends the answers of one read together.
"""

import argparse
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import kxfw  # noqa: E402


def placement(pin):
    """(client cores, server cores), or (None, None) when not pinned."""
    cores = sorted(os.sched_getaffinity(0))
    if not pin or len(cores) < 3:
        return None, None
    return {cores[-1]}, set(cores[:-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--query", default="*IDN?", help="the short query (default *IDN?)")
    parser.add_argument("--count", type=int, default=5000, help="sequential round trips per run")
    parser.add_argument("--burst", type=int, default=50, help="queries per pipelined burst")
    parser.add_argument("--bursts", type=int, default=400, help="pipelined bursts per run")
    parser.add_argument("--runs", type=int, default=5, help="runs")
    parser.add_argument("--baseline", help="another firmware executable, measured in the same runs")
    parser.add_argument("--no-pin", action="store_true", help="leave the placement of client and servers to the scheduler")
    args = parser.parse_args()
    tools = os.environ["KX_BENCH_TOOLS"]
    client_cores, server_cores = placement(not args.no_pin)
    if server_cores:
        os.sched_setaffinity(0, server_cores)  # the servers started below inherit it

    echo = subprocess.Popen([os.path.join(tools, "line_echo")], stdout=subprocess.PIPE, text=True)
    servers = []
    try:
        servers.append(("line echo", int(echo.stdout.readline()), None))
        builds = [("firmware", os.environ["KX_FIRMWARE"])]
        if args.baseline:
            builds.append(("baseline", args.baseline))
        for name, exe in builds:
            os.environ["KX_FIRMWARE"] = exe
            fw = kxfw.Firmware(args=[])
            fw.start()
            servers.append((name, fw.port, fw))
        with servers[1][2].connect() as s:
            answer = kxfw.query(s, args.query)

        def pin_client():
            if client_cores:
                os.sched_setaffinity(0, client_cores)

        figures = {name: [] for name, _, _ in servers}
        for run in range(args.runs):
            # The order of the servers changes every run.
            order = servers[run % len(servers):] + servers[:run % len(servers)]
            out = subprocess.run([os.path.join(tools, "socket_client"), args.query, str(args.count), str(args.burst),
                                  str(args.bursts)] + [str(port) for _, port, _ in order],
                                 check=True, capture_output=True, text=True, preexec_fn=pin_client).stdout.splitlines()
            for (name, _, _), line in zip(order, out):
                f = line.split()
                figures[name].append((float(f[1]), float(f[3]), float(f[5])))
    finally:
        for _, _, fw in servers:
            if fw is not None:
                fw.stop()
                fw.close()
        echo.kill()
        echo.wait()

    ref = figures["line echo"]
    print("reference: C line echo on loopback, the complete lines of one read back in one send; %d runs, the client"
          " taking the servers in turns; %s" % (args.runs, "client on core %s, servers on the others" %
                                                 min(client_cores) if client_cores else "placement by the scheduler"))
    print("query %r -> %r" % (args.query, answer))

    def spread(values, fmt):
        return (fmt + " (" + fmt + "-" + fmt + ")") % (statistics.median(values), min(values), max(values))

    print("line echo: round trip median %s us, p99 %s us; pipelined %s messages/s"
          % (spread([r[0] for r in ref], "%.1f"), spread([r[1] for r in ref], "%.0f"),
             spread([r[2] for r in ref], "%.0f")))
    for name, _, _ in servers[1:]:
        ours = figures[name]
        print("%s: round trip median %s us, p99 %s us; pipelined %s messages/s"
              % (name, spread([r[0] for r in ours], "%.1f"), spread([r[1] for r in ours], "%.0f"),
                 spread([r[2] for r in ours], "%.0f")))
        print("%s against the echo: round trip %sx, pipelined throughput %sx"
              % (name, spread([o[0] / r[0] for o, r in zip(ours, ref)], "%.2f"),
                 spread([o[2] / r[2] for o, r in zip(ours, ref)], "%.2f")))


if __name__ == "__main__":
    main()
