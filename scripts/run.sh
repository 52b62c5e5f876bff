#!/usr/bin/env bash
# Sets up, builds and runs the main job: "kavo scan" as root on the demo machine of examples/
# (extra arguments go to the scan, e.g. "-stdout summary" for the full-screen display).
# Each run scans a fresh copy of the machine, below build/demo; root owns what the run writes.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# Only what the demo runs: kavo, the settings writer and the two rule files (the tests are built
# by scripts/test.sh).
"$here/scripts/build.sh" kavo tessaly-demo-settings tessaly_demo_rules tessaly_bundled_rules

demo="$here/build/demo"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO rm -rf -- "$demo"
mkdir -p "$demo/run" "$demo/data/Tessaly" "$demo/config" "$demo/cache" "$demo/home"
cp -a "$here/examples/machine" "$demo/machine"
cp "$here/build/examples/signatures.ref" "$demo/data/Tessaly/signatures.ref"
# No product settings of this host: the demo's rule file uses the shipped key.
: >"$demo/tessaly.conf"

in_demo=(env TESSALY_ROOT="$demo/machine" TESSALY_CONFIG="$demo/tessaly.conf"
  XDG_DATA_HOME="$demo/data" XDG_CONFIG_HOME="$demo/config" XDG_CACHE_HOME="$demo/cache"
  HOME="$demo/home" TERM="${TERM:-xterm}")
cd "$demo/run"
# settings.dat (read from the working directory): fresh rules stamp, quarantine in the machine.
$SUDO "${in_demo[@]}" "$here/build/examples/tessaly-demo-settings" \
  "$demo/machine/Library/Application Support/com.tessaly.quarantine/"
# kavo's status 1 means "threats found and left in place": for the demo that is the expected
# outcome of a scan without -remove, so the run succeeded; errors (2) pass through.
status=0
$SUDO "${in_demo[@]}" "$here/build/bin/kavo" scan "$@" || status=$?
if [ "$status" -eq 1 ]; then
  echo "(kavo exit status 1: threats found and left in place; -remove moves them into the quarantine)"
  status=0
fi
exit "$status"
