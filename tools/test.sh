#!/usr/bin/env bash
# Sets everything up and runs every test: the suite in a release build and clang-tidy, then the
# whole suite under AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer, then
# the cross builds.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
jobs=$(nproc)

run_preset() {
  local preset=$1
  echo "=== ${preset}: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== ${preset}: test"
  ctest --preset "$preset" -j "$jobs"
}

run_preset default
echo "=== clang-tidy"
bash tools/lint.sh
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run_preset asan
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_preset tsan

# The same suite built for Windows x86-64 (under wine) and Linux arm64 (under qemu-user), and
# their renders compared with this platform's.
bash tools/cross-test.sh
