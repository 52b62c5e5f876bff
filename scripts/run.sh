#!/usr/bin/env bash
# Sets up, builds and runs the main job: "kavo scan" as root on the demo machine of examples/
# (extra arguments go to the scan, e.g. "-stdout summary" for the full-screen display, or
# "-remove -noreboot" to quarantine the findings).
# Each run scans a fresh copy of the machine, below build/demo; root owns what the run writes.
#
#   scripts/run.sh [scan options]
#   scripts/run.sh quarantine <option>   # "kavo quarantine" on the last run's demo: -list,
#                                        # -restoreall, -restore <UUID>, -deleteall ...
#
# The quarantine lies outside the clone: root keeps one only where root alone may write, the
# folder and every folder above it, which a clone in a home folder is not. It is
# DEMO_QUARANTINE_BASE (default /var/lib/tessaly-demo)/quarantine-<hash of the demo's path>, and
# each run starts it empty.
# DEMO_BUILD_DIR=<build tree> takes the programs from that tree as they are, without building.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
demo="$here/build/demo"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

if [ -n "${DEMO_BUILD_DIR:-}" ]; then
  build=$(cd "$DEMO_BUILD_DIR" && pwd)
else
  build="$here/build"
fi
quarantine_base=${DEMO_QUARANTINE_BASE:-/var/lib/tessaly-demo}
quarantine="$quarantine_base/quarantine-$(printf '%s' "$demo" | sha256sum | cut -c1-16)"

in_demo=(env TESSALY_ROOT="$demo/machine" TESSALY_CONFIG="$demo/tessaly.conf"
  XDG_DATA_HOME="$demo/data" XDG_CONFIG_HOME="$demo/config" XDG_CACHE_HOME="$demo/cache"
  HOME="$demo/home" TERM="${TERM:-xterm}")

if [ "${1:-}" = quarantine ]; then
  shift
  [ -d "$demo/run" ] || { echo "run.sh: no demo yet: run scripts/run.sh first" >&2; exit 2; }
  cd "$demo/run"
  exec $SUDO "${in_demo[@]}" "$build/bin/kavo" quarantine "$@"
fi

removing=0
for argument in "$@"; do
  [ "$argument" = -remove ] && removing=1
done

# Only what the demo runs: kavo, the settings writer and the two rule files (the tests are built
# by scripts/test.sh).
[ -n "${DEMO_BUILD_DIR:-}" ] ||
  "$here/scripts/build.sh" kavo tessaly-demo-settings tessaly_demo_rules tessaly_bundled_rules

$SUDO rm -rf -- "$demo" "$quarantine"
mkdir -p "$demo/run" "$demo/data/Tessaly" "$demo/config" "$demo/cache" "$demo/home"
cp -a "$here/examples/machine" "$demo/machine"
cp "$build/examples/signatures.ref" "$demo/data/Tessaly/signatures.ref"
# No product settings of this host: the demo's rule file uses the shipped key.
: >"$demo/tessaly.conf"
# Made by root, so no one else can have made it first; kavo makes the quarantine folder in it.
$SUDO install -d -o root -g root -m 0755 "$quarantine_base"

cd "$demo/run"
# settings.dat (read from the working directory): fresh rules stamp, the demo's quarantine.
$SUDO "${in_demo[@]}" "$build/examples/tessaly-demo-settings" "$quarantine"
# kavo's status 1 means "threats found and not removed": the expected outcome of a scan without
# -remove, so that run succeeded; after -remove it is a failure. Errors (2) pass through.
status=0
$SUDO "${in_demo[@]}" "$build/bin/kavo" scan "$@" || status=$?
if [ "$status" -eq 1 ] && [ "$removing" -eq 0 ]; then
  echo "(kavo exit status 1: threats found and left in place; -remove moves them into the" \
    "quarantine $quarantine)"
  status=0
elif [ "$status" -eq 1 ]; then
  echo "run.sh: kavo exit status 1: threats were found and not all of them removed" >&2
elif [ "$status" -eq 0 ] && [ "$removing" -eq 1 ]; then
  echo "(the findings are in the quarantine $quarantine: scripts/run.sh quarantine -list," \
    "scripts/run.sh quarantine -restoreall)"
fi
exit "$status"
