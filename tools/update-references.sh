#!/usr/bin/env bash
# Renders the reference images under tests/reference again, after an intended change to what the
# shader or the host draws, the README's picture doc/default.png, and its two pages of the help
# document (the contents and the first ring's page) from the document the build made. Look at
# what changed before committing the new files: the test suite compares renders with these.
#
#   bash tools/update-references.sh            builds build/default first
#   CORVANE=path/to/corvane DOCUMENT=path/to/corvaneshader.pdf bash tools/update-references.sh
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${CORVANE:-}" ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target corvane corvane_help_document
  CORVANE=build/default/host/cli/corvane
fi
document=${DOCUMENT:-build/default/plugins/Corvane/corvaneshader.pdf}
corvane=$(realpath "$CORVANE")
root=$(pwd)

cd tests/reference
while read -r name args; do
  case "$name" in '' | '#'*) continue ;; esac
  # The arguments are split on spaces on purpose: cases.txt holds plain words only.
  # shellcheck disable=SC2086
  "$corvane" render --size 64x64 $args -o "$name.exr"
done < cases.txt

"$corvane" render --size 256x256 -o "$root/doc/default.png"

cd "$root"
pdftoppm -png -r 80 -f 2 -l 2 -singlefile "$document" doc/manual-contents
pdftoppm -png -r 80 -f 4 -l 4 -singlefile "$document" doc/manual-page
