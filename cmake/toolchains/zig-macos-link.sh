#!/usr/bin/env bash
# Links a macOS arm64 bundle (or dylib) from Zig-compiled objects with LLVM's ld64.lld, as Apple's
# linker would: Zig's own linker exports every symbol of the static C++ runtime and makes no
# bundles.
#   zig-macos-link.sh LD64_LLD MACOS_MIN LIBSYSTEM_TBD RUNTIME_ARCHIVE... --
#                     [-bundle|-dynamiclib] [-Wl,OPTION,...] -o OUTPUT INPUT...
# The runtime archives are Zig's libc++abi and libc++ for the target. Zig's compiler-rt is left
# out: it also holds sin, cos and memcpy, which would win over the system's, and libSystem has
# every compiler builtin. Called by the link rule of cmake/toolchains/macos-arm64.cmake; an
# argument it does not know stops the link rather than being dropped.
set -euo pipefail
lld=$1 macos_min=$2 libsystem=$3
shift 3
runtime=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  runtime+=("$1")
  shift
done
if [ $# -eq 0 ] || [ ${#runtime[@]} -eq 0 ]; then
  echo "zig-macos-link.sh: expected the runtime archives, then --" >&2
  exit 2
fi
shift

args=()
while [ $# -gt 0 ]; do
  case $1 in
  -bundle) args+=(-bundle) ;;
  -dynamiclib) args+=(-dylib) ;;
  -o)
    args+=(-o "$2")
    shift
    ;;
  -Wl,*)
    IFS=, read -r -a options <<<"${1#-Wl,}"
    args+=("${options[@]}")
    ;;
  *.o | *.a | *.tbd) args+=("$1") ;;
  *)
    echo "zig-macos-link.sh: unknown argument $1" >&2
    exit 2
    ;;
  esac
  shift
done

# Apple's arm64 machines run only signed code: ld64.lld signs ad hoc, as Apple's linker does.
exec "$lld" -arch arm64 -platform_version macos "$macos_min" "$macos_min" -adhoc_codesign \
  -dead_strip "${args[@]}" "${runtime[@]}" "$libsystem"
