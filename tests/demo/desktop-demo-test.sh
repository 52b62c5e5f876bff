#!/usr/bin/env bash
# The desktop demo, run from a built tree: what it would move (removals, uninstall) stays inside
# build/desktop-demo, and a timed run ends with status 0. Needs root, as the demo does (77:
# skipped).
# Arguments: the build tree, the desktop test program (it holds the check that runs inside the
# demo's environment).
set -uo pipefail
build=$1
tests=$2
here=$(cd "$(dirname "$0")/../.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "the desktop demo runs as root: skipped"; exit 77; }
export DEMO_BUILD_DIR="$build" QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY

# In the demo's environment, in place of the application.
output=$(TESSALY_DEMO_CHECK="$build/desktop-demo" DEMO_COMMAND="$tests" \
  "$here/scripts/desktop-demo.sh" --gtest_filter='DemoEnvironment.*' 2>&1)
status=$?
echo "$output"
[ "$status" -eq 0 ] || { echo "FAILED: the check inside the demo (status $status)"; exit 1; }
grep -q '^\[  PASSED  \] 1 test' <<<"$output" && ! grep -q 'SKIPPED' <<<"$output" ||
  { echo "FAILED: the check did not run inside the demo"; exit 1; }

# The application itself, ended by the timer.
DEMO_SECONDS=4 "$here/scripts/desktop-demo.sh"
status=$?
[ "$status" -eq 0 ] || { echo "FAILED: a timed demo run ended with status $status"; exit 1; }
echo "the demo stays in $build/desktop-demo and its timed run ends with 0"
