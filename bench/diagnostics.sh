#!/bin/sh
# Frame times and CPU of the logs panel with 10,000 lines and 500 outbounds, in an isolate of its
# own (network namespace, X server, session bus). Needs root for the network
# namespace. Usage: bench/diagnostics.sh [build-dir]
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
if [ -n "$1" ]; then QEL_BUILD_DIR=$(cd "$1" && pwd); export QEL_BUILD_DIR; fi
cd "$root"
exec "$root/tests/e2e/isolate.sh" node "$root/bench/diagnostics.mjs" 2>"${TMPDIR:-/tmp}/diagnostics_bench.log"
