#!/usr/bin/env bash
# The whole test run: installs what is missing, builds, then runs the native
# unit tests (plain and under AddressSanitizer + UBSan), the web unit tests,
# the import rule, the type check and the end-to-end tests. Exits non-zero
# when anything fails.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="$(nproc)"
# Build directories (the defaults are what CI uses).
build_dir="${QEL_BUILD_DIR:-build}"
asan_dir="${QEL_ASAN_BUILD_DIR:-build-asan}"

passed=()
failed=()
skipped=()
step() {
  local name="$1"
  shift
  echo
  echo "==> $name"
  local started=$SECONDS
  if "$@"; then
    passed+=("$name")
    echo "==> $name: ok ($((SECONDS - started))s)"
    return 0
  fi
  failed+=("$name")
  echo "==> $name: FAILED ($((SECONDS - started))s)"
  return 1
}
summary() {
  echo
  local line="test.sh: passed: ${passed[*]:-none}"
  [[ ${#skipped[@]} -eq 0 ]] || line+="; skipped: ${skipped[*]}"
  if [[ ${#failed[@]} -eq 0 ]]; then
    echo "$line; ALL PASSED (${SECONDS}s)"
    exit 0
  fi
  echo "$line; FAILED: ${failed[*]} (${SECONDS}s)"
  exit 1
}

step setup ./scripts/setup.sh || summary

build() {
  cmake -S . -B "$build_dir" -G Ninja -DQEL_AUTOMATION=ON && cmake --build "$build_dir" -j "$jobs"
}
# GTK needs a display and a session bus for some native tests; give them a
# private one each time.
with_display() {
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" "$@"
}
if step build build; then
  step native with_display ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j "$jobs"
else
  skipped+=(native e2e)
fi

# The native unit tests again, with AddressSanitizer and UBSan. The web
# bundle in dist/ is the one the first build made.
asan() {
  cmake -S . -B "$asan_dir" -G Ninja -DQEL_SANITIZE=ON -DQEL_AUTOMATION=ON -DQEL_BUILD_WEB=OFF &&
    cmake --build "$asan_dir" -j "$jobs" &&
    ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:strict_string_checks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
    LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
      with_display ctest --test-dir "$asan_dir" --output-on-failure --no-tests=error -j "$jobs"
}
if [[ " ${passed[*]} " == *" build "* ]]; then
  step asan asan
else
  skipped+=(asan)
fi

step vitest npx vitest run
# The web app's import rule (app -> feature folders -> core -> lib, platform,
# i18n, themes); a wrong import is named with the rule it breaks.
step imports npm run --silent check:imports
step svelte-check npx svelte-check --tsconfig ./tsconfig.json

if [[ " ${passed[*]} " == *" build "* ]]; then
  step e2e env QEL_BUILD_DIR="$(cd "$build_dir" && pwd)" ./tests/e2e/run.sh
fi

summary
