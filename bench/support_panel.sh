#!/bin/sh
# Frame times of the support panel with a 2,000-message conversation, and the
# cost of saving a 4 MiB attachment through the bridge, in an isolate of its
# own. Needs root for the network namespace. Usage: bench/support_panel.sh [build-dir]
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
if [ -n "$1" ]; then QEL_BUILD_DIR=$(cd "$1" && pwd); export QEL_BUILD_DIR; fi
cd "$root"
exec "$root/tests/e2e/isolate.sh" node "$root/bench/support_panel.mjs" 2>"${TMPDIR:-/tmp}/support_panel_bench.log"
