#!/usr/bin/env bash
# The VXI-11 server registers with the system portmapper; start it when it is not running.
set -u
if command -v rpcinfo >/dev/null 2>&1 && rpcinfo -p 127.0.0.1 >/dev/null 2>&1; then
  exit 0
fi
if [ -x /sbin/rpcbind ] || command -v rpcbind >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  mkdir -p /run/rpcbind 2>/dev/null || $SUDO mkdir -p /run/rpcbind
  $SUDO rpcbind -w 2>/dev/null || $SUDO rpcbind || true
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    rpcinfo -p 127.0.0.1 >/dev/null 2>&1 && exit 0
    sleep 0.2
  done
  echo "warning: rpcbind did not come up; the VXI-11 tests will fail" >&2
fi
exit 0
