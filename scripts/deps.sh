#!/usr/bin/env bash
# Installs the Debian packages the build needs. As root it runs apt-get; otherwise it prints
# the exact command to run and fails. Usage: scripts/deps.sh [build|test|gui]
# (gui: the import window's GTK 4 as well; test includes it, so its tests run).
set -euo pipefail

packages=(cmake g++ make pkg-config libjpeg62-turbo-dev libpng-dev libx11-dev libcairo2-dev
          libudev-dev libcli11-dev fonts-dejavu-core libexif-dev nettle-dev
          nlohmann-json3-dev scdoc dpkg-dev gettext)
if [ "${1:-build}" = test ]; then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth xdotool dbus-daemon
             bash-completion lintian minicom locales)
fi
if [ "${1:-build}" = test ] || [ "${1:-build}" = gui ]; then
  packages+=(libgtk-4-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq || true
  apt-get install -y -qq "${missing[@]}"
else
  echo "Missing packages. Run this, then try again:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
