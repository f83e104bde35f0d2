#!/usr/bin/env bash
# Builds the program (Release, no automation) and runs it. When no daemon
# answers on 127.0.0.1:9847, the daemon simulator stands in for it while the
# program runs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

./scripts/setup.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_AUTOMATION=OFF -DQEL_SANITIZE=OFF \
  -DQEL_BUILD_TESTS=OFF
cmake --build build-release --target qel-desktop

daemon_answers() {
  node -e '
    fetch("http://127.0.0.1:9847/api/version", { signal: AbortSignal.timeout(2000) })
      .then(() => process.exit(0), () => process.exit(1));'
}

sim_pid=""
stop_sim() {
  if [[ -n "$sim_pid" ]]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
}
trap stop_sim EXIT

if ! daemon_answers; then
  if [[ -f sim/qeld-sim.mjs ]]; then
    echo "run: no daemon on 127.0.0.1:9847; starting the simulator"
    node sim/qeld-sim.mjs --listen 127.0.0.1:9847 &
    sim_pid=$!
    for _ in $(seq 1 50); do
      daemon_answers && break
      kill -0 "$sim_pid" 2>/dev/null || { echo "run: the simulator did not start" >&2; exit 1; }
      sleep 0.1
    done
  else
    echo "run: no daemon on 127.0.0.1:9847 and no simulator; the app will show that it cannot reach the service"
  fi
fi

# Not exec: the simulator is stopped when the program ends.
set +e
./build-release/qel-desktop "$@"
code=$?
exit "$code"
