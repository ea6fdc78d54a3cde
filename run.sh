#!/usr/bin/env bash
# Installs what is missing, builds the firmware in build/ and starts it on a demo unit
# (a scratch KX_ROOT in ./demo-unit with a free LAN port, its sweeps paced in real time).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_TESTS=OFF
cmake --build build
if [ ! -x build/kxfirmware ]; then
  echo "built the libraries; the firmware executable does not exist yet"
  exit 0
fi
scripts/start-rpcbind.sh
export KX_ROOT="$PWD/demo-unit"
# The demo unit serves VXI-11 (TCP 1024/1025, through rpcbind) and discovery (UDP 9998).
export KX_FIXED_PORTS=1
port=$(scripts/make-demo-root.sh "$KX_ROOT" --pace 1 | tail -n 1)
echo "demo unit under $KX_ROOT, SCPI on TCP port $port"
echo "talk to it from another terminal, for example:"
echo "  printf '*IDN?\\n' | nc -q 1 localhost $port"
echo "stop it with Ctrl-C"
exec build/kxfirmware "$@"
