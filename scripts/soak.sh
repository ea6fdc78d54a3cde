#!/usr/bin/env bash
# Long soak of the LAN socket against the sanitizer build (build-test/, made by
# ./test.sh): SECONDS per session mode (default 600), KX_SOAK_SEED to repeat a run.
#   scripts/soak.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build-test --target kxfirmware
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
KX_SOAK_SECONDS="${1:-600}" KX_FIRMWARE="$PWD/build-test/kxfirmware" KX_SOURCE_DIR="$PWD" \
    PYTHONPATH="$PWD/tests/support" exec /usr/bin/python3 tests/comm/e2e_socket_soak.py -v
