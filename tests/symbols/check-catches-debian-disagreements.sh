#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs check-exports.sh against the Debian symbols file with one line taken out and with one
# line too many (a symbol the library no longer exports, as when one is dropped), and checks that
# each fails naming exactly that symbol.
#
#   check-catches-debian-disagreements.sh <check-exports.sh> <kind> <library> <include dir>
#                                         <Debian symbols file> <a "name@NODE" line it lists>
set -uo pipefail

check=$1
kind=$2
library=$3
headers=$4
symbols=$5
listed=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

expect_named() {  # symbols file, the one line the check must print
  local output status
  output=$(bash "$check" "$kind" "$library" "$headers" "$1")
  status=$?
  local named
  named=$(grep -E '^(exported, not in|in [^ ]+, not exported)' <<<"$output")
  if ((status != 1)) || [[ $named != "$2" ]]; then
    echo "on $(basename "$1") the check exited with $status and named:"
    echo "${named:-  nothing}"
    echo "expected: $2"
    exit 1
  fi
}

grep -q "^ $listed " "$symbols" || { echo "$(basename "$symbols") does not list $listed"; exit 2; }
grep -v "^ $listed " "$symbols" >"$work/lacking.symbols"
expect_named "$work/lacking.symbols" "exported, not in lacking.symbols: $listed"

# A symbol listed beside the library's own that it does not export: one it dropped.
soname=$(readelf -d "$library" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')
awk -v soname="$soname" -v node="${listed#*@}" '
  { print }
  /^[^ #*]/ { inside = ($1 == soname) }
  inside && /^\* / { print " OstrelDroppedSymbol@" node " 1.0.0~"; inside = 0 }' "$symbols" >"$work/dropped.symbols"
expect_named "$work/dropped.symbols" "in dropped.symbols, not exported: OstrelDroppedSymbol@${listed#*@}"
echo "the check names a symbol left out of $(basename "$symbols") and one it lists that is gone"
