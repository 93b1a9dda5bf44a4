#!/usr/bin/env bash
# Sets everything up, builds, and runs the main job with its built-in defaults: `corvane render`
# draws the default pattern into corvane.png in the folder this script is started from. Any
# arguments go to `corvane render` (for example --size 512x512 or -o rings.exr).
set -euo pipefail
start=$(pwd)
cd "$(dirname "$0")/.."
root=$(pwd)

bash tools/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

cd "$start"
summary=$("$root/build/default/host/cli/corvane" render "$@")
echo "$summary"
# The summary line starts with the image's file name.
echo "The image is $(realpath "${summary%%:*}")"
