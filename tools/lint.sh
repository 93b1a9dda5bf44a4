#!/usr/bin/env bash
# The checks that read the code without running it: clang-format over every C++ file,
# the scripts checked by shellcheck, node's syntax check over the page's modules and the browser tests,
# and clang-tidy (with the checks of .clang-tidy) over the plug-in, the SDK layer and the host.
# clang-tidy needs the default build's compile_commands.json.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "--- clang-format"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

echo "--- shellcheck"
git ls-files -z '*.sh' .ci/run | xargs -0 shellcheck -x --source-path=SCRIPTDIR

echo "--- node --check"
git ls-files -z 'web/*.js' '*.mjs' | xargs -0 -n 1 node --check

# Every check everywhere, but for the static analyzer in the command's options and the
# workbench's server (both fuzzed and run under the sanitizers): there it spends its time inside
# the option parser's and Asio's templates, a third of clang-tidy's time.
echo "--- clang-tidy"
run-clang-tidy -p build/default -quiet -j "$(nproc)" \
  "^$PWD/(plugin|sdk/src|host/(?!cli/|workbench/))" 2> >(grep -v "warnings generated" >&2)
run-clang-tidy -p build/default -quiet -j "$(nproc)" -checks=-clang-analyzer-* \
  "^$PWD/host/(cli|workbench)/" 2> >(grep -v "warnings generated" >&2)
