#!/usr/bin/env bash
# Runs every end-to-end test file, each in its own isolate (network
# namespace, session bus, X display), several at once. Builds nothing: the
# program must already be built (QEL_BUILD_DIR, default build/).
#   tests/e2e/run.sh [FILE.test.mjs ...]
# QEL_E2E_JOBS sets how many files run at once (default: number of CPUs);
# QEL_E2E_ARTIFACTS where logs and screenshots go (default tests/e2e/artifacts).
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
export QEL_BUILD_DIR="${QEL_BUILD_DIR:-$root/build}"
artifacts="${QEL_E2E_ARTIFACTS:-$here/artifacts}"
export QEL_E2E_ARTIFACTS="$artifacts"
jobs="${QEL_E2E_JOBS:-$(nproc)}"

if [[ ! -x "$QEL_BUILD_DIR/qel-desktop" ]]; then
  echo "e2e: $QEL_BUILD_DIR/qel-desktop is missing; build with -DQEL_AUTOMATION=ON first" >&2
  exit 2
fi
if [[ $EUID -ne 0 ]]; then
  echo "e2e: needs root for its network namespaces (unshare -n)" >&2
  exit 2
fi

if [[ $# -gt 0 ]]; then
  files=("$@")
else
  mapfile -t files < <(cd "$here" && ls -1 ./*.test.mjs | sed 's#^\./##' | sort)
fi
mkdir -p "$artifacts/logs"
# Only this run's own files are cleared: others may be running beside it.
for file in "${files[@]}"; do
  name="$(basename "$file" .test.mjs)"
  rm -f "$artifacts/logs/$name".{report,log,rc} "$artifacts/$name"-test-*.png
done

run_one() {
  local file="$1" name
  name="$(basename "$file" .test.mjs)"
  local report="$artifacts/logs/$name.report" log="$artifacts/logs/$name.log"
  (cd "$root" && timeout --kill-after=10 "${QEL_E2E_FILE_TIMEOUT:-600}" \
    "$here/isolate.sh" node --test --test-reporter=spec --test-reporter-destination="$report" \
    "tests/e2e/$(basename "$file")") >"$log" 2>&1
  echo $? >"$artifacts/logs/$name.rc"
}
export -f run_one
export here root artifacts

started=$(date +%s)
printf '%s\n' "${files[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {}

failed=()
total_pass=0 total_fail=0 total_todo=0 total_tests=0
for file in "${files[@]}"; do
  name="$(basename "$file" .test.mjs)"
  rc="$(cat "$artifacts/logs/$name.rc" 2>/dev/null || echo 99)"
  echo "=== $name ($( [[ $rc == 0 ]] && echo ok || echo "FAILED, exit $rc"))"
  if [[ -s "$artifacts/logs/$name.report" ]]; then
    cat "$artifacts/logs/$name.report"
  fi
  if [[ $rc != 0 ]]; then
    failed+=("$name")
    echo "--- last lines of $artifacts/logs/$name.log"
    grep -a -v 'Failed to set fd limit' "$artifacts/logs/$name.log" | tail -n 40
  fi
  count() { grep -a -o "^ℹ $1 [0-9]*" "$artifacts/logs/$name.report" 2>/dev/null | awk '{print $3}' | tail -n1; }
  total_tests=$((total_tests + $(count tests || echo 0)))
  total_pass=$((total_pass + $(count pass || echo 0)))
  total_fail=$((total_fail + $(count fail || echo 0)))
  total_todo=$((total_todo + $(count todo || echo 0)))
done

elapsed=$(( $(date +%s) - started ))
echo
echo "e2e: ${#files[@]} files, $total_tests tests: $total_pass passed, $total_fail failed, $total_todo todo (${elapsed}s)"
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "e2e: FAILED: ${failed[*]} (logs and screenshots in $artifacts)"
  exit 1
fi
