#!/usr/bin/env bash
# clang-tidy, with the checks of .clang-tidy, over the plug-in, the SDK layer, the host and the
# command. Needs the default build's compile_commands.json.
set -euo pipefail
cd "$(dirname "$0")/.."
run-clang-tidy -p build/default -quiet -j "$(nproc)" 'plugin/|sdk/src/|host/' \
  2> >(grep -v "warnings generated" >&2)
