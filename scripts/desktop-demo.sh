#!/usr/bin/env bash
# Builds and starts the whole desktop stack on the demo machine of examples/: a private session
# bus and a private system bus, the helper started as root by the system bus, the scan service
# started by the session bus, and the application installed into build/desktop-demo/install.
# Without a display it runs under a virtual one (Xvfb; none is needed with
# QT_QPA_PLATFORM=offscreen). The helper the build signed is installed by the application's own
# set-up (blessing) into build/desktop-demo/prefix. The running account (root) has its folder on
# the demo machine (var/root), so removals go to its Trash there, and uninstall moves the
# installed copy: nothing outside build/desktop-demo is touched (scripts/run.sh's build/demo
# included). Runs as root (the helper must be root). Extra arguments go to the application.
# DEMO_SECONDS=n ends the application after n seconds (a smoke run; status 0 when it ran that
# long). DEMO_BUILD_DIR=<build tree> uses that tree as it is, without building (tests), and
# DEMO_COMMAND=<program> runs that program in the demo's environment instead of the application.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "desktop-demo: run as root (the helper runs as root)" >&2; exit 1; }
if [ -n "${DEMO_BUILD_DIR:-}" ]; then
  build=$(cd "$DEMO_BUILD_DIR" && pwd -P)
else
  "$here/scripts/build.sh"
  build="$here/build"
fi
virtual_display=
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
  virtual_display=1
  command -v xvfb-run >/dev/null || apt-get install -y --no-install-recommends xvfb xauth >/dev/null
fi

# Its own folder: scripts/run.sh keeps its scans in build/demo.
demo="$build/desktop-demo"
rm -rf -- "$demo"
mkdir -p "$demo"/{data/Tessaly,config,cache,home,bus/services,prefix,policy/system.d,policy/actions}
cp -a "$here/examples/machine" "$demo/machine"
# root's folder on a Mac: its Library and Trash, so nothing lands in the host's /root.
mkdir -p "$demo/machine/var/root"
cp "$build/examples/signatures.ref" "$demo/data/Tessaly/signatures.ref"

# The application runs installed, as a user's would, so uninstall moves this copy (and never the
# build tree's programs and bundle).
cmake --install "$build" --prefix "$demo/install" >"$demo/install.log"

# The build ships the helper signed with its development key; its CA is the trust anchor.
trust="$build/helper-signing/ca.pem"
[ -s "$trust" ] && [ -s "$build/share/tessaly/LaunchServices/com.tessaly.Gardwell.sig" ] ||
  { echo "desktop-demo: the build has no signed helper" >&2; exit 1; }

# Product settings: installation into the demo prefix, no privilege prompt (already root).
cat >"$demo/tessaly.conf" <<CONF
[Install]
HelperPrefix=$demo/prefix
PrivilegeCommand=
TrustAnchor=$trust
BusPolicyDir=$demo/policy/system.d
PolkitActionsDir=$demo/policy/actions
CONF

export TESSALY_ROOT="$demo/machine" TESSALY_CONFIG="$demo/tessaly.conf"
export XDG_DATA_HOME="$demo/data" XDG_CONFIG_HOME="$demo/config" XDG_CACHE_HOME="$demo/cache"
export HOME="$demo/home"
unset DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE

# The buses: the session bus activates the service from the build tree; the system bus
# activates the helper from where blessing puts its activation file.
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
system_services="$demo/prefix/share/dbus-1/system-services"
mkdir -p "$system_services"
cat >"$demo/bus/services/com.tessaly.Tessaly-XPC-Service.service" <<SERVICE
[D-BUS Service]
Name=com.tessaly.Tessaly-XPC-Service
Exec=$demo/install/libexec/tessaly/tessaly-xpc-service
SERVICE
sed -e "s|@SOCKET@|$demo/bus/session.socket|" -e "s|@SERVICEDIR@|$demo/bus/services|" \
  "$here/tests/support/bus/session.conf.in" >"$demo/bus/session.conf"
sed -e "s|@SOCKET@|$demo/bus/system.socket|" -e "s|@SERVICEDIR@|$system_services|" \
  "$here/tests/support/bus/system.conf.in" >"$demo/bus/system.conf"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$demo/bus/session.socket"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$demo/bus/system.socket"
for bus in session system; do
  dbus-daemon --config-file="$demo/bus/$bus.conf" --nofork --nopidfile --print-address=3 \
    3>"$demo/bus/$bus.ready" &
  pids+=($!)
done
for bus in session system; do
  for _ in $(seq 200); do [ -s "$demo/bus/$bus.ready" ] && break; sleep 0.05; done
  [ -s "$demo/bus/$bus.ready" ] || { echo "desktop-demo: the $bus bus did not start" >&2; exit 1; }
done

# The helper asks polkit about every scan and move: a stand-in authority that allows them.
/usr/bin/python3 -m dbusmock --system --template polkitd >"$demo/polkit.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetNameOwner \
    string:org.freedesktop.PolicyKit1 >/dev/null 2>&1 && break
  sleep 0.1
done
dbus-send --system --print-reply --dest=org.freedesktop.PolicyKit1 \
  /org/freedesktop/PolicyKit1/Authority org.freedesktop.DBus.Mock.SetAllowed \
  array:string:com.tessaly.Zelk.scanFiles,com.tessaly.Zelk.moveFilesToQuarantine >/dev/null

app=("${DEMO_COMMAND:-$demo/install/bin/tessaly-antimalware}" "$@")
[ -n "${DEMO_SECONDS:-}" ] && app=(timeout "$DEMO_SECONDS" "${app[@]}")
[ -n "$virtual_display" ] && app=(xvfb-run -a -s "-screen 0 1280x800x24" "${app[@]}")
cd "$demo"
status=0
"${app[@]}" || status=$?
# timeout's status when the time was up: the timed run went as asked.
if [ -n "${DEMO_SECONDS:-}" ] && [ "$status" -eq 124 ]; then
  status=0
fi
exit "$status"
