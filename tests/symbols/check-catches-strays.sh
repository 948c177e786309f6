#!/usr/bin/env bash
# Runs check-exports.sh on a library built to break its rules and checks that it fails and names
# exactly the expected stray and unversioned exports, no more and no fewer. (Such a library lacks
# most of the declared API; those "declared, not exported" lines are not compared.)
#
#   check-catches-strays.sh <check-exports.sh> <library> <include dir> <expected line>...
set -uo pipefail

check=$1
library=$2
headers=$3
shift 3

output=$(bash "$check" usbxface "$library" "$headers")
status=$?
if ((status != 1)); then
  echo "the check exited with $status, not 1, on $library:"
  echo "$output"
  exit 1
fi

mapfile -t named < <(grep -E '^(unexpected export|export without the version node)' <<<"$output" |
  sed -E 's/ \([^()]*, [A-Za-z]\)$//' | sort)
mapfile -t expected < <(printf '%s\n' "$@" | sort)
if [[ "${named[*]}" != "${expected[*]}" ]]; then
  echo "the check named:"
  printf '  %s\n' "${named[@]}"
  echo "expected:"
  printf '  %s\n' "${expected[@]}"
  exit 1
fi
echo "the check named exactly the ${#expected[@]} expected offences"
