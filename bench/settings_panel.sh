#!/bin/sh
# Frame times of the settings panel and its pages, in an isolate of its own
# (network namespace, X server, session bus). Needs root for the network
# namespace. Usage: bench/settings_panel.sh [build-dir]
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
if [ -n "$1" ]; then QEL_BUILD_DIR=$(cd "$1" && pwd); export QEL_BUILD_DIR; fi
cd "$root"
exec "$root/tests/e2e/isolate.sh" node "$root/bench/settings_panel.mjs" 2>"${TMPDIR:-/tmp}/settings_panel_bench.log"
