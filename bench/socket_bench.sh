#!/usr/bin/env bash
# Builds the firmware optimised (build-bench/, no sanitizers) and measures the LAN
# socket: round trip of one short query (median, 99th percentile) and pipelined
# throughput. Extra arguments go to bench/socket_bench.py (--query, --count, --burst).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_TESTS=OFF -DKX_BENCH=OFF >/dev/null
cmake --build build-bench --target kxfirmware -j 8
KX_FIRMWARE="$PWD/build-bench/kxfirmware" KX_SOURCE_DIR="$PWD" exec /usr/bin/python3 bench/socket_bench.py "$@"
