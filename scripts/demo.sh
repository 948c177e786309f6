#!/usr/bin/env bash
# The main job, from a fresh Debian 12 machine: installs what the build needs (only when
# something is missing), builds the ostrel-usb tool with the `dev` preset, and runs it against the
# built-in simulated printer: lists it, exchanges requests with it and reads its serial number.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --tool

# The tests are not built here (scripts/test.sh builds and runs them), so their packages are not
# needed either. The build's own output goes to a log that is shown only if the build fails.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "Building ostrel-usb (cmake --preset dev) ..."
if ! { cmake --preset dev -DOSTREL_TESTS=OFF && cmake --build --preset dev --target ostrel-usb; } >"$log" 2>&1; then
  cat "$log"
  echo "The build failed; its output is above." >&2
  exit 1
fi
tool=build/dev/tools/ostrel-usb/ostrel-usb

# Each step is shown as a person would type it, then run exactly so (the strings are fixed here).
run() {
  echo
  echo "\$ ostrel-usb $1"
  eval "\"\$tool\" $1"
}

run "--sample list"
run "--sample exchange --vendor 3a5c --product 0101 --text 'ID?'"
run "--sample exchange --serial OST0001 --text 'STATUS?'"
run "--sample exchange --serial OST0001 --format hex 1b 40"
run "--sample serial --vendor 3a5c --product 0101"
