#!/usr/bin/env bash
# Installs, on Debian 12, the packages that building and testing need; skips apt-get when they
# are all present. Usage: scripts/install-deps.sh [--bench]
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config binutils
          libgtest-dev libgmock-dev nlohmann-json3-dev libusb-1.0-0-dev libcli11-dev
          umockdev libumockdev-dev)
if [[ "${1:-}" == "--bench" ]]; then packages+=(libbenchmark-dev); fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then sudo=sudo; else sudo=; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q "${missing[@]}"
fi
