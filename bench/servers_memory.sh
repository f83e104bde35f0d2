#!/bin/sh
# Memory kept per opening of the servers panel with 1,000 servers, in an
# isolate of its own (network namespace, X server, session bus). Needs root
# for the network namespace. Usage: bench/servers_memory.sh [build-dir] [cycles]
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
if [ -n "$1" ]; then QEL_BUILD_DIR=$(cd "$1" && pwd); export QEL_BUILD_DIR; fi
cd "$root"
exec "$root/tests/e2e/isolate.sh" node "$root/bench/servers_memory.mjs" "${2:-200}" 2>"${TMPDIR:-/tmp}/servers_memory_bench.log"
