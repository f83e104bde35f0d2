#!/bin/sh
# Frame times of the AI routing pane refreshing 200 sites of activity and 100
# learned routes, in an isolate of its own (network namespace, X server,
# session bus). Needs root for the network namespace.
# Usage: bench/ai_routing.sh [build-dir]
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
if [ -n "$1" ]; then QEL_BUILD_DIR=$(cd "$1" && pwd); export QEL_BUILD_DIR; fi
cd "$root"
exec "$root/tests/e2e/isolate.sh" node "$root/bench/ai_routing.mjs" 2>"${TMPDIR:-/tmp}/ai_routing_bench.log"
