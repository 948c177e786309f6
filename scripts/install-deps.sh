#!/usr/bin/env bash
# Installs, on Debian 12, the packages that a build needs; skips apt-get when they are all
# present. Usage: scripts/install-deps.sh [--tool | --cups | --bench]
#   (none)   the libraries, the tool and every test (clang and its fuzzing runtime for fuzz/, the
#            reference documentation's doxygen, the Debian package build and check, and the print
#            server the backend's tests run among them)
#   --tool   the libraries and the tool only (the demo, and `cmake -DOSTREL_TESTS=OFF`)
#   --cups   the libraries, the tool, the print server's backend and the print server itself
#            (scripts/demo-cups.sh)
#   --bench  everything, and the benchmarks (Google Benchmark; usbutils, whose lsusb is the startup
#            benchmark's bound)
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config nlohmann-json3-dev libusb-1.0-0-dev libcli11-dev)
# The backend builds on libcups; its tests and demo run the print server (cupsd, and lpinfo's
# cups-deviced from the cups package) with its client commands.
cups_packages=(libcups2-dev cups cups-daemon cups-client)
test_packages=(binutils clang-format-14 libgtest-dev libgmock-dev umockdev libumockdev-dev clang-14 libclang-rt-14-dev doxygen dpkg-dev
               debhelper fakeroot lintian "${cups_packages[@]}")
case "${1:-}" in
  --tool) ;;
  --cups) packages+=("${cups_packages[@]}") ;;
  --bench) packages+=("${test_packages[@]}" libbenchmark-dev usbutils) ;;
  *) packages+=("${test_packages[@]}") ;;
esac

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
