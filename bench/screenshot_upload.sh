#!/bin/sh
# Frame times while a 24 MiB screenshot is sent to support, in an isolate of its
# own (network namespace, X server, session bus). Needs root for the network
# namespace. Usage: bench/screenshot_upload.sh [build-dir]
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
if [ -n "$1" ]; then QEL_BUILD_DIR=$(cd "$1" && pwd); export QEL_BUILD_DIR; fi
cd "$root"
exec "$root/tests/e2e/isolate.sh" node "$root/bench/screenshot_upload.mjs" 2>"${TMPDIR:-/tmp}/screenshot_upload_bench.log"
