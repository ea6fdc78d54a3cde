#!/usr/bin/env bash
# Builds the firmware optimised (build-bench/, no sanitizers) and measures the LAN
# socket beside a C line echo on loopback, both with one small C client: round
# trip of one short query (median, 99th percentile) and pipelined throughput in
# bursts; the client on a core of its own. Extra arguments go to
# bench/socket_bench.py (--query, --count, --burst, --bursts, --runs, --baseline,
# --no-pin).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_TESTS=OFF -DKX_BENCH=OFF >/dev/null
cmake --build build-bench --target kxfirmware -j 6
mkdir -p build-bench/bench-tools
for tool in line_echo socket_client; do
    cc -O2 -Wall -Wextra -o "build-bench/bench-tools/$tool" "bench/$tool.c"
done
KX_FIRMWARE="$PWD/build-bench/kxfirmware" KX_SOURCE_DIR="$PWD" KX_BENCH_TOOLS="$PWD/build-bench/bench-tools" \
    exec /usr/bin/python3 bench/socket_bench.py "$@"
