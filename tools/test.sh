#!/usr/bin/env bash
# Sets everything up and runs every test: the suite in the default build (optimised, with debug
# information) and clang-tidy, the plug-in built at -O3, then the whole suite built by Clang under
# AddressSanitizer + UndefinedBehaviorSanitizer and by GCC under ThreadSanitizer, the fuzz
# targets, then the cross builds. Every build treats warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
jobs=$(nproc)
# Each step's start, in seconds since this script began, so that a log's tail tells where the
# time went.
echo "=== set-up done after ${SECONDS} s; ${jobs} jobs"

run_preset() {
  local preset=$1
  echo "=== ${preset}: configure and build (at ${SECONDS} s)"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== ${preset}: test (at ${SECONDS} s)"
  ctest --preset "$preset" -j "$jobs"
}

run_preset default
echo "=== lint: clang-format, shellcheck, node --check, clang-tidy (at ${SECONDS} s)"
bash tools/lint.sh
# Release (-O3): the plug-in as someone building for speed gets it, GCC's -O3 warnings included;
# its reference renders must keep the default build's bits. (Its build and test presets run the
# whole suite at -O3 by hand.)
echo "=== release: the plug-in at -O3, its renders against the default build's (at ${SECONDS} s)"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target corvane_platform_renders
build/release/tests/corvane_platform_renders render build/release/renders
build/default/tests/corvane_platform_renders compare build/default/renders build/release/renders 0
# The sanitizers' options (halt on the first error, leak check) are the presets' own, so that
# `ctest --preset asan` by hand behaves as here. The asan build is Clang's, whose
# UndefinedBehaviorSanitizer also catches float-to-int conversions out of range (GCC's does not).
run_preset asan
run_preset tsan
# The libFuzzer targets: every seed corpus replayed, then each target fuzzed for a bounded time.
run_preset fuzz

# The same suite built for Windows x86-64 (under wine) and Linux arm64 (under qemu-user), and
# their renders compared with this platform's.
echo "=== cross builds (at ${SECONDS} s)"
bash tools/cross-test.sh
echo "=== every step passed, after ${SECONDS} s"
