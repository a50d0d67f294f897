#!/usr/bin/env bash
# Installs the Debian packages the agent and its tests need, where they are missing.
# Usage: scripts/deps.sh run|test
set -euo pipefail
run_packages=(build-essential cmake ninja-build pkg-config libasio-dev nlohmann-json3-dev libsystemd-dev
  libcurl4-openssl-dev libspng-dev libturbojpeg0-dev libwebp-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good gstreamer1.0-pulseaudio)
test_packages=(libgtest-dev libgmock-dev python3 python3-jsonschema python3-venv dbus-daemon playerctl
  clang-14 libclang-rt-14-dev binutils libglib2.0-bin systemd
  pulseaudio pulseaudio-utils libpulse-dev libgnustep-base-dev libgnustep-gui-dev libblocksruntime-dev)
packages=("${run_packages[@]}")
[ "${1:-run}" = test ] && packages+=("${test_packages[@]}")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
