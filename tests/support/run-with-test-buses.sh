#!/usr/bin/env bash
# Runs a command under a private session bus and a stand-in system bus made from bus/*.conf.in,
# with DBUS_SESSION_BUS_ADDRESS and DBUS_SYSTEM_BUS_ADDRESS pointing at them. Services are
# activated from $TESSALY_TEST_BUS_DIR/{session,system}-services (the build tree's tests/bus).
# Usage: run-with-test-buses.sh command [args...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
services=${TESSALY_TEST_BUS_DIR:-$here/../../build/tests/bus}
dir=$(mktemp -d /tmp/tessaly-buses.XXXXXX)
chmod 755 "$dir" # other uids (the setpriv tests) reach the system bus socket
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

for bus in session system; do
  mkdir -p "$services/$bus-services"
  sed -e "s|@SOCKET@|$dir/$bus.socket|" -e "s|@SERVICEDIR@|$services/$bus-services|" \
    "$here/bus/$bus.conf.in" >"$dir/$bus.conf"
done
export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/session.socket"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/system.socket"
unset DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE
for bus in session system; do
  dbus-daemon --config-file="$dir/$bus.conf" --nofork --nopidfile --print-address=3 3>"$dir/$bus.ready" &
  pids+=($!)
done
for bus in session system; do
  for _ in $(seq 200); do [ -s "$dir/$bus.ready" ] && break; sleep 0.05; done
  [ -s "$dir/$bus.ready" ] || { echo "run-with-test-buses: the $bus bus did not start" >&2; exit 1; }
done
"$@"
