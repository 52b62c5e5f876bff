#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite.
#   scripts/test.sh [ctest options]              the normal build (build/)
#   scripts/test.sh --sanitize [ctest options]   address and undefined-behaviour sanitizers, in
#                                                build-sanitize/; any report fails its test
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = "--sanitize" ]; then
  shift
  "$here/scripts/packages.sh"
  export CCACHE_DIR="${CCACHE_DIR:-$here/.ccache}"
  cmake -S "$here" -B "$here/build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DTESSALY_SANITIZE=ON >/dev/null
  cmake --build "$here/build-sanitize" -j "$(nproc)"
  cd "$here/build-sanitize"
  export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
  exec ctest --output-on-failure -j "$(nproc)" -L sanitize "$@"
fi
"$here/scripts/build.sh"
cd "$here/build"
ctest --output-on-failure -j "$(nproc)" "$@"
