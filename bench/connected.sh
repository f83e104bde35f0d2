#!/bin/sh
# The app while connected beside bare windows (see connected.py), in a
# private network namespace with its own X server and session bus.
# Usage: bench/connected.sh [build-dir] [--rounds N] [--paint-rounds N] [--minutes M] [--only paint,cpu,slope]
set -e
here=$(cd "$(dirname "$0")" && pwd)
exec unshare -n sh -c '
  ip link set lo up
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
  exec xvfb-run -a -s "-screen 0 1600x1024x24" dbus-run-session -- python3 "$0"/connected.py "$@"
' "$here" "$@"
