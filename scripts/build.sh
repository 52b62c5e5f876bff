#!/usr/bin/env bash
# Installs the packages, then configures and builds into build/: everything, or only the targets
# named as arguments (scripts/run.sh builds what its demo runs, not the test suite).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/packages.sh"
export CCACHE_DIR="${CCACHE_DIR:-$here/.ccache}"
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=()
[ $# -gt 0 ] && targets=(--target "$@")
cmake --build "$here/build" -j "$(nproc)" "${targets[@]}"
