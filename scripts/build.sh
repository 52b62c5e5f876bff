#!/usr/bin/env bash
# Installs the packages, then configures and builds everything into build/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/packages.sh"
export CCACHE_DIR="${CCACHE_DIR:-$here/.ccache}"
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$here/build" -j "$(nproc)"
