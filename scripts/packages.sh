#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need. Idempotent and quiet.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6dbus6 libqt6network6 libqt6widgets6 libqt6printsupport6
  libicu-dev libxml2-dev libplist-dev libspdlog-dev libfmt-dev
  libyara-dev libvectorscan-dev libarchive-dev libarchive-tools libminizip-dev zlib1g-dev libncurses-dev
  libssl-dev openssl libgtest-dev libgmock-dev libelf-dev
  dbus dbus-daemon dbus-bin python3 python3-dbusmock policykit-1
  attr e2fsprogs util-linux sudo tmux fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# A fresh machine may be installing its own updates at boot: wait for their locks
# (up to ten minutes) rather than fail at once.
lock_timeout=600
lists_lock=/var/lib/apt/lists/lock
frontend_lock=/var/lib/dpkg/lock-frontend

lock_held() { $SUDO lslocks --noheadings --output PATH 2>/dev/null | grep -qxF "$1"; }

# apt-get update takes the lists lock without waiting for it, so the wait is ours.
wait_for_lock() {
  local lock=$1 waited=0
  lock_held "$lock" || return 0
  echo "packages.sh: another package manager holds $lock; waiting for it" >&2
  while lock_held "$lock"; do
    if [ "$waited" -ge "$lock_timeout" ]; then
      echo "packages.sh: $lock still held after ${lock_timeout} s" >&2
      return 1
    fi
    sleep 2
    waited=$((waited + 2))
  done
}

wait_for_lock "$lists_lock"
$SUDO apt-get update -qq >/dev/null
# apt-get waits for the dpkg lock itself; the line only says why it is quiet.
lock_held "$frontend_lock" && echo "packages.sh: another package manager holds $frontend_lock; waiting for it" >&2
$SUDO apt-get -o DPkg::Lock::Timeout="$lock_timeout" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
