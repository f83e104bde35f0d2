#!/bin/sh
# Frame times while a daemon answers with texts of millions of characters, in an isolate of its
# own (network namespace, X server, session bus). Needs root for the network
# namespace. Usage: bench/hostile_texts.sh [build-dir]
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
if [ -n "$1" ]; then QEL_BUILD_DIR=$(cd "$1" && pwd); export QEL_BUILD_DIR; fi
cd "$root"
exec "$root/tests/e2e/isolate.sh" node "$root/bench/hostile_texts.mjs" 2>"${TMPDIR:-/tmp}/hostile_texts_bench.log"
