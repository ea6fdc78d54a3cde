#!/usr/bin/env bash
# Makes (or refreshes) a scratch KX_ROOT for a demo unit: the directories a unit
# has, its serial number and its LAN settings with a free unprivileged TCP port.
#
#   scripts/make-demo-root.sh ROOT [--sn SERIAL] [--port PORT] [--mses 0|1] [--pace 0|1]
#
# An existing serial number is kept unless --sn is given. Without --port a free
# port is chosen. --pace sets the simulated module's pace key in its control file
# (/sim/kx_generic_io.conf, its other keys kept): 1 runs sweeps, lists and
# modulations at the times their settings say; without it the file is left as
# it is (no file: unpaced). Prints the port on standard output.
set -euo pipefail

usage() { echo "usage: $0 ROOT [--sn SERIAL] [--port PORT] [--mses 0|1] [--pace 0|1]" >&2; exit 2; }

[ $# -ge 1 ] || usage
root=$1
shift
sn=""
port=""
mses=0
pace=""
while [ $# -gt 0 ]; do
  case "$1" in
    --sn)   [ $# -ge 2 ] || usage; sn=$2; shift 2 ;;
    --port) [ $# -ge 2 ] || usage; port=$2; shift 2 ;;
    --mses) [ $# -ge 2 ] || usage; mses=$2; shift 2 ;;
    --pace) [ $# -ge 2 ] || usage; pace=$2; shift 2 ;;
    *) usage ;;
  esac
done

case "$port" in
  "") ;;
  *[!0-9]*) echo "$0: port must be a number" >&2; exit 2 ;;
  *) if [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then echo "$0: port out of range" >&2; exit 2; fi ;;
esac
case "$mses" in 0|1) ;; *) echo "$0: mses must be 0 or 1" >&2; exit 2 ;; esac
case "$pace" in ""|0|1) ;; *) echo "$0: pace must be 0 or 1" >&2; exit 2 ;; esac
case "$sn" in *$'\n'*) echo "$0: serial number must be one line" >&2; exit 2 ;; esac

port_in_use() {
  # Anything listening on the port, on any address.
  ss -Hltn "sport = :$1" 2>/dev/null | grep -q .
}

free_port() {
  if command -v python3 >/dev/null 2>&1; then
    # A random port below the kernel's ephemeral range that nothing holds now:
    # a port the kernel picked would be free only until some client's outgoing
    # connection took it, before the firmware binds it.
    python3 - <<'PY'
import random, socket
try:
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low = int(f.read().split()[0])
except (OSError, ValueError, IndexError):
    low = 32768
high = max(low - 1, 11000)
for _ in range(200):
    port = random.randint(10000, high)
    s = socket.socket()
    try:
        s.bind(("", port))
    except OSError:
        continue
    finally:
        s.close()
    print(port)
    break
else:
    raise SystemExit("no free port found")
PY
    return
  fi
  local p tries=0
  while [ $tries -lt 200 ]; do
    p=$(( 20000 + RANDOM % 40000 ))
    if ! port_in_use "$p"; then echo "$p"; return; fi
    tries=$(( tries + 1 ))
  done
  echo "$0: no free port found" >&2
  exit 1
}

umask 022
mkdir -p "$root/root" "$root/korvane/dev/conf" "$root/korvane/cust/list" "$root/korvane/cust/flatness" \
         "$root/korvane/temp" "$root/media/ram" "$root/dev" "$root/etc/network" "$root/var/volatile"

# Serial number: a TIVAR6010 with modulations and the PE2 step attenuator, no front
# panel, no GPIB.
if [ -n "$sn" ] || [ ! -s "$root/korvane/dev/sn" ]; then
  printf '%s' "${sn:-100-000000200-0001}" > "$root/korvane/dev/sn"
  printf '%s\n' "${sn:-100-000000200-0001}" > "$root/korvane/dev/sn_all"
fi

[ -n "$port" ] || port=$(free_port)
printf 'port %d\nmses %d\n' "$port" "$mses" > "$root/korvane/dev/conf/eth0_other_conf"
[ -e "$root/korvane/dev/conf/syst_comm_lan_conf" ] || printf 'AUTO\n' > "$root/korvane/dev/conf/syst_comm_lan_conf"

if [ -n "$pace" ]; then
  conf="$root/sim/kx_generic_io.conf"
  mkdir -p "$root/sim"
  {
    [ -f "$conf" ] && grep -v '^[[:space:]]*pace[[:space:]]*=' "$conf" || true
    printf 'pace=%d\n' "$pace"
  } > "$conf.new"
  mv "$conf.new" "$conf"
fi

echo "$port"
