#!/bin/sh
# Frame times and read/save times of the manual rules with 50,000 rules, in an
# isolate of its own (network namespace, X server, session bus). Needs root
# for the network namespace. Usage: bench/routing_rules.sh [build-dir] [rounds]
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
if [ -n "$1" ]; then QEL_BUILD_DIR=$(cd "$1" && pwd); export QEL_BUILD_DIR; fi
if [ -n "$2" ]; then QEL_BENCH_ROUNDS=$2; export QEL_BENCH_ROUNDS; fi
cd "$root"
exec "$root/tests/e2e/isolate.sh" node "$root/bench/routing_rules.mjs" 2>"${TMPDIR:-/tmp}/routing_rules_bench.log"
