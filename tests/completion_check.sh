#!/usr/bin/env bash
# The bash completion as bash runs it: subcommands, options, file names and parameter names,
# each asked of the built command.
#   bash completion_check.sh CORVANE COMPLETION_SCRIPT
set -euo pipefail
corvane=$1
# shellcheck source=/dev/null
source "$2"

failures=0
# expect WANTED WORD...: completing the last WORD of `corvane WORD...` offers WANTED.
expect() {
  local wanted=$1
  shift
  COMP_WORDS=("$corvane" "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _corvane || true
  if ! printf '%s\n' "${COMPREPLY[@]}" | grep -qxF -- "$wanted"; then
    echo "completing '$*' offers '${COMPREPLY[*]}', not '$wanted'" >&2
    failures=$((failures + 1))
  fi
}

expect render re
expect manual ""
expect --samples render --sa
expect --from render --fr
expect --json info --js
expect --plugin --pl
expect CORVANE_RING3_ENABLE= render --set CORVANE_RING3_E
expect CORVANE_GRADIENT= describe --set CORVANE_GRA
expect setup press se
expect linear render --transfer li
expect 16 render --depth 1
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
touch "$folder/scene_for_completion.json"
expect "$folder/scene_for_completion.json" render --scene "$folder/scene_for"

if [ "$failures" -ne 0 ]; then
  echo "$failures completions missing" >&2
  exit 1
fi
echo "bash completion: every case offered"
