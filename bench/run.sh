#!/bin/sh
# Runs the benchmarks in a private network namespace with their own X server
# and session bus. Usage: bench/run.sh [build-dir] [--quick]
set -e
here=$(cd "$(dirname "$0")" && pwd)
exec unshare -n sh -c '
  ip link set lo up
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- python3 "$0"/run.py "$@"
' "$here" "$@"
