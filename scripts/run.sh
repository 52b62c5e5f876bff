#!/usr/bin/env bash
# Sets up, builds and runs the main job.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/build.sh"
"$here/build/cmdline/kavo" version
