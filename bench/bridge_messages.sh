#!/bin/sh
# What command messages of 1 to 64 MiB cost the window, in an isolate of its
# own (network namespace, X server, session bus). Needs root for the network
# namespace. Usage: bench/bridge_messages.sh [build-dir]
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
if [ -n "$1" ]; then QEL_BUILD_DIR=$(cd "$1" && pwd); export QEL_BUILD_DIR; fi
cd "$root"
exec "$root/tests/e2e/isolate.sh" node "$root/bench/bridge_messages.mjs" 2>"${TMPDIR:-/tmp}/bridge_messages_bench.log"
