#!/usr/bin/env bash
# Sets everything up, builds, and runs the main job with its built-in defaults.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
./build/default/host/cli/corvane info "$@"
