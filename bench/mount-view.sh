#!/usr/bin/env bash
# Root's mount view benchmark: how long a root view of the disk takes to make (the view that
# kavo scan, kavo quarantine and the helper's scans and moves take first) beside a plain user's
# dead FUSE mounts inside the disk: none; 1,000 at depth 25; 100 below a chain of 4,000 names of
# 255 bytes, whose table lines make a mount table of about 100 MB. Each row is the median and the
# slowest of ROUNDS views (default 20), each on a thread of its own.
#
#   sudo bench/mount-view.sh
#   sudo ROUNDS=50 bench/mount-view.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(dirname "$here")"
build_dir="${BUILD_DIR:-$source_dir/build}"
rounds="${ROUNDS:-20}"

if [ "$(id -u)" -ne 0 ]; then
    echo "run it as root (sudo): mounting and taking a view need root" >&2
    exit 2
fi
cmake -S "$source_dir" -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir" --target tessaly-mount-view-bench >/dev/null
bench="$build_dir/bench/tessaly-mount-view-bench"

run() {
    local output
    output="$("$bench" "$@" "$rounds")"
    echo "$output" | head -n 1
    rm -rf "$(echo "$output" | tail -n 1)"
}
run 0 0 1
run 1000 25 1
run 100 4000 255
