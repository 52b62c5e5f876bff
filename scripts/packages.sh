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
$SUDO apt-get update -qq >/dev/null
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
